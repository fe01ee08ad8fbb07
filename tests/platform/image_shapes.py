#!/usr/bin/python3
"""Disc images in the shapes collections hold, each made from known audio and ripped through the
command line; every track must come back sample for sample as the generator laid it out. Shapes
that cannot be read exactly must be refused, with their reason.

Usage: image_shapes.py BUILD_DIR [SHAPE...]
Everything is written under one temporary folder (HOME and XDG_CONFIG_HOME included).
"""

import os
import random
import shutil
import subprocess
import sys
import tempfile
import wave

SECTOR = 2352
FRAMES = 588


def msf(sectors):
    return "%02d:%02d:%02d" % (sectors // 4500, sectors // 75 % 60, sectors % 75)


class Disc:
    """Tracks as (pre-gap, sectors): the pre-gap (index 0) comes before each track's index 1.
    The audio is noise from a seed, so any shift, swap or header read as audio shows."""

    def __init__(self, tracks, seed=1):
        self.tracks = tracks
        rnd = random.Random(seed)
        self.parts = [(rnd.randbytes(g * SECTOR), rnd.randbytes(n * SECTOR)) for g, n in tracks]
        self.audio = b"".join(g + b for g, b in self.parts)
        self.starts = []  # index 1 of each track, in sectors
        at = 0
        for g, n in tracks:
            self.starts.append(at + g)
            at += g + n
        self.end = at

    def expected(self):
        """What a rip of each track holds: up to the next track's index 1."""
        ends = self.starts[1:] + [self.end]
        return [self.audio[s * SECTOR:e * SECTOR] for s, e in zip(self.starts, ends)]


def swapped(data):
    out = bytearray(data)
    out[0::2], out[1::2] = data[1::2], data[0::2]
    return bytes(out)


def write_wav(path, data, rate=44100):
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(data)


def write_audio(path, data):
    """By the name's extension: raw little-endian (.bin), WAV, FLAC (by flac) or AIFF (by sox)."""
    ext = os.path.splitext(path)[1].lower()
    if ext in (".bin", ".raw"):
        with open(path, "wb") as f:
            f.write(data)
        return
    wav = path if ext == ".wav" else path + ".tmp.wav"
    write_wav(wav, data)
    if ext == ".flac":
        subprocess.run(["flac", "-s", "-f", "-o", path, wav], check=True)
    elif ext in (".aiff", ".aif"):
        subprocess.run(["sox", wav, path], check=True)
    if wav != path:
        os.remove(wav)


def cue_one_file(folder, disc, name, kind, sheet="disc.cue", head="", text=None):
    write_audio(os.path.join(folder, os.path.basename(name)) if "/" not in name
                else os.path.join(folder, name), disc.audio)
    lines = [head + 'FILE "%s" %s' % (name, kind)]
    for i, (g, n) in enumerate(disc.tracks):
        lines.append("  TRACK %02d AUDIO" % (i + 1))
        if text:
            lines.append('    TITLE "%s"' % text[i])
        if g:
            lines.append("    INDEX 00 " + msf(disc.starts[i] - g))
        lines.append("    INDEX 01 " + msf(disc.starts[i]))
    return write_sheet(folder, sheet, "\n".join(lines) + "\n")


def write_sheet(folder, name, text, encoding="utf-8", newline="\n"):
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(text.replace("\n", newline).encode(encoding))
    return path


def cue_per_track(folder, disc, ext, gaps):
    """One file per track; a pre-gap ends the file before ("previous") or starts its own."""
    lines = []
    for i, (g, n) in enumerate(disc.tracks):
        gap, body = disc.parts[i]
        name = "%02d - Track %d%s" % (i + 1, i + 1, ext)
        if gaps == "previous":
            data = body + (disc.parts[i + 1][0] if i + 1 < len(disc.parts) else b"")
            if i == 0:
                data = gap + data
            lines += ['FILE "%s" WAVE' % name, "  TRACK %02d AUDIO" % (i + 1)]
            lines.append("    INDEX 01 " + msf(g if i == 0 else 0))
            nxt = disc.tracks[i + 1][0] if i + 1 < len(disc.tracks) else 0
            if nxt:
                lines += ["  TRACK %02d AUDIO" % (i + 2), "    INDEX 00 " + msf(n)]
        else:
            data = gap + body
            lines += ['FILE "%s" WAVE' % name, "  TRACK %02d AUDIO" % (i + 1)]
            if g:
                lines.append("    INDEX 00 00:00:00")
            lines.append("    INDEX 01 " + msf(g))
        write_audio(os.path.join(folder, name), data)
    # A track whose INDEX 00 already opened it must not be opened twice.
    out, seen = [], set()
    for line in lines:
        if line.strip().startswith("TRACK"):
            if line in seen:
                continue
            seen.add(line)
        out.append(line)
    return write_sheet(folder, "disc.cue", "\n".join(out) + "\n")


SHAPES = {}


def shape(fn):
    SHAPES[fn.__name__] = fn
    return fn


DISC = [(0, 80), (30, 60), (45, 75)]


@shape
def wav_for_the_disc(folder):
    d = Disc(DISC, 2)
    head = 'REM GENRE Rock\nREM COMMENT "x"\nCATALOG 0123456789012\n'
    return cue_one_file(folder, d, "Album.wav", "WAVE", head=head), d.expected()


@shape
def wav_named_bin(folder):
    d = Disc(DISC, 3)
    cue_one_file(folder, d, "Album.wav", "WAVE")
    os.rename(os.path.join(folder, "Album.wav"), os.path.join(folder, "disc.bin"))
    return cue_one_file_sheet_only(folder, d, "disc.bin", "BINARY"), d.expected()


def cue_one_file_sheet_only(folder, disc, name, kind):
    lines = ['FILE "%s" %s' % (name, kind)]
    for i, (g, n) in enumerate(disc.tracks):
        lines.append("  TRACK %02d AUDIO" % (i + 1))
        if g:
            lines.append("    INDEX 00 " + msf(disc.starts[i] - g))
        lines.append("    INDEX 01 " + msf(disc.starts[i]))
    return write_sheet(folder, "disc.cue", "\n".join(lines) + "\n")


@shape
def bin_named_like_the_sheet(folder):
    d = Disc(DISC, 4)
    return cue_one_file(folder, d, "disc.bin", "BINARY"), d.expected()


@shape
def bin_in_a_subfolder(folder):
    d = Disc(DISC, 5)
    os.mkdir(os.path.join(folder, "data"))
    return cue_one_file(folder, d, "data/image.bin", "BINARY"), d.expected()


@shape
def windows_subfolder_name(folder):
    d = Disc(DISC, 25)
    os.mkdir(os.path.join(folder, "Disc 1"))
    write_audio(os.path.join(folder, "Disc 1", "image.bin"), d.audio)
    return cue_one_file_sheet_only(folder, d, "Disc 1\\image.bin", "BINARY"), d.expected()


@shape
def motorola_bin(folder):
    d = Disc(DISC, 6)
    cue_one_file_sheet_only(folder, d, "disc.raw", "MOTOROLA")
    write_audio(os.path.join(folder, "disc.bin"), swapped(d.audio))
    os.rename(os.path.join(folder, "disc.bin"), os.path.join(folder, "disc.raw"))
    return os.path.join(folder, "disc.cue"), d.expected()


@shape
def wav_per_track_gaps_in_previous(folder):
    d = Disc(DISC, 7)
    return cue_per_track(folder, d, ".wav", "previous"), d.expected()


@shape
def wav_per_track_gaps_in_own_file(folder):
    d = Disc(DISC, 8)
    return cue_per_track(folder, d, ".wav", "same"), d.expected()


@shape
def wav_per_track_no_gaps(folder):
    d = Disc([(0, 40), (0, 50), (0, 30)], 9)
    return cue_per_track(folder, d, ".wav", "same"), d.expected()


@shape
def flac_for_the_disc(folder):
    d = Disc(DISC, 10)
    return cue_one_file(folder, d, "Album.flac", "WAVE"), d.expected()


@shape
def flac_per_track(folder):
    d = Disc(DISC, 11)
    return cue_per_track(folder, d, ".flac", "previous"), d.expected()


@shape
def aiff_for_the_disc(folder):
    d = Disc(DISC, 12)
    return cue_one_file(folder, d, "Album.aiff", "AIFF"), d.expected()


def album_section(starts):
    """The album file's section name for tracks starting at these sectors."""
    total = 0
    for start in starts:
        p = start + 150
        total += (p // 4500) * 65536 + (p // 75 % 60) * 256 + p % 75
    return "%06X" % total


@shape
def hidden_track_before_track_one(folder):
    d = Disc([(225, 60), (0, 60)], 13)
    # The song in track 1's pre-gap is track 0, titled by key 0; the section is the one of the
    # disc's table of contents, which has no track 0. The album file is the run's own (HOME).
    config = os.path.join(os.path.dirname(folder), "config", "tarvik")
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "cdplayer.ini"), "a") as f:
        f.write("[%s]\n0=Hidden Song\n" % album_section(d.starts))
    hidden = d.audio[:d.starts[0] * SECTOR]
    return (cue_one_file(folder, d, "disc.bin", "BINARY"), [hidden] + d.expected(),
            ["Hidden Song", "Track01", "Track02"])


