/*
 * Turns the arguments after the program name into a TCommandLine, throwing EUsageError with a
 * message for anything it refuses. It also tells whether the arguments are nothing but the
 * toolkit's window options, in which case the window should open. ParseCommandLine first collects
 * each option into its own string, refusing duplicates, then fixes the mode and checks that every
 * option given belongs to it. ParseTrackList validates a track list and expands it into numbers.
 * UsageText and HelpText give the texts shown on a usage error and for --help, so they must name
 * the same options the parser accepts.
 */
#include "cli/CommandLine.h"

#include "app/OutputFiles.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// The toolkit's own window options, with and without a value. They may come with one dash or
// two, and a value either as the next argument or after "=".
const QStringList ToolkitOptionsWithValue = {u"platform"_s,
                                             u"platformpluginpath"_s,
                                             u"platformtheme"_s,
                                             u"plugin"_s,
                                             u"qmljsdebugger"_s,
                                             u"qwindowgeometry"_s,
                                             u"qwindowicon"_s,
                                             u"qwindowtitle"_s,
                                             u"session"_s,
                                             u"display"_s,
                                             u"geometry"_s,
                                             u"style"_s,
                                             u"stylesheet"_s,
                                             u"name"_s,
                                             u"title"_s,
                                             u"fontengine"_s,
                                             u"dialogs"_s,
                                             u"visual"_s,
                                             u"im"_s};
// These toolkit options take no value, so the next argument is not consumed with them.
const QStringList ToolkitFlags = {u"reverse"_s, u"widgetcount"_s, u"nograb"_s, u"dograb"_s,
                                  u"sync"_s};

// Drops one or two leading dashes and any "=value": "--style=fusion" gives "style", and "-reverse"
// gives "reverse".
QString Bare(const QString& arg)
{
    QString name = arg.mid(arg.startsWith(u"--"_s) ? 2 : 1);
    const qsizetype eq = name.indexOf(u'=');
    return eq >= 0 ? name.left(eq) : name;
}

// Because this never returns, a caller's checks can end in it without any following return.
[[noreturn]] void Usage(const QString& message)
{
    throw EUsageError(message);
}

} // namespace

bool StartsWindow(const QStringList& args)
{
    // Every argument must be a toolkit option, so an empty list gives true. {"-style", "fusion"}
    // gives true, while {"-style"} (no value) and {"--list"} give false, as does a lone "-".
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (!arg.startsWith(u'-') || arg.size() < 2)
            return false;
        const QString name = Bare(arg);
        if (ToolkitFlags.contains(name))
            continue;
        if (!ToolkitOptionsWithValue.contains(name))
            return false;
        // A value not given after "=" is the next argument, which the loop skips. If there is no
        // next argument, the option is incomplete.
        if (!arg.contains(u'=') && ++i >= args.size())
            return false;
    }
    return true;
}

