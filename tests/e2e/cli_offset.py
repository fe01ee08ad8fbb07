#!/usr/bin/python3
"""--detect-offset against a server on 127.0.0.1 that plays AccurateRip.

A generated disc image stands for a drive whose read offset is +667 samples: the server's .bin
holds each track's sector-450 checksum (worked out here) of the audio 667 samples later than the
image gives it. The offset is printed and left unsaved, then stored by --save-offset into the
test's own tarvik.ini, its other lines kept; a disc the database does not know exits 4 and
saves nothing.

Usage: cli_offset.py BUILD_DIR
Everything is written under one temporary folder (HOME and XDG_CONFIG_HOME included).
"""

import http.server
import os
import random
import shutil
import struct
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cli_end_to_end import Program, fail  # noqa: E402

SECTORS = [470, 480, 475]
OFFSET = 667


class AccurateRip(http.server.BaseHTTPRequestHandler):
    answers = {}

    def do_GET(self):
        status, body = AccurateRip.answers.get(self.path, (404, b""))
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def write_disc(folder):
    """Noise-like stereo audio, so no two offsets share a checksum."""
    rng = random.Random(667)
    audio = rng.randbytes(sum(SECTORS) * 2352)
    with open(os.path.join(folder, "drive.bin"), "wb") as out:
        out.write(audio)
    cue, start = ['FILE "drive.bin" BINARY'], 0
    for number, sectors in enumerate(SECTORS, 1):
        cue += ["  TRACK %02d AUDIO" % number,
                "    INDEX 01 %02d:%02d:%02d" % (start // 4500, start // 75 % 60, start % 75)]
        start += sectors
    path = os.path.join(folder, "drive.cue")
    with open(path, "w") as out:
        out.write("\n".join(cue) + "\n")
    return path, audio


def frame450(audio, sample):
    words = struct.unpack_from("<588I", audio, sample * 4)
    return sum(w * (k + 1) for k, w in enumerate(words)) & 0xFFFFFFFF


def main():
    build = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="tarvik-offset-")
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), AccurateRip)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        home = os.path.join(work, "home")
        config = os.path.join(home, ".config", "tarvik")
        os.makedirs(config)
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   CDRIP_DRIVES="", LC_ALL="C.UTF-8")
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
            env.pop(name, None)
        p = Program(os.path.join(build, "bin", "tarvik"), env)
        cue, audio = write_disc(work)
        ini = os.path.join(config, "tarvik.ini")
        settings = ("[System]\nOutDir=%s\nOpenWhenDone=0\n[Lookup]\nEnabled=0\nVerify=0\n"
                    "AccurateRip=http://127.0.0.1:%d\n"
                    % (os.path.join(work, "out"), server.server_address[1]))
        with open(ini, "w") as f:
            f.write(settings)

        ids = dict(line.split(": ", 1)
                   for line in p.expect(0, "--disc-id", "--drive", cue).stdout.splitlines())
        count, id1, id2, cddb = ids["accuraterip"].split("-")
        block = struct.pack("<BIII", int(count), int(id1, 16), int(id2, 16), int(cddb, 16))
        start = 0
        for sectors in SECTORS:
            block += struct.pack("<BII", 9, 0, frame450(audio, (start + 450) * 588 + OFFSET))
            start += sectors
        path = "/accuraterip/%s/%s/%s/dBAR-%s.bin" % (id1[-1], id1[-2], id1[-3],
                                                      ids["accuraterip"])
        AccurateRip.answers = {path: (200, block)}

        # Found and told, but stored only when asked: Verify=0 keeps rips unchecked, yet a
        # detection asked for by name still asks the database.
        r = p.expect(0, "--detect-offset", "--drive", cue)
        if "read offset +667 samples (3 of 3 tracks agree)" not in r.stdout:
            fail("--detect-offset printed:\n" + r.stdout + r.stderr)
        if open(ini).read() != settings:
            fail("--detect-offset without --save-offset changed tarvik.ini")

        r = p.expect(0, "--detect-offset", "--save-offset", "--drive", cue)
        saved = open(ini).read()
        if "ReadOffset=667" not in r.stdout or \
                saved != settings.replace("OpenWhenDone=0\n", "OpenWhenDone=0\nReadOffset=667\n"):
            fail("--save-offset stored:\n%s\n%s" % (saved, r.stdout + r.stderr))

        AccurateRip.answers = {}
        r = p.expect(4, "--detect-offset", "--save-offset", "--drive", cue)
        if "not in AccurateRip" not in r.stderr or open(ini).read() != saved:
            fail("an unknown disc:\n" + r.stdout + r.stderr)
        p.expect(2, "--list", "--save-offset", "--drive", cue)
    finally:
        server.shutdown()
        shutil.rmtree(work, ignore_errors=True)
    print("command line offset detection: passed")


if __name__ == "__main__":
    main()