@shape
def pregap_and_postgap_as_silence(folder):
    d = Disc([(0, 50), (0, 40)], 14)
    write_audio(os.path.join(folder, "disc.bin"), d.audio)
    # Track 1's PREGAP is the lead-in's, which no disc addresses: it shifts nothing.
    sheet = ('FILE "disc.bin" BINARY\n  TRACK 01 AUDIO\n    PREGAP 00:02:00\n'
             '    INDEX 01 00:00:00\n'
             '    POSTGAP 00:00:10\n  TRACK 02 AUDIO\n    PREGAP 00:00:20\n'
             '    INDEX 01 00:00:50\n')
    first, second = d.expected()
    return (write_sheet(folder, "disc.cue", sheet),
            [first + bytes(30 * SECTOR), second])


@shape
def mixed_mode_data_first(folder):
    d = Disc([(0, 30), (0, 50), (0, 40)], 15)
    write_audio(os.path.join(folder, "disc.bin"), d.audio)
    sheet = ('FILE "disc.bin" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n'
             '  TRACK 02 AUDIO\n    INDEX 01 00:00:30\n  TRACK 03 AUDIO\n    INDEX 01 00:01:05\n')
    return write_sheet(folder, "disc.cue", sheet), [None] + d.expected()[1:]


@shape
def enhanced_cd(folder):
    d = Disc([(0, 50), (0, 40)], 16)
    write_audio(os.path.join(folder, "audio.bin"), d.audio)
    with open(os.path.join(folder, "data.bin"), "wb") as f:
        f.write(bytes(2048 * 100))
    sheet = ('REM SESSION 01\nFILE "audio.bin" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n'
             '  TRACK 02 AUDIO\n    INDEX 01 00:00:50\nREM SESSION 02\n'
             'FILE "data.bin" BINARY\n  TRACK 03 MODE1/2048\n    INDEX 01 00:00:00\n')
    return write_sheet(folder, "disc.cue", sheet), d.expected() + [None]