TCommandLine ParseCommandLine(const QStringList& args)
{
    TCommandLine line;
    // These strings stay null until given. takeValue tests isNull, so a second use of an option is
    // caught even though an empty value is refused separately.
    QString mode, format, tracks, out, drive, overwrite, release, pattern;
    bool quiet = false;
    bool lookup = false;
    bool saveOffset = false;
    QStringList files;

    for (qsizetype i = 0; i < args.size(); ++i) {
        QString arg = args[i];
        QString value;
        bool inlineValue = false;
        // Only two-dash options are split at "=". A one-dash "-h=x" stays whole and ends up as an
        // unknown option.
        if (arg.startsWith(u"--"_s)) {
            const qsizetype eq = arg.indexOf(u'=');
            if (eq > 0) {
                value = arg.mid(eq + 1);
                arg = arg.left(eq);
                inlineValue = true;
            }
        }
        auto takeValue = [&](QString& into) {
            if (!into.isNull())
                Usage(u"option '%1' is given twice"_s.arg(arg));
            if (!inlineValue) {
                // A next argument starting with "--" is taken as a forgotten value rather than
                // swallowed, so "--out --rip" is refused. "--out -x" still takes "-x".
                if (i + 1 >= args.size() || args[i + 1].startsWith(u"--"_s))
                    Usage(u"option '%1' needs a value"_s.arg(arg));
                value = args[++i];
            }
            // "--out=" with nothing after it is refused like a missing value.
            if (value.isEmpty())
                Usage(u"option '%1' needs a value"_s.arg(arg));
            into = value;
        };
        auto noValue = [&] {
            if (inlineValue)
                Usage(u"option '%1' takes no value"_s.arg(arg));
        };

        if (arg == u"--help"_s || arg == u"-h"_s || arg == u"--version"_s || arg == u"--list"_s ||
            arg == u"--disc-id"_s || arg == u"--rip"_s || arg == u"--detect-offset"_s ||
            arg == u"--verify"_s || arg == u"--check-log"_s) {
            noValue();
            // Only one mode may be given; repeating the same mode and mixing two modes get
            // different messages.
            if (!mode.isEmpty())
                Usage(mode == arg ? u"option '%1' is given twice"_s.arg(arg)
                                  : u"options '%1' and '%2' cannot be combined"_s.arg(mode, arg));
            mode = arg;
        } else if (arg == u"--mp3"_s || arg == u"--wav"_s || arg == u"--flac"_s) {
            noValue();
            if (!format.isEmpty())
                Usage(format == arg
                          ? u"option '%1' is given twice"_s.arg(arg)
                          : u"the format is given twice: '%1' and '%2'"_s.arg(format, arg));
            format = arg;
        } else if (arg == u"--tracks"_s) {
            takeValue(tracks);
        } else if (arg == u"--out"_s) {
            takeValue(out);
        } else if (arg == u"--name-pattern"_s) {
            takeValue(pattern);
        } else if (arg == u"--drive"_s) {
            takeValue(drive);
        } else if (arg == u"--overwrite"_s) {
            takeValue(overwrite);
        } else if (arg == u"--release"_s) {
            takeValue(release);
        } else if (arg == u"--lookup"_s) {
            noValue();
            if (lookup)
                Usage(u"option '%1' is given twice"_s.arg(arg));
            lookup = true;
        } else if (arg == u"--save-offset"_s) {
            noValue();
            if (saveOffset)
                Usage(u"option '%1' is given twice"_s.arg(arg));
            saveOffset = true;
        } else if (arg == u"--quiet"_s || arg == u"-q"_s) {
            noValue();
            // --quiet may be repeated without complaint, unlike the other flags.
            quiet = true;
        } else if (arg.startsWith(u'-') && arg.size() > 1) {
            Usage(u"unknown option '%1'"_s.arg(arg));
        } else {
            files << arg;
        }
    }
    // Only the checks take files; the mode may come after them.
    if (!files.isEmpty() && mode != u"--verify"_s && mode != u"--check-log"_s)
        Usage(u"unexpected argument '%1'"_s.arg(files.first()));

    if (mode.isEmpty())
        Usage(u"tell what to do: --list, --rip, --disc-id, --detect-offset, --verify, "
              "--check-log, --help or --version"_s);
    if (mode == u"--help"_s || mode == u"-h"_s) {
        line.Mode = TCliMode::Help;
        return line;
    }
    if (mode == u"--version"_s) {
        line.Mode = TCliMode::Version;
        return line;
    }

    if (mode == u"--verify"_s || mode == u"--check-log"_s) {
        const bool verify = mode == u"--verify"_s;
        if (files.isEmpty())
            Usage(verify ? u"--verify needs the ripped files, or their folder"_s
                         : u"--check-log needs the log to check"_s);
        // For these modes the format is named by the flag itself, such as "--mp3". The drive is
        // checked only for --check-log; for --verify an empty string stands in, so a drive there
        // is always accepted.
        for (const auto& [given, name] :
             {std::pair{format, format}, std::pair{tracks, u"--tracks"_s},
              std::pair{out, u"--out"_s}, std::pair{overwrite, u"--overwrite"_s},
              std::pair{release, u"--release"_s},
              std::pair{verify ? QString() : drive, u"--drive"_s}}) {
            if (!given.isEmpty())
                Usage(u"option '%1' does not go with %2"_s.arg(name, mode));
        }
        // Only the first of these flags given is named in the message.
        if (quiet || lookup || saveOffset)
            Usage(u"option '%1' does not go with %2"_s.arg(quiet    ? u"--quiet"_s
                                                           : lookup ? u"--lookup"_s
                                                                    : u"--save-offset"_s,
                                                           mode));
        line.Mode = verify ? TCliMode::Verify : TCliMode::CheckLog;
        line.Files = files;
        line.Drive = drive;
        return line;
    }

    const bool rip = mode == u"--rip"_s;
    // Any mode left over here is --disc-id.
    line.Mode = rip                            ? TCliMode::Rip
                : mode == u"--list"_s          ? TCliMode::List
                : mode == u"--detect-offset"_s ? TCliMode::DetectOffset
                                               : TCliMode::DiscId;
    // Options that only a rip uses are refused with --list rather than silently ignored.
    if (!rip) {
        for (const auto& [given, name] :
             {std::pair{format, format}, std::pair{tracks, u"--tracks"_s},
              std::pair{out, u"--out"_s}, std::pair{overwrite, u"--overwrite"_s},
              std::pair{pattern, u"--name-pattern"_s}}) {
            if (!given.isEmpty())
                Usage(u"option '%1' belongs to --rip, not to %2"_s.arg(name, mode));
        }
        if (quiet)
            Usage(u"option '--quiet' belongs to --rip, not to %1"_s.arg(mode));
    }
    // Lookup and release belong only to --list and --rip.
    if ((lookup || !release.isEmpty()) && (mode == u"--disc-id"_s || mode == u"--detect-offset"_s))
        Usage(u"option '%1' belongs to --list or --rip, not to %2"_s.arg(
            lookup ? u"--lookup"_s : u"--release"_s, mode));
    if (saveOffset && mode != u"--detect-offset"_s)
        Usage(u"option '--save-offset' belongs to --detect-offset, not to %1"_s.arg(mode));
    line.SaveOffset = saveOffset;
    if (!release.isEmpty() && !lookup)
        Usage(u"option '--release' needs --lookup"_s);
    line.Lookup = lookup;
    line.Release = release;
    if (rip && format.isEmpty())
        Usage(u"--rip needs a format: --mp3, --flac or --wav"_s);
    // A missing format becomes WAV. Only --rip requires one, and the other modes have just refused
    // any format given.
    line.Format = format == u"--mp3"_s    ? TFileFormat::MP3
                  : format == u"--flac"_s ? TFileFormat::FLAC
                                          : TFileFormat::WAV;
    // The list is parsed only to refuse a bad one now, while still parsing. The text itself is
    // what is stored.
    if (!tracks.isEmpty())
        ParseTrackList(tracks);
    line.Tracks = tracks;
    line.OutDir = out;
    if (const QString problem = pattern.isEmpty() ? QString() : NamePatternProblem(pattern);
        !problem.isEmpty())
        Usage(u"--name-pattern '%1': %2"_s.arg(pattern, problem));
    line.NamePattern = pattern;
    line.Drive = drive;
    // OverwriteGiven records that the user chose, so an explicit choice can be told apart from the
    // default value.
    if (!overwrite.isEmpty()) {
        line.OverwriteGiven = true;
        if (overwrite == u"ask"_s)
            line.Overwrite = TOverwrite::Ask;
        else if (overwrite == u"never"_s)
            line.Overwrite = TOverwrite::Never;
        else if (overwrite == u"always"_s)
            line.Overwrite = TOverwrite::Always;
        else
            Usage(u"--overwrite '%1': choose ask, never or always"_s.arg(overwrite));
    }
    line.Quiet = quiet;
    return line;
}

