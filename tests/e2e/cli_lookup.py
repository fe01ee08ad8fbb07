#!/usr/bin/python3
"""Titles looked up on the command line, against a server on 127.0.0.1 that plays MusicBrainz
and GnuDB with answers shaped as theirs, named to the program through tarvik.ini.

One release: --list shows its titles and --rip --mp3 names the files safely and tags them
(mutagen reads title, artist, album, year). Several differing releases: listed numbered, none
taken until --release names one; the rip goes on with the disc's titles. A titles section the
user saved wins. Unknown disc, offline, a bad answer, a bad address: one line on standard error,
the titles as they were, exit 0. No request at all without --lookup.

Usage: cli_lookup.py BUILD_DIR
Everything is written under one temporary folder (HOME and XDG_CONFIG_HOME included).
"""

import http.server
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cli_end_to_end import Program, fail, write_disc  # noqa: E402


class Services(http.server.BaseHTTPRequestHandler):
    """Answers from the test's current script: {path prefix: (status, body)}."""
    script = {}
    requests = []

    def do_GET(self):
        Services.requests.append((self.path, self.headers.get("User-Agent", "")))
        for prefix, (status, body) in Services.script.items():
            if self.path.startswith(prefix):
                break
        else:
            status, body = 404, b'{"error": "Not Found"}'
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def release(disc_id, rid, title, artist, year, country, tracks):
    return {"id": rid, "title": title, "date": "%d-03-01" % year, "country": country,
            "barcode": "0123456789012", "status": "Official",
            "artist-credit": [{"name": artist, "joinphrase": "", "artist": {"name": artist}}],
            "label-info": [{"catalog-number": "LB-1", "label": {"name": "Loopback Records"}}],
            "release-group": {"primary-type": "Album", "title": title},
            "media": [{"position": 1, "format": "CD", "track-count": len(tracks),
                       "discs": [{"id": disc_id}],
                       "tracks": [{"position": n, "number": str(n), "title": t, "length": 2000,
                                   "recording": {"title": t, "length": 2000}}
                                  for n, t in enumerate(tracks, 1)]}]}


def answer(*releases):
    return 200, json.dumps({"releases": list(releases)}).encode()


def mutagen_tags(path):
    r = subprocess.run(["/usr/bin/python3", "-c",
                        "import sys\nfrom mutagen.id3 import ID3\nt = ID3(sys.argv[1])\n"
                        "print('|'.join(str(t.get(k).text[0]) for k in "
                        "('TIT2', 'TPE1', 'TALB', 'TDRC')))", path],
                       capture_output=True, text=True, timeout=60)
    if r.returncode != 0:
        fail("mutagen cannot read %s: %s" % (path, r.stderr))
    return r.stdout.strip()