@shape
def crlf_blanks_quotes_bom_lower_case(folder):
    d = Disc(DISC, 17)
    write_audio(os.path.join(folder, "My Album (Live) 'x'.wav"), d.audio)
    lines = ["\ufeffrem comment", "file \"My Album (Live) 'x'.wav\" wave"]
    for i, (g, n) in enumerate(d.tracks):
        lines.append("  track %02d audio" % (i + 1))
        if g:
            lines.append("    index 00 " + msf(d.starts[i] - g))
        lines.append("    index 01 " + msf(d.starts[i]))
    return write_sheet(folder, "disc.cue", "\n".join(lines) + "\n", newline="\r\n"), d.expected()


@shape
def windows_1252_titles(folder):
    d = Disc([(0, 30), (0, 30)], 18)
    titles = ["Caf\u00e9 \u201cNoir\u201d", "Rock \u2013 Roll"]
    sheet = cue_one_file(folder, d, "disc.bin", "BINARY", text=titles)
    with open(sheet, "rb") as f:
        text = f.read().decode("utf-8")
    with open(sheet, "wb") as f:
        f.write(text.encode("cp1252"))
    return sheet, d.expected(), titles


def toc_text(block, indent=""):
    return (indent + "CD_TEXT {\n" + indent + "  LANGUAGE 0 {\n" + indent + '    TITLE "%s"\n'
            % block + indent + "  }\n" + indent + "}\n")