QList<int> ParseTrackList(const QString& text)
{
    // "all" gives an empty list, which stands for every track. A caller cannot tell this apart
    // from a list that happened to be empty, but the checks below make such a list impossible.
    if (text == u"all"_s)
        return {};
    const auto bad = [&] {
        Usage(u"--tracks '%1': give 'all' or track numbers such as 1,3-5"_s.arg(text));
    };
    auto number = [&](const QString& part) {
        bool ok = false;
        const int n = part.toInt(&ok);
        // Plain digits only: no sign, no blanks, nothing a disc cannot number.
        if (!ok || part.isEmpty() ||
            !std::all_of(part.begin(), part.end(),
                         [](QChar c) { return c.isDigit() && c.unicode() < 128; }) ||
            n < 0 || n > 99)
            bad();
        return n;
    };
    QList<int> result;
    for (const QString& item : text.split(u',')) {
        // Only the first dash splits an item. "-3" and "3-" leave an empty side, "1-2-3" leaves
        // "2-3" on the right, and an empty item from "1,,2" is refused too, all through number.
        const qsizetype dash = item.indexOf(u'-');
        if (dash < 0) {
            result << number(item);
            continue;
        }
        const int first = number(item.left(dash));
        const int last = number(item.mid(dash + 1));
        // A falling range such as "5-3" is refused rather than turned around.
        if (last < first)
            bad();
        for (int n = first; n <= last; ++n)
            result << n;
    }
    // Overlaps collapse: "5,3-4,4" gives 3, 4, 5.
    std::sort(result.begin(), result.end());
    result.erase(std::unique(result.begin(), result.end()), result.end());
    return result;
}

QString UsageText()
{
    // This text follows every usage error, so its option list must match what ParseCommandLine
    // accepts.
    return u"Usage: tarvik [--help | --version]\n"
           "       tarvik --list [--lookup [--release N|ID]] [--drive N|PATH]\n"
           "       tarvik --disc-id [--drive N|PATH]\n"
           "       tarvik --detect-offset [--save-offset] [--drive N|PATH]\n"
           "       tarvik --verify [--drive N|PATH] FILE...|FOLDER\n"
           "       tarvik --check-log LOG...\n"
           "       tarvik --rip --mp3|--flac|--wav [--tracks all|LIST] [--out DIR]\n"
           "                    [--drive N|PATH] [--name-pattern P]\n"
           "                    [--overwrite ask|never|always]\n"
           "                    [--lookup [--release N|ID]] [--quiet]\n"
           "Without arguments Tarvik opens its window.\n"_s;
}