def main():
    build = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="tarvik-lookup-")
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
        base = "http://127.0.0.1:%d" % server.server_address[1]

        def settings(musicbrainz=base, gnudb=base):
            with open(os.path.join(config, "tarvik.ini"), "w") as f:
                f.write("[System]\nOutDir=%s\nOpenWhenDone=0\n[Lookup]\nMusicBrainz=%s\n"
                        "GnuDB=%s\nContact=tester@example.org\nAccurateRip=%s\nCTDB=%s\n"
                        % (os.path.join(work, "out"), musicbrainz, gnudb, base, base))

        settings()
        ids = dict(line.split(": ", 1) for line in p.expect(0, "--disc-id", "--drive",
                                                             cue).stdout.splitlines())
        disc_id = ids["musicbrainz"]
        mb = "/ws/2/discid/" + disc_id
        nothing = (200, b"202 No match for disc ID %s.\r\n" % ids["freedb"].encode())
        one = release(disc_id, "11111111-2222-4333-8444-555555555555", "Loopback Live",
                      "The Stubs", 1995, "GB", ["Either/Or", "Second\tSong", "Third"])
        other = release(disc_id, "99999999-2222-4333-8444-555555555555", "Other Album",
                        "Someone Else", 2001, "US", ["X1", "X2", "X3"])

        # Without --lookup nothing is asked.
        Services.script = {mb: answer(one)}
        p.expect(0, "--list", "--drive", cue)
        p.expect(0, "--rip", "--wav", "--tracks", "2", "--drive", cue, "--quiet")
        if Services.requests:
            fail("a command without --lookup asked %s" % Services.requests)

        # One release: its titles, the tracks without a saved title, a safe file name, tags.
        listing = p.expect(0, "--list", "--lookup", "--drive", cue).stdout
        for expected in ["01  audio      0      0:02  Either/Or", "Second Song",
                         "03  audio    225      0:01  Third", "Loopback Live / The Stubs",
                         "1995, GB, Loopback Records, cat. LB-1, barcode 0123456789012, CD, "
                         "3 tracks, MusicBrainz"]:
            if expected not in listing:
                fail("--list --lookup lacks %r:\n%s" % (expected, listing))
        agent = Services.requests[-1][1]
        if not agent.startswith("Tarvik/") or "tester@example.org" not in agent:
            fail("the User-Agent %r names no Tarvik or contact" % agent)
        out = os.path.join(work, "mp3")
        r = p.expect(0, "--rip", "--mp3", "--lookup", "--tracks", "1", "--drive", cue, "--out", out)
        # The checksum databases are asked beside the titles', and know nothing of this disc.
        if "OK, not in database" not in r.stdout:
            fail("the looked-up rip was not checked against the databases:\n" + r.stdout)
        if sorted(os.listdir(out)) != ["Either - Or.mp3", "Loopback Live.log"]:
            fail("the looked-up rip made %s" % os.listdir(out))
        tags = mutagen_tags(os.path.join(out, "Either - Or.mp3"))
        if tags != "Either/Or|The Stubs|Loopback Live|1995-03-01":
            fail("the looked-up MP3 is tagged %r" % tags)

        # A title the user saved stays.
        with open(os.path.join(config, "cdplayer.ini"), "w") as f:
            f.write("[%s]\n0=Mine\n" % ids["section"])
        listing = p.expect(0, "--list", "--lookup", "--drive", cue).stdout
        if "0:02  Mine" not in listing or "Second Song" not in listing:
            fail("a saved title did not win over the lookup:\n" + listing)
        os.remove(os.path.join(config, "cdplayer.ini"))

        # Several releases that differ: listed, none taken until one is named.
        Services.script = {mb: answer(one, other)}
        r = p.expect(0, "--list", "--lookup", "--drive", cue)
        if " 1  Loopback Live" not in r.stdout or " 2  Other Album / Someone Else" not in r.stdout \
                or "Morning Café" not in r.stdout or "--release" not in r.stderr:
            fail("several releases, none named:\n%s%s" % (r.stdout, r.stderr))
        for named in ["2", "99999999-2222-4333-8444-555555555555"]:
            r = p.expect(0, "--list", "--lookup", "--release", named, "--drive", cue)
            if "0:02  X1" not in r.stdout:
                fail("--release %s did not take the second release:\n%s" % (named, r.stdout))
        out = os.path.join(work, "several")
        r = p.expect(0, "--rip", "--wav", "--lookup", "--tracks", "1", "--drive", cue, "--out",
                     out)
        if sorted(os.listdir(out)) != ["Command Line Album.log", "Morning Café.wav"] or \
                "none is taken" not in r.stderr:
            fail("a rip among differing releases: %s\n%s" % (os.listdir(out), r.stderr))

        # Unknown everywhere: the submit address; the titles as they were.
        Services.script = {"/~cddb/": nothing}
        r = p.expect(0, "--list", "--lookup", "--drive", cue)
        if "/cdtoc/attach?id=" + disc_id not in r.stdout or "Morning Café" not in r.stdout or \
                len(r.stderr.splitlines()) != 1:
            fail("an unknown disc:\n%s%s" % (r.stdout, r.stderr))

        # A bad answer, a closed port, a bad address: one line each, titles kept, exit 0.
        Services.script = {mb: (200, b'{"releases": [{"title": '), "/~cddb/": nothing}
        closed = socket.socket()
        closed.bind(("127.0.0.1", 0))
        port = closed.getsockname()[1]
        closed.close()
        for case, args in [("bad answer", (base, base)),
                           ("offline", ("http://127.0.0.1:%d" % port,) * 2),
                           ("bad address", ("musicbrainz.example", "gnudb.example"))]:
            settings(*args)
            r = p.expect(0, "--list", "--lookup", "--drive", cue)
            told = [line for line in r.stderr.splitlines() if "looked up" in line]
            if len(told) != 1 or "Morning Café" not in r.stdout:
                fail("%s: told %s\n%s%s" % (case, told, r.stdout, r.stderr))
        r = p.expect(2, "--list", "--release", "1", "--drive", cue)
        if "--lookup" not in r.stderr:
            fail("--release without --lookup: " + r.stderr)
    finally:
        server.shutdown()
        shutil.rmtree(work, ignore_errors=True)
    print("command line lookup: passed")


if __name__ == "__main__":
    main()