@shape
def toc_as_cdrdao_writes_it(folder):
    d = Disc(DISC, 19)
    write_audio(os.path.join(folder, "data.bin"), swapped(d.audio))
    lines = ["CD_DA", "", "CD_TEXT {", "  LANGUAGE_MAP {", "    0 : EN", "  }",
             "  LANGUAGE 0 {", '    TITLE "Album"', '    PERFORMER "Band"', "  }", "}"]
    at = 0
    for i, (g, n) in enumerate(d.tracks):
        lines += ["", "// Track %d" % (i + 1), "TRACK AUDIO", "NO COPY", "NO PRE_EMPHASIS",
                  "TWO_CHANNEL_AUDIO", "CD_TEXT {", "  LANGUAGE 0 {",
                  '    TITLE "Song %d"' % (i + 1), "  }", "}",
                  'FILE "data.bin" %s %s' % (msf(at) if at else "0", msf(g + n))]
        if g:
            lines.append("START " + msf(g))
        at += g + n
    return write_sheet(folder, "disc.toc", "\n".join(lines) + "\n"), d.expected()


@shape
def toc_wav_per_track_with_pregap(folder):
    d = Disc([(0, 40), (0, 50)], 20)
    lines = ["CD_DA"]
    for i, (g, n) in enumerate(d.tracks):
        write_audio(os.path.join(folder, "t%d.wav" % i), d.parts[i][1])
        lines += ["TRACK AUDIO"] + (["PREGAP 00:00:15"] if i else []) + ['FILE "t%d.wav" 0' % i]
    first, second = d.expected()
    return write_sheet(folder, "disc.toc", "\n".join(lines) + "\n"), [first + bytes(15 * SECTOR),
                                                                       second]


@shape
def toc_swap_and_silence(folder):
    d = Disc([(0, 30), (0, 30)], 21)
    write_audio(os.path.join(folder, "le.raw"), d.audio)
    sheet = ('TRACK AUDIO\nAUDIOFILE "le.raw" SWAP 0 00:00:30\nSILENCE 00:00:05\n'
             'TRACK AUDIO\nFILE "le.raw" SWAP 00:00:30\n')
    first, second = d.expected()
    return write_sheet(folder, "disc.toc", sheet), [first + bytes(5 * SECTOR), second]


@shape
def toc_with_a_data_file(folder):
    d = Disc([(0, 30), (0, 40)], 24)
    write_audio(os.path.join(folder, "audio.raw"), swapped(d.audio))
    with open(os.path.join(folder, "data.iso"), "wb") as f:
        f.write(bytes(2048 * 50))
    sheet = ('CD_ROM\nTRACK AUDIO\nFILE "audio.raw" 0 00:00:30\nTRACK AUDIO\n'
             'FILE "audio.raw" 00:00:30\nTRACK MODE1\nDATAFILE "data.iso"\n')
    return write_sheet(folder, "disc.toc", sheet), d.expected() + [None]


@shape
def latin1_names_on_disk(folder):
    """A sheet in Windows-1252 naming its file in those bytes, as an older system left them."""
    d = Disc([(0, 30), (0, 20)], 23)
    base = os.fsencode(folder)
    with open(os.path.join(base, b"caf\xe9.bin"), "wb") as f:
        f.write(d.audio)
    sheet = ('FILE "caf\u00e9.bin" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n'
             '  TRACK 02 AUDIO\n    INDEX 01 00:00:30\n')
    path = os.path.join(base, b"caf\xe9.cue")
    with open(path, "wb") as f:
        f.write(sheet.encode("cp1252"))
    return path, d.expected()


@shape
def colon_in_the_sheets_name(folder):
    d = Disc([(0, 30), (0, 20)], 22)
    return cue_one_file(folder, d, "a:b.bin", "BINARY", sheet="Live: 1999.cue"), d.expected()


# Shapes that cannot be ripped exactly, and the words their refusal must hold.

@shape
def refused_mp3(folder):
    with open(os.path.join(folder, "a.mp3"), "wb") as f:
        f.write(b"\xff\xfb" + bytes(4000))
    return write_sheet(folder, "disc.cue", 'FILE "a.mp3" MP3\n TRACK 01 AUDIO\n'
                       '  INDEX 01 00:00:00\n'), "disc.cue:1: a.mp3 is MP3"


@shape
def refused_48khz_wav(folder):
    write_wav(os.path.join(folder, "a.wav"), bytes(FRAMES * 4 * 40), 48000)
    return write_sheet(folder, "disc.cue", 'FILE "a.wav" WAVE\n TRACK 01 AUDIO\n'
                       '  INDEX 01 00:00:00\n'), "48000 Hz"


@shape
def refused_24bit_flac(folder):
    write_audio(os.path.join(folder, "a.wav"), bytes(FRAMES * 4 * 40))
    subprocess.run(["sox", os.path.join(folder, "a.wav"), "-b", "24",
                    os.path.join(folder, "a.flac")], check=True)
    return write_sheet(folder, "disc.cue", 'FILE "a.flac" WAVE\n TRACK 01 AUDIO\n'
                       '  INDEX 01 00:00:00\n'), "a.flac holds 24-bit"


