#!/usr/bin/python3
"""The tags of the files a looked-up command-line rip makes, read back by tools nobody here
wrote: every field through mutagen and metaflac (Greek and Japanese titles among them), eyeD3
where installed, the ID3v1 block at the end exactly as the title tag has always been written,
the ReplayGain within 0.01 dB of loudgain's on the same audio, the album's only when the whole
disc was ripped, and the cover a JPEG djpeg decodes, at most 1200 pixels, in the files and beside them
as cover.jpg (an existing one is kept). A 404 or a broken picture: files without a cover, and
one line saying so.

Usage: cli_tags.py BUILD_DIR
Everything is written under one temporary folder (HOME and XDG_CONFIG_HOME included).
"""

import http.server
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cli_end_to_end import Program, fail, write_disc  # noqa: E402

RID = "11111111-2222-4333-8444-555555555555"
GROUP = "22222222-2222-4333-8444-555555555555"
ARTIST = "33333333-2222-4333-8444-555555555555"
GUEST = "44444444-2222-4333-8444-555555555555"
TITLES = ["Ελληνικό τραγούδι", "夜の歌", "Third"]


class Services(http.server.BaseHTTPRequestHandler):
    script = {}

    def do_GET(self):
        for prefix, (status, body) in Services.script.items():
            if self.path.startswith(prefix):
                break
        else:
            status, body = 404, b"Not Found"
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def release(disc_id):
    credit = [{"name": "Τεστ", "joinphrase": "", "artist": {"id": ARTIST, "name": "Τεστ"}}]
    tracks = []
    for n, title in enumerate(TITLES, 1):
        track = {"id": "aaaaaaaa-0000-4000-8000-00000000000%d" % n, "position": n,
                 "number": str(n), "title": title, "length": 2000,
                 "recording": {"id": "bbbbbbbb-0000-4000-8000-00000000000%d" % n,
                               "title": title, "isrcs": ["GBAYE950000%d" % n]}}
        if n == 2:
            track["artist-credit"] = [{"name": "Guest", "joinphrase": "",
                                       "artist": {"id": GUEST, "name": "Guest"}}]
        tracks.append(track)
    rel = {"id": RID, "title": "Δίσκος", "date": "1995-03-01", "country": "GR",
           "artist-credit": credit, "release-group": {"id": GROUP, "primary-type": "Album"},
           "media": [{"position": 1, "format": "CD", "track-count": 3,
                      "discs": [{"id": disc_id}], "tracks": tracks}]}
    return 200, json.dumps({"releases": [rel]}).encode()