QString HelpText()
{
    // The exit statuses listed here must agree with the ones RunCommandLine and the mode functions
    // return.
    return UsageText() +
           u"\n"
           "Rips the audio tracks of a CD, or of a disc image, to WAV files, to MP3 files\n"
           "with an ID3v1 title tag, or to FLAC files, without opening a window.\n"
           "\n"
           "  --list                 list the drives (numbered from 0), then the tracks of the\n"
           "                         chosen drive: number, type, start sector, duration, title\n"
           "  --disc-id              print the disc's identities in the online databases, one\n"
           "                         'name: value' a line: musicbrainz, freedb, accuraterip,\n"
           "                         ctdb-toc, musicbrainz-toc, and the album file's section\n"
           "  --detect-offset        find the drive's read offset from the disc in it, when\n"
           "                         AccurateRip knows the disc: the sectors around sector 450\n"
           "                         of its tracks are compared with the database's, and an\n"
           "                         offset is told only when two tracks agree on it\n"
           "  --save-offset          store the offset found as ReadOffset in tarvik.ini, which\n"
           "                         every rip then corrects by\n"
           "  --rip                  rip the chosen audio tracks\n"
           "  --mp3, --flac, --wav   the format of the files (one of them, once)\n"
           "  --tracks all|LIST      the tracks to rip, e.g. 1,3-5 (default: every audio track)\n"
           "                         0 is audio hidden before track 1, listed when there is some\n"
           "  --out DIR              the output folder (default: the one set in the options)\n"
           "  --name-pattern P       how the files are named in the output folder (default:\n"
           "                         the one set in the options, else %t): %t the title,\n"
           "                         %n the track number in two digits, %a the artist, %A the\n"
           "                         album, %% a percent sign; a / makes a folder, e.g.\n"
           "                         '%a/%A/%n %t'. An empty artist or album reads Unknown\n"
           "                         Artist or Unknown Album\n"
           "  --drive N|PATH         a drive number from --list, or the path of a disc image\n"
           "                         (.cue, .toc, .nrg) or device (default: 0)\n"
           "  --overwrite ask|never|always\n"
           "                         what to do with a file that already exists (default: ask\n"
           "                         on a terminal, never otherwise)\n"
           "  --quiet                no progress, only errors and warnings\n"
           "  --lookup               ask MusicBrainz, then GnuDB, for the titles of the tracks\n"
           "                         the album file holds none for; the releases found are\n"
           "                         listed, and an MP3 is tagged with the artist, album and\n"
           "                         year too. Releases whose titles differ are never taken\n"
           "                         without --release. With --rip, each track made is also\n"
           "                         checked against AccurateRip and the CUETools database\n"
           "  --release N|ID         the release to take: its number in the list, or its\n"
           "                         MusicBrainz release id\n"
           "  --verify FILE...|FOLDER\n"
           "                         check WAV or FLAC files ripped from the disc in the drive\n"
           "                         (each matched to a track by its length) against\n"
           "                         AccurateRip and the CUETools database, reading only the\n"
           "                         disc's table of contents; a folder means its .wav and\n"
           "                         .flac files\n"
           "  --check-log LOG...     say whether each rip log is as it was written\n"
           "  --help                 show this text\n"
           "  --version              show the version\n"
           "\n"
           "Titles come from the album information saved in the window, else (with --lookup)\n"
           "from the release taken, else from the disc's CD-Text, else Track01, Track02, ...\n"
           "A title not saved in the album file names its file with \"/\" as \" - \" and\n"
           "without control characters; the tag keeps it as it is. The MP3 settings and the FLAC\n"
           "compression level are those of the options;\n"
           "the servers asked are those of the [Lookup] section of tarvik.ini.\n"
           "\n"
           "Every rip writes a log beside its files (the album's title, or the disc's\n"
           "section, with .log): the settings, the table of contents, the disc's identities,\n"
           "each track's checksums and verdicts, and a checksum of the log itself.\n"
           "\n"
           "Exit status: 0 every chosen track was ripped (or, for --verify, checked) and none\n"
           "contradicts the databases; 1 a track failed or was not replaced, the disc cannot\n"
           "be used, a file could not be checked, or a log was changed; 2 usage error; 3\n"
           "every track was ripped, but one is not accurate: the online databases hold other\n"
           "checksums for it; 130 stopped by Ctrl-C.\n"
           "With --detect-offset: 0 the offset was found (and stored with --save-offset); 1 the\n"
           "disc, AccurateRip or tarvik.ini could not be used; 4 the disc does not tell the\n"
           "offset (not in AccurateRip, tracks too short, no two tracks agree).\n"_s;
}