@shape
def refused_bin_shorter_than_its_sheet(folder):
    write_audio(os.path.join(folder, "a.bin"), bytes(SECTOR * 40))
    return write_sheet(folder, "disc.cue", 'FILE "a.bin" BINARY\n TRACK 01 AUDIO\n'
                       '  INDEX 01 00:00:00\n TRACK 02 AUDIO\n  INDEX 01 00:01:00\n'), \
        "disc.cue:5: a.bin is shorter than the sheet says"


@shape
def refused_wav_cut_short(folder):
    write_wav(os.path.join(folder, "a.wav"), bytes(SECTOR * 40))
    with open(os.path.join(folder, "a.wav"), "r+b") as f:
        f.truncate(44 + SECTOR * 20)
    return write_sheet(folder, "disc.cue", 'FILE "a.wav" WAVE\n TRACK 01 AUDIO\n'
                       '  INDEX 01 00:00:00\n'), "a.wav is cut short"


@shape
def refused_tracks_not_whole_sectors(folder):
    write_wav(os.path.join(folder, "a.wav"), bytes(SECTOR * 40 + 400))
    return write_sheet(folder, "disc.cue", 'FILE "a.wav" WAVE\n TRACK 01 AUDIO\n'
                       '  INDEX 01 00:00:00\n'), "not whole sectors"


@shape
def refused_missing_file(folder):
    return write_sheet(folder, "disc.cue", 'FILE "gone.wav" WAVE\n TRACK 01 AUDIO\n'
                       '  INDEX 01 00:00:00\n'), "disc.cue:1: gone.wav does not exist"


def read_wav(path):
    with wave.open(path, "rb") as w:
        assert (w.getnchannels(), w.getsampwidth(), w.getframerate()) == (2, 2, 44100)
        return w.readframes(w.getnframes())


def run(program, env, *args):
    return subprocess.run([program] + list(args), env=env, capture_output=True, text=True,
                          timeout=120)


def main():
    build = sys.argv[1]
    only = sys.argv[2:]
    program = os.path.join(build, "bin", "tarvik")
    failures = []
    worked = refused = 0
    with tempfile.TemporaryDirectory(prefix="tarvik-shapes-") as root:
        env = dict(os.environ, HOME=root, XDG_CONFIG_HOME=os.path.join(root, "config"),
                   CDRIP_DRIVES="", LC_ALL="C.UTF-8")
        for name, make in SHAPES.items():
            if only and name not in only:
                continue
            folder = os.path.join(root, name)
            os.makedirs(folder)
            made = make(folder)
            sheet, expected = made[0], made[1]
            out = os.path.join(root, "out-" + name)
            # Run from elsewhere: names in a sheet are taken from the sheet's folder.
            r = run(program, env, "--rip", "--wav", "--quiet", "--drive", sheet, "--out", out)
            if isinstance(expected, str):
                if r.returncode == 0 or expected not in r.stderr:
                    failures.append("%s: not refused with \"%s\" (exit %d): %s"
                                    % (name, expected, r.returncode, r.stderr.strip()))
                else:
                    refused += 1
                continue
            if r.returncode != 0:
                failures.append("%s: exit %d: %s" % (name, r.returncode, r.stderr.strip()))
                continue
            # Beside the tracks, the rip's log.
            files = sorted(n for n in os.listdir(out) if not n.endswith(".log"))
            wanted = [e for e in expected if e is not None]
            if len(files) != len(wanted) or len(os.listdir(out)) != len(files) + 1:
                failures.append("%s: %d files for %d tracks: %s" % (name, len(files), len(wanted),
                                                                    files))
                continue
            titles = made[2] if len(made) > 2 else None
            if titles:
                missing = [t for t in titles if t + ".wav" not in files]
                if missing:
                    failures.append("%s: titles %s not among %s" % (name, missing, files))
                    continue
                files = [t + ".wav" for t in titles]
            bad = [f for f, e in zip(files, wanted) if read_wav(os.path.join(out, f)) != e]
            if bad:
                failures.append("%s: not sample-exact: %s" % (name, bad))
            else:
                worked += 1
    print("image shapes ripped exactly: %d, refused with their reason: %d" % (worked, refused))
    for f in failures:
        print("FAIL " + f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