def big_jpeg(work):
    """A 1600 x 1000 picture, larger than a cover is kept."""
    w, h = 1600, 1000
    ppm = os.path.join(work, "big.ppm")
    with open(ppm, "wb") as f:
        f.write(b"P6 %d %d 255\n" % (w, h))
        row = bytearray()
        for x in range(w):
            row += bytes((x * 255 // w, 80, 200))
        for y in range(h):
            f.write(row)
    return subprocess.run(["cjpeg", "-quality", "85", ppm], capture_output=True,
                          check=True).stdout


def jpeg_size(data, work):
    path = os.path.join(work, "probe.jpg")
    with open(path, "wb") as f:
        f.write(data)
    r = subprocess.run(["djpeg", path], capture_output=True)
    if r.returncode != 0 or r.stderr:
        fail("djpeg cannot decode the cover: %s" % r.stderr)
    w, h = r.stdout.split(b"\n", 2)[1].split()
    return int(w), int(h)


READ = r"""
import json, sys
from mutagen.id3 import ID3
# Only the ID3v2 tag: mutagen would otherwise fill it in from the ID3v1 tag.
t = ID3(sys.argv[1], load_v1=False)
out = {"version": list(t.version)}
for frame in t.values():
    key = frame.HashKey
    if key.startswith("APIC"):
        out["APIC"] = [frame.type, frame.mime, frame.data.hex()]
    elif key.startswith("UFID"):
        out[key] = frame.data.decode()
    else:
        out[key] = [str(v) for v in frame.text]
print(json.dumps(out))
"""


def id3(path):
    r = subprocess.run(["/usr/bin/python3", "-c", READ, path], capture_output=True, text=True,
                       timeout=60)
    if r.returncode != 0:
        fail("mutagen cannot read %s: %s" % (path, r.stderr))
    return json.loads(r.stdout)


def id3v1(title, artist, album, year):
    """The title tag as the program has always written it: spaces, Latin-1 with "?"."""
    block = bytearray(b" " * 128)
    block[0:3] = b"TAG"
    for at, text, width in ((3, title, 30), (33, artist, 30), (63, album, 30), (93, year, 4)):
        data = text[:width].encode("latin-1", "replace")
        block[at:at + len(data)] = data
    block[127] = 12
    return bytes(block)


def loudgain(paths):
    r = subprocess.run(["loudgain", "-a", "-q", "-O"] + paths, capture_output=True, text=True,
                       timeout=120)
    if r.returncode != 0:
        fail("loudgain failed: %s" % r.stderr)
    # File, Loudness, Range, True_Peak, dBTP, Reference, Will_clip, Clip_prevent, Gain, ...
    rows = [line.split("\t") for line in r.stdout.splitlines()[1:]]
    return {row[0]: (row[8], row[3]) for row in rows}


def close(ours, theirs, what):
    # Both are rounded to the hundredth.
    if abs(float(ours.split()[0]) - float(theirs.split()[0])) > 0.01 + 1e-9:
        fail("%s: ours %s, loudgain's %s" % (what, ours, theirs))


def main():
    build = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="tarvik-tags-")
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Services)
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
        cue = write_disc(work)
        # The disc's own ISRC for its third track wins over the database's.
        with open(cue, encoding="utf-8") as f:
            sheet = f.read().replace("TRACK 03 AUDIO\n", "TRACK 03 AUDIO\n    ISRC USRC17607839\n")
        with open(cue, "w", encoding="utf-8") as f:
            f.write(sheet)
        base = "http://127.0.0.1:%d" % server.server_address[1]
        with open(os.path.join(config, "tarvik.ini"), "w") as f:
            f.write("[System]\nOpenWhenDone=0\n[Lookup]\nMusicBrainz=%s\nGnuDB=%s\n"
                    "Verify=0\nCoverArt=%s\n" % (base, base, base))
        ids = dict(line.split(": ", 1) for line in p.expect(0, "--disc-id", "--drive",
                                                             cue).stdout.splitlines())
        mb = "/ws/2/discid/" + ids["musicbrainz"]
        cover_path = "/release/%s/front-1200" % RID
        Services.script = {mb: release(ids["musicbrainz"]), cover_path: (200, big_jpeg(work))}

        def rip(folder, *args):
            out = os.path.join(work, folder)
            r = p.expect(0, "--rip", "--lookup", "--drive", cue, "--out", out, "--quiet", *args)
            return out, r

        # The whole disc: every field, the title tag unchanged, the gains, the cover.
        out, r = rip("mp3", "--mp3")
        names = sorted(n for n in os.listdir(out) if n.endswith(".mp3"))
        if names != sorted(t + ".mp3" for t in TITLES) or "cover.jpg" not in os.listdir(out):
            fail("the rip made %s" % os.listdir(out))
        first = os.path.join(out, TITLES[0] + ".mp3")
        t = id3(first)
        expected = {"version": [2, 4, 0], "TIT2": [TITLES[0]], "TPE1": ["Τεστ"],
                    "TALB": ["Δίσκος"], "TPE2": ["Τεστ"], "TRCK": ["1/3"], "TPOS": ["1/1"],
                    "TDRC": ["1995-03-01"],
                    "TSRC": ["GBAYE9500001"], "TXXX:MusicBrainz Album Id": [RID],
                    "TXXX:MusicBrainz Release Group Id": [GROUP],
                    "TXXX:MusicBrainz Artist Id": [ARTIST],
                    "TXXX:MusicBrainz Album Artist Id": [ARTIST],
                    "TXXX:MusicBrainz Release Track Id": ["aaaaaaaa-0000-4000-8000-000000000001"],
                    "UFID:http://musicbrainz.org": "bbbbbbbb-0000-4000-8000-000000000001"}
        for key, value in expected.items():
            if t.get(key) != value:
                fail("%s of %s is %r, not %r" % (key, first, t.get(key), value))
        if not t.get("TSSE", [""])[0].startswith("Tarvik ") or "TCON" in t:
            fail("the encoder, or a field nothing gave: %s" % sorted(t))
        second = id3(os.path.join(out, TITLES[1] + ".mp3"))
        if second.get("TPE1") != ["Guest"] or second.get("TXXX:MusicBrainz Artist Id") != [GUEST]:
            fail("a guest's track is credited %s" % second)
        if id3(os.path.join(out, TITLES[2] + ".mp3")).get("TSRC") != ["USRC17607839"]:
            fail("the third track's ISRC is not the disc's")
        with open(first, "rb") as f:
            if f.read()[-128:] != id3v1(TITLES[0], "Τεστ", "Δίσκος", "1995"):
                fail("the ID3v1 tag at the end of %s is not the title tag" % first)
        # (id3v2, built on id3lib, reads no ID3v2.4 tag at all, whoever wrote it.)
        if shutil.which("eyeD3"):
            r2 = subprocess.run(["eyeD3", "--no-color", first], capture_output=True, timeout=60)
            if r2.returncode != 0 or RID.encode() not in r2.stdout:
                fail("eyeD3 cannot read %s:\n%s%s" % (first, r2.stdout, r2.stderr))

        # The cover: in the file, beside it, smaller than the archive's picture.
        picture = bytes.fromhex(t["APIC"][2])
        if t["APIC"][:2] != [3, "image/jpeg"] or max(jpeg_size(picture, work)) != 1200:
            fail("the cover is %s, %s" % (t["APIC"][:2], jpeg_size(picture, work)))
        with open(os.path.join(out, "cover.jpg"), "rb") as f:
            if f.read() != picture:
                fail("cover.jpg is not the cover the files carry")

        # ReplayGain against loudgain on the same audio (the WAV files the same disc gives).
        wav, _ = rip("wav", "--wav")
        theirs = loudgain([os.path.join(wav, n[:-4] + ".wav") for n in names])
        for n in names:
            ours = id3(os.path.join(out, n))
            for kind, (gain, peak) in (("TRACK", theirs[os.path.join(wav, n[:-4] + ".wav")]),
                                       ("ALBUM", theirs["Album"])):
                close(ours["TXXX:REPLAYGAIN_%s_GAIN" % kind][0], gain, n + " gain")
                close(ours["TXXX:REPLAYGAIN_%s_PEAK" % kind][0], peak, n + " peak")
            if not re.fullmatch(r"-?\d+\.\d\d dB", ours["TXXX:REPLAYGAIN_TRACK_GAIN"][0]):
                fail("a gain written as %r" % ours["TXXX:REPLAYGAIN_TRACK_GAIN"][0])

        # FLAC: the same fields as Vorbis comments, the cover as its front picture, and
        # loudgain's values on the very files.
        flac, _ = rip("flac", "--flac")
        path = os.path.join(flac, TITLES[1] + ".flac")
        r = subprocess.run(["metaflac", "--export-tags-to=-", path], capture_output=True,
                           text=True, timeout=60)
        fields = dict(line.split("=", 1) for line in r.stdout.splitlines())
        for key, value in {"TITLE": TITLES[1], "ARTIST": "Guest", "ALBUMARTIST": "Τεστ",
                           "TRACKNUMBER": "2", "TRACKTOTAL": "3", "DISCNUMBER": "1",
                           "ISRC": "GBAYE9500002", "MUSICBRAINZ_ALBUMID": RID,
                           "MUSICBRAINZ_TRACKID": "bbbbbbbb-0000-4000-8000-000000000002",
                           "MUSICBRAINZ_ARTISTID": GUEST}.items():
            if fields.get(key) != value:
                fail("%s of %s is %r, not %r" % (key, path, fields.get(key), value))
        r = subprocess.run(["metaflac", "--list", "--block-type=PICTURE", path],
                           capture_output=True, text=True, timeout=60)
        if "type: 3 (Cover (front))" not in r.stdout or "width: 1200" not in r.stdout:
            fail("the FLAC file's picture:\n" + r.stdout)
        theirs = loudgain([os.path.join(flac, t + ".flac") for t in TITLES])
        close(fields["REPLAYGAIN_TRACK_GAIN"], theirs[path][0], "FLAC track gain")
        close(fields["REPLAYGAIN_ALBUM_GAIN"], theirs["Album"][0], "FLAC album gain")

        # Part of the disc: the track's own gain alone. An existing cover.jpg is kept.
        part = os.path.join(work, "part")
        os.makedirs(part)
        with open(os.path.join(part, "cover.jpg"), "wb") as f:
            f.write(b"mine")
        rip("part", "--mp3", "--tracks", "1")
        t = id3(os.path.join(part, TITLES[0] + ".mp3"))
        if "TXXX:REPLAYGAIN_TRACK_GAIN" not in t or "TXXX:REPLAYGAIN_ALBUM_GAIN" in t:
            fail("one track of three is tagged %s" % sorted(t))
        with open(os.path.join(part, "cover.jpg"), "rb") as f:
            if f.read() != b"mine":
                fail("an existing cover.jpg was replaced")

        # No cover, or one that cannot be read: files without one, told once.
        for case, answer in [("404", (404, b"Not Found")),
                             ("broken", (200, b"\xff\xd8\xff\xe0" + bytes(500)))]:
            Services.script[cover_path] = answer
            out, r = rip(case, "--mp3", "--tracks", "1-2")
            told = [line for line in r.stderr.splitlines() if "no cover" in line]
            if len(told) != 1 or "cover.jpg" in os.listdir(out):
                fail("%s: told %s, made %s" % (case, told, os.listdir(out)))
            if any("APIC" in id3(os.path.join(out, t + ".mp3")) for t in TITLES[:2]):
                fail("%s: a file carries a cover" % case)
    finally:
        server.shutdown()
        shutil.rmtree(work, ignore_errors=True)
    print("command line tags: passed")


if __name__ == "__main__":
    main()
