#!/usr/bin/python3
"""A rip proven on the command line against AccurateRip and the CUETools database, played by a
server on 127.0.0.1 whose answers hold checksums Python works out from the disc's audio (zlib's
CRC32, the databases' published formulas), never the program's.

A disc the databases know rips "accurate" with exit 0, and its log lists the checksums Python
gives and passes --check-log until one byte of it changes. The same disc with one sector changed
in track 2 shows track 2 "not accurate" and exits 3. A pressing whose audio lies 137 samples
from ours is told as "another pressing", not as a mismatch. --verify on the ripped folders
agrees with the rips.

Usage: cli_verify.py BUILD_DIR
Everything is written under one temporary folder (HOME and XDG_CONFIG_HOME included).
"""

import array
import http.server
import os
import shutil
import struct
import sys
import tempfile
import threading
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cli_end_to_end import Program, fail  # noqa: E402
from cli_lookup import Services  # noqa: E402

SECTORS = [460, 470, 480]
MASK = 0xFFFFFFFF


def write_disc(folder, name, audio):
    with open(os.path.join(folder, name + ".bin"), "wb") as out:
        out.write(audio)
    cue = ['FILE "%s.bin" BINARY' % name]
    start = 0
    for number, sectors in enumerate(SECTORS, 1):
        cue += ["  TRACK %02d AUDIO" % number,
                "    INDEX 01 %02d:%02d:%02d" % (start // 4500, start // 75 % 60, start % 75)]
        start += sectors
    path = os.path.join(folder, name + ".cue")
    with open(path, "w") as out:
        out.write("\n".join(cue) + "\n")
    return path


def music():
    """Noise over a slow wave, so no two windows of the audio sum alike."""
    samples = array.array("h")
    seed = 12345
    for n in range(sum(SECTORS) * 588 * 2):
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
        samples.append(((seed >> 8) % 20000) - 10000 + (n % 3000) * 3)
    return samples.tobytes()


def tracks_of(audio):
    out, at = [], 0
    for sectors in SECTORS:
        out.append(audio[at:at + sectors * 2352])
        at += sectors * 2352
    return out


def accuraterip(track, first, last):
    words = struct.unpack("<%dI" % (len(track) // 4), track)
    lo, hi = (2940 if first else 1), (len(words) - 2940 if last else len(words))
    v1 = v2 = 0
    for m in range(lo, hi + 1):
        p = words[m - 1] * m
        v1 += p & MASK
        v2 += (p & MASK) + (p >> 32)
    f450 = sum(words[450 * 588 + k] * (k + 1) for k in range(588)) & MASK
    return v1 & MASK, v2 & MASK, f450


def ctdb(audio):
    """Each track's CRC and the disc's, over the range the database takes."""
    n = len(audio) // 4
    begin, end = 5880 * 4, (n - 5880 - n % 5880) * 4
    crcs, at = [], 0
    for i, sectors in enumerate(SECTORS):
        lo, hi = at, at + sectors * 2352
        crcs.append(zlib.crc32(audio[max(lo, begin):min(hi, end)]))
        at = hi
    return crcs, zlib.crc32(audio[begin:end])


def bin_answer(ids, blocks):
    """ids: (count, id1, id2, cddb); blocks: per pressing, per track (confidence, crc, f450)."""
    body = b""
    for block in blocks:
        body += struct.pack("<BIII", *ids)
        for confidence, crc, f450 in block:
            body += struct.pack("<BII", confidence, crc, f450)
    return 200, body


def main():
    build = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="tarvik-verify-")
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Services)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        home = os.path.join(work, "home")
        config = os.path.join(home, ".config", "tarvik")
        os.makedirs(config)
        base = "http://127.0.0.1:%d" % server.server_address[1]
        with open(os.path.join(config, "tarvik.ini"), "w") as f:
            f.write("[System]\nOutDir=%s\n[Lookup]\nMusicBrainz=%s\nGnuDB=%s\nAccurateRip=%s\n"
                    "CTDB=%s\nVerify=1\n" % (os.path.join(work, "out"), base, base, base, base))
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   CDRIP_DRIVES="", LC_ALL="C.UTF-8")
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
            env.pop(name, None)
        p = Program(os.path.join(build, "bin", "tarvik"), env)

        audio = music()
        good = write_disc(work, "good", audio)
        changed = bytearray(audio)
        at = (SECTORS[0] + 200) * 2352
        changed[at:at + 2352] = bytes(2352)
        bad = write_disc(work, "bad", bytes(changed))

        ids = dict(line.split(": ", 1)
                   for line in p.expect(0, "--disc-id", "--drive", good).stdout.splitlines())
        count, id1, id2, cddb = ids["accuraterip"].split("-")
        header = (int(count), int(id1, 16), int(id2, 16), int(cddb, 16))
        a = id1[-1] + "/" + id1[-2] + "/" + id1[-3]
        bin_path = "/accuraterip/%s/dBAR-%s.bin" % (a, ids["accuraterip"])

        tracks = tracks_of(audio)
        sums = [accuraterip(t, i == 0, i == 2) for i, t in enumerate(tracks)]
        track_crcs, disc_crc = ctdb(audio)
        # Two pressings: one holding the v2 checksums (12 rips), one the v1 (3 rips).
        Services.script = {
            bin_path: bin_answer(header, [[(12, v2, f) for v1, v2, f in sums],
                                          [(3, v1, f) for v1, v2, f in sums]]),
            "/lookup2.php": (200, ('<?xml version="1.0"?><ctdb><entry id="x" confidence="4" '
                                   'crc32="%08x" trackcrcs="%s" toc="0:460:930:1410"/></ctdb>'
                                   % (disc_crc, " ".join("%08x" % c for c in track_crcs))
                                   ).encode()),
        }

        out = os.path.join(work, "good-out")
        r = p.expect(0, "--rip", "--wav", "--lookup", "--drive", good, "--out", out)
        for n in (1, 2, 3):
            if "Track%02d: OK, accurate (12)" % n not in r.stdout:
                fail("track %d of the known disc is not accurate:\n%s" % (n, r.stdout))
        if "CTDB disc CRC %08x: accurate (4)" % disc_crc not in r.stdout:
            fail("the disc's CTDB CRC is not told:\n" + r.stdout)
        logs = [n for n in os.listdir(out) if n.endswith(".log")]
        if len(logs) != 1:
            fail("the rip left logs %s" % os.listdir(out))
        log_path = os.path.join(out, logs[0])
        log = open(log_path, encoding="utf-8").read()
        for n, track in enumerate(tracks):
            v1, v2, f450 = sums[n]
            section = log.split("\nTrack %02d\n" % (n + 1))[1].split("\n\n")[0]
            for expected in ["CRC32: %08x" % zlib.crc32(track), "AccurateRip v1: %08x" % v1,
                             "AccurateRip v2: %08x" % v2, "AccurateRip frame 450: %08x" % f450,
                             "AccurateRip result: accurate (12), v2",
                             "CTDB CRC: %08x" % track_crcs[n], "CTDB result: accurate (4)",
                             "Outcome: OK, accurate (12)"]:
                if expected not in section:
                    fail("the log's track %d lacks %r:\n%s" % (n + 1, expected, section))
        for expected in ["Drive: good.cue", "Format: WAV", "Paranoia: ", "AccurateRip: %s"
                         % ids["accuraterip"], "Summary: 3 of 3 tracks extracted; 3 accurate"]:
            if expected not in log:
                fail("the log lacks %r:\n%s" % (expected, log))
        p.expect(0, "--check-log", log_path)
        edited = log.replace("accurate (12)", "accurate (13)", 1).encode()
        with open(log_path, "wb") as f:
            f.write(edited)
        r = p.expect(1, "--check-log", log_path)
        if "NOT intact" not in r.stdout:
            fail("a changed log passes:\n" + r.stdout)
        os.remove(log_path)

        r = p.expect(0, "--verify", "--drive", good, out)
        if r.stdout.count("OK, accurate (12)") != 3 or "3 of 3 files checked; 3 accurate" \
                not in r.stdout:
            fail("--verify of the good rip:\n" + r.stdout + r.stderr)

        # One sector changed in track 2: that track, and only it, is not accurate.
        # A file that has the log's name is not the job's to replace.
        out_bad = os.path.join(work, "bad-out")
        os.makedirs(out_bad)
        with open(os.path.join(out_bad, logs[0]), "w") as f:
            f.write("mine")
        r = p.expect(3, "--rip", "--wav", "--lookup", "--drive", bad, "--out", out_bad)
        if open(os.path.join(out_bad, logs[0])).read() != "mine" or not os.path.exists(
                os.path.join(out_bad, logs[0][:-4] + " (2).log")):
            fail("the log of a folder with one: %s" % os.listdir(out_bad))
        if "Track02: OK, not accurate" not in r.stdout or \
                "Track01: OK, accurate (12)" not in r.stdout or "not accurate" not in r.stderr:
            fail("a changed sector in track 2:\n%s%s" % (r.stdout, r.stderr))
        r = p.expect(3, "--verify", "--drive", bad, out_bad)
        if "Track02.wav: OK, not accurate" not in r.stdout or "2 accurate, 1 not accurate" \
                not in r.stdout:
            fail("--verify of the changed rip:\n" + r.stdout)

        # A pressing whose audio lies 137 samples later than ours, and CTDB does not know it.
        shift = 137
        moved = audio[shift * 4:] + bytes(shift * 4)
        other = [accuraterip(t, i == 0, i == 2) for i, t in enumerate(tracks_of(moved))]
        Services.script = {bin_path: bin_answer(header, [[(5, v1, f) for v1, v2, f in other]])}
        out_other = os.path.join(work, "other-out")
        r = p.expect(0, "--rip", "--wav", "--lookup", "--drive", good, "--out", out_other)
        # Never called a mismatch, not even before the next track shows the move.
        if any("Track%02d: OK, accurate (5, another pressing)" % n not in r.stdout
               for n in (1, 2, 3)) or "lies +137 samples" not in r.stdout or \
                "not accurate" in r.stdout + r.stderr:
            fail("another pressing's rip:\n%s%s" % (r.stdout, r.stderr))
        r = p.expect(0, "--verify", "--drive", good, out_other)
        if r.stdout.count("OK, accurate (5, another pressing)") != 3:
            fail("--verify of another pressing:\n" + r.stdout)
    finally:
        server.shutdown()
        shutil.rmtree(work, ignore_errors=True)
    print("command line verification: passed")


if __name__ == "__main__":
    main()
