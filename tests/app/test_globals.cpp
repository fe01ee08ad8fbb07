/*
 * Tests the program-wide settings file and the album-titles file: where they live, what a first
 * start writes, how each value is parsed, what a bad value falls back to and how it is reported,
 * and that a save keeps keys and sections it does not own. The GlobalsTest fixture deletes the
 * configuration folder, or a file standing in its place, and resets the in-memory settings before
 * each case, so every test begins as a first start. The failure cases use a file blocking the
 * folder, a full small file system and a child killed in the middle of a save, and check that the
 * files keep their bytes. AlbumInfoTest adds the reading and writing of a disc's artist, album,
 * year, genre and track titles by disc ID.
 */
#include "app/globals.h"

#include "base/Exception.h"
#include "platform/profile/Profile.h"
#include "support/SmallDisk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Yields an empty array for a file that cannot be opened, so a missing file compares equal to an
// empty one.
QByteArray ReadBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Truncates the file, then asserts that the whole array was written; a failed assertion returns
// from this helper only, and the calling test goes on.
void WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// The music location in native separators, the value the default output folder is compared with.
QString MusicFolder()
{
    return QDir::toNativeSeparators(
        QStandardPaths::writableLocation(QStandardPaths::MusicLocation));
}

class GlobalsTest : public ::testing::Test
{
protected:
    // Some cases leave a plain file where the configuration folder goes, so a file is removed as
    // well as a folder before the defaults are set.
    void SetUp() override
    {
        const QString config = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
        QFileInfo info(config);
        if (info.isFile())
            QFile::remove(config);
        QDir(config).removeRecursively();
        // Resets the global settings, so no case sees values that another case left in memory.
        SetDefaultSettings();
    }
};

TEST(SettingsPath, FollowsTheProgramPath)
{
    // The extension is replaced by .ini, or .ini is added when there is none, and the whole path
    // is lower-cased.
    EXPECT_EQ(SettingsPathFor(u"D:\\Apps\\Ripper.EXE"_s), u"d:\\apps\\ripper.ini"_s);
    EXPECT_EQ(SettingsPathFor(u"D:\\Apps\\Ripper"_s), u"d:\\apps\\ripper.ini"_s);
    // A dot in a folder's name is no extension; only the final name's extension counts.
    EXPECT_EQ(SettingsPathFor(u"C:\\My.Tools\\Rip"_s), u"c:\\my.tools\\rip.ini"_s);
    // Only the last extension goes, so rip.old.exe becomes rip.old.ini.
    EXPECT_EQ(SettingsPathFor(u"C:\\Tools\\rip.old.exe"_s), u"c:\\tools\\rip.old.ini"_s);
    // A drive-relative path keeps its drive prefix.
    EXPECT_EQ(SettingsPathFor(u"E:Rip.exe"_s), u"e:rip.ini"_s);
    EXPECT_EQ(SettingsPathFor(u"/opt/Tarvik/bin/Tarvik"_s), u"/opt/tarvik/bin/tarvik.ini"_s);
    // Only the ASCII letters are lower-cased.
    EXPECT_EQ(SettingsPathFor(u"C:\\\u00c9t\u00c9\\R.EXE"_s), u"c:\\\u00c9t\u00c9\\r.ini"_s);
}

TEST(TwoDigitsTest, FillsToTwoAndNeverCuts)
{
    // Below ten a leading zero is added; from 100 on, the digits are kept whole.
    EXPECT_EQ(TwoDigits(0), u"00"_s);
    EXPECT_EQ(TwoDigits(7), u"07"_s);
    EXPECT_EQ(TwoDigits(42), u"42"_s);
    EXPECT_EQ(TwoDigits(100), u"100"_s);
    EXPECT_EQ(TwoDigits(65535), u"65535"_s);
}

TEST_F(GlobalsTest, DefaultsAndFileLocations)
{
    EXPECT_TRUE(Settings.ConfirmReplace);
    EXPECT_EQ(Settings.OutDir, MusicFolder());
    EXPECT_TRUE(Settings.OpenWhenDone);
    // A set flag is held as -1 in memory, although the first-start file below writes it as 1.
    EXPECT_EQ(Settings.EnableVBR, -1);
    EXPECT_EQ(Settings.WriteVBRHeader, -1);
    EXPECT_EQ(Settings.CRC, -1);
    EXPECT_EQ(Settings.CopyRight, 0);
    // XDG_CONFIG_HOME decides the folder, and both files sit in its tarvik subfolder.
    const QString config = QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).filePath(u"tarvik"_s);
    EXPECT_EQ(SettingsFileName(), config + u"/tarvik.ini"_s);
    EXPECT_EQ(AlbumInfoFileName(), config + u"/cdplayer.ini"_s);
    // The folder exists again, although SetUp removed it.
    EXPECT_TRUE(QFileInfo(config).isDir());
}

TEST_F(GlobalsTest, FirstStartWritesTheDefaults)
{
    // ConfirmReplace is not a key of the file, so the second load below leaves this false.
    Settings.ConfirmReplace = false;
    // With no file, false is returned and the defaults are written in the exact bytes below, with
    // the sections System, MP3, FLAC and Lookup in that order.
    EXPECT_FALSE(LoadSettings());
    EXPECT_EQ(ReadBytes(SettingsFileName()),
              "[System]\nOutDir=" + MusicFolder().toUtf8() +
                  "\nOpenWhenDone=1\nNamePattern=%t\nReplayGain=1\n\n[MP3]\nSampleRates="
                  "44100\nBitRates=128\n"
                  "MaxBitRates=320\nMode=0\nQuality=0\nEnableVBR=1\nWriteVBRHeader=1\n"
                  "VBRQuality=5\nCopyRight=0\nOriginal=0\nCRC=1\nbPrivate=0\n\n[FLAC]\n"
                  "CompressionLevel=5\n\n[Lookup]\n"
                  "Enabled=1\nMusicBrainz=https://musicbrainz.org\nGnuDB=https://gnudb.gnudb.org\n"
                  "Contact=\nAccurateRip=http://www.accuraterip.com\nCTDB=http://db.cuetools.net\n"
                  "Verify=1\nCover=1\nCoverArt=https://coverartarchive.org\n");
    // The file now exists, so the load succeeds.
    EXPECT_TRUE(LoadSettings());
    EXPECT_FALSE(Settings.ConfirmReplace);
    // EnableVBR=1 from the file comes back as -1.
    EXPECT_EQ(Settings.EnableVBR, -1);
    EXPECT_EQ(Settings.WriteVBRHeader, -1);
}

TEST_F(GlobalsTest, MissingKeysTakeTheirOwnValues)
{
    // OutDir is present with an empty value, and the MP3 section has no keys.
    WriteBytes(SettingsFileName(), "[System]\nOutDir=\n[MP3]\n");
    // Both are set to values unlike their missing-key values, so the load must overwrite them.
    Settings.SampleRates = 1;
    Settings.OpenWhenDone = false;
    ASSERT_TRUE(LoadSettings());
    EXPECT_EQ(Settings.OutDir, QString()); // present but empty: no fallback
    EXPECT_TRUE(Settings.OpenWhenDone);
    EXPECT_EQ(Settings.SampleRates, 44100);
    EXPECT_EQ(Settings.BitRates, 128);
    EXPECT_EQ(Settings.MaxBitRates, 320);
    EXPECT_EQ(Settings.Mode, 0);
    EXPECT_EQ(Settings.Quality, 0);
    EXPECT_EQ(Settings.VBRQuality, 5);
    // Each key has its own missing-key value, which is not always the first-start default:
    // EnableVBR and WriteVBRHeader fall to 0 here although SetDefaultSettings gives -1, while CRC
    // falls to -1.
    EXPECT_EQ(Settings.EnableVBR, 0);
    EXPECT_EQ(Settings.WriteVBRHeader, 0);
    EXPECT_EQ(Settings.CRC, -1);
    EXPECT_EQ(Settings.CopyRight, 0);
    EXPECT_EQ(Settings.Original, 0);
    EXPECT_EQ(Settings.bPrivate, 0);

    // This file has none of the known sections, so a missing OutDir takes the music folder, unlike
    // the empty value above.
    WriteBytes(SettingsFileName(), "; nothing of ours\n");
    Settings.OutDir = u"x"_s;
    ASSERT_TRUE(LoadSettings());
    EXPECT_EQ(Settings.OutDir, MusicFolder());
}

TEST_F(GlobalsTest, ValueSyntax)
{
    struct TCase
    {
        const char* Text;
        int32_t Expected; // the missing-key value of "Mode" is 0, of "BitRates" 128
    };
    // Accepted are leading spaces, a + or - sign, hex after 0x, 0X or $ (negatives too), hex that
    // wraps at 32 bits ($FFFFFFFF gives -1), and one pair of quotes around the text. Refused, and
    // so giving 128, are decimals outside int32, hex over 32 bits, a prefix or sign with no
    // digits, inner or trailing junk, exponents and non-ASCII digits.
    const TCase cases[] = {
        {"11025", 11025},
        {"  42", 42},
        {"+7", 7},
        {"-5", -5},
        {"0x7", 7},
        {"0X1f", 31},
        {"$A", 10},
        {"-$10", -16},
        {"$FFFFFFFF", -1},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"2147483648", 128},
        {"99999999999999999999", 128},
        {"$100000000", 128},
        {"-0x", 128},
        {"0x", 128},
        {"$", 128},
        {"-", 128},
        {"", 128},
        {"12abc", 128},
        {"1 2", 128},
        {"0x1g", 128},
        {"\"64\"", 64},
        {"' 64'", 64},
        {"1e3", 128},
        {"\xd9\xa3", 128}, // an Arabic-Indic digit is not a digit here
    };
    for (const TCase& c : cases) {
        WriteBytes(SettingsFileName(), QByteArray("[MP3]\nBitRates=") + c.Text + "\n");
        // Zeroed before each load, so a value the load leaves untouched shows as 0 rather than
        // passing as the fallback 128.
        Settings.BitRates = 0;
        ASSERT_TRUE(LoadSettings());
        EXPECT_EQ(Settings.BitRates, c.Expected) << c.Text;
    }
}

// A typo in a value is told, once a run, with the key, the value and what is used instead; a key
// left empty is not.
TEST_F(GlobalsTest, ValuesTheirKeysDoNotTakeAreToldOnce)
{
    // ReadOffset comes first in the file. Mode= is empty and so is not told, and the escape byte
    // in CRC's value is shown as ? in the message.
    WriteBytes(SettingsFileName(),
               "[System]\nReadOffset=6 samples\nOpenWhenDone=yes\nNamePattern=%q\n"
               "[MP3]\nBitRates=6;\nMode=\nCRC=on\x1b[2J\n[FLAC]\nCompressionLevel=12\n");
    testing::internal::CaptureStderr();
    ASSERT_TRUE(LoadSettings());
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Settings.ReadOffset, 0);
    EXPECT_EQ(Settings.BitRates, 128);
    EXPECT_EQ(Settings.NamePattern, u"%t"_s);
    EXPECT_EQ(Settings.FlacLevel, 5);
    // The problems come in the order the settings are read, not in the file's order: ReadOffset is
    // first in the file but fourth here.
    const QStringList expected = {
        u"OpenWhenDone=yes in tarvik.ini is not a whole number; 1 is used instead"_s,
        u"BitRates=6; in tarvik.ini is not a whole number; 128 is used instead"_s,
        u"CRC=on?[2J in tarvik.ini is not a whole number; 1 is used instead"_s,
        u"ReadOffset=6 samples in tarvik.ini is not a whole number; 0 is used instead"_s,
        u"NamePattern=%q in tarvik.ini cannot name files: %q is not a field: the fields are %n, "
        "%t, %a, %A and %%; %t is used instead"_s,
        u"CompressionLevel=12 in tarvik.ini is not between 0 and 8; 5 is used instead"_s,
    };
    EXPECT_EQ(SettingsProblems(), expected);
    // Each problem also goes to standard error, after the program's name and "warning:".
    for (const QString& problem : expected)
        EXPECT_NE(told.find("tarvik: warning: " + problem.toStdString() + "\n"), std::string::npos)
            << told;

    // Loading the same file again prints nothing, yet the problems stay listed.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(LoadSettings());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(SettingsProblems(), expected);
    // A file with only good values empties the list.
    WriteBytes(SettingsFileName(), "[System]\nReadOffset=6\n");
    ASSERT_TRUE(LoadSettings());
    EXPECT_EQ(SettingsProblems(), QStringList());
}

// The online databases' section: a mirror's address is taken, a bad one is told and kept (never
// swapped for the service the user meant to avoid), and a save leaves keys it does not know.
TEST_F(GlobalsTest, LookupSectionIsReadCheckedAndSavedBesideUnknownKeys)
{
    // GnuDB has no scheme, Mirror is a key the program does not know, and AccurateRip and CTDB are
    // missing.
    WriteBytes(SettingsFileName(), "[Lookup]\nEnabled=0\nMusicBrainz=http://127.0.0.1:8080/\n"
                                   "GnuDB=gnudb.example\nContact=me@example.org\nVerify=0\n"
                                   "Mirror=keep me\n");
    testing::internal::CaptureStderr();
    ASSERT_TRUE(LoadSettings());
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(LookupSettings.Enabled);
    EXPECT_FALSE(LookupSettings.Verify);
    EXPECT_EQ(LookupSettings.MusicBrainz, u"http://127.0.0.1:8080/"_s);
    EXPECT_EQ(LookupSettings.GnuDB, u"gnudb.example"_s);
    EXPECT_EQ(LookupSettings.Contact, u"me@example.org"_s);
    // Missing database keys take their defaults.
    EXPECT_EQ(LookupSettings.AccurateRip, u"http://www.accuraterip.com"_s);
    EXPECT_EQ(LookupSettings.CTDB, u"http://db.cuetools.net"_s);
    EXPECT_EQ(SettingsProblems(),
              QStringList{u"GnuDB=gnudb.example in tarvik.ini is not a server address: it does "
                          "not begin with http:// or https://; no lookup can reach it"_s});
    // Refused here are an empty address, another scheme, a scheme with no host, a query and a
    // space in the host.
    for (const char* bad : {"", "ftp://host", "http://", "http://host/?q=1", "https://a b"})
        EXPECT_FALSE(ServerAddressProblem(QString::fromLatin1(bad)).isEmpty()) << bad;

    LookupSettings.Enabled = true;
    // The changed flag is written, while the bad address is saved back unchanged.
    SaveSettings();
    const QByteArray saved = ReadBytes(SettingsFileName());
    EXPECT_TRUE(saved.contains("Enabled=1\n")) << saved.constData();
    EXPECT_TRUE(saved.contains("Mirror=keep me\n")) << saved.constData();
    EXPECT_TRUE(saved.contains("GnuDB=gnudb.example\n")) << saved.constData();
}

TEST_F(GlobalsTest, BooleansReadAnyNonZeroAndWriteOneOrZero)
{
    WriteBytes(SettingsFileName(), "[System]\nOpenWhenDone=yes\n[MP3]\nCRC=2\nCopyRight=-1\n"
                                   "Original=true\nEnableVBR=0x10\nbPrivate=0\n");
    ASSERT_TRUE(LoadSettings());
    EXPECT_TRUE(Settings.OpenWhenDone); // not an integer: the missing-key value
    // Any non-zero whole number, whether 2, -1 or 0x10, loads as -1.
    EXPECT_EQ(Settings.CRC, -1);
    EXPECT_EQ(Settings.CopyRight, -1);
    // true is not a whole number, so Original takes its missing-key value, 0.
    EXPECT_EQ(Settings.Original, 0);
    EXPECT_EQ(Settings.EnableVBR, -1);
    EXPECT_EQ(Settings.bPrivate, 0);
    Settings.OpenWhenDone = false;
    // Mode is not a flag, so a negative value is written as it is.
    Settings.Mode = -3;
    SaveSettings();
    const QString file = SettingsFileName();
    // A key absent from the file reads as ?.
    auto get = [&](const char* section, const char* key) {
        return profile::GetPrivateProfileString(QString::fromLatin1(section),
                                                QString::fromLatin1(key), u"?"_s, 100, file);
    };
    // A flag held as -1 is written as 1, and a cleared flag as 0.
    EXPECT_EQ(get("MP3", "CRC"), u"1"_s);
    EXPECT_EQ(get("MP3", "CopyRight"), u"1"_s);
    EXPECT_EQ(get("MP3", "EnableVBR"), u"1"_s);
    EXPECT_EQ(get("MP3", "Mode"), u"-3"_s);
    EXPECT_EQ(get("System", "OpenWhenDone"), u"0"_s);
}

TEST_F(GlobalsTest, SaveKeepsForeignKeysAndRoundTrips)
{
    // Lower-case section and key names, spaces around the =, a comment and a foreign section.
    WriteBytes(SettingsFileName(),
               "; my settings\n[system]\ntheme=dark\noutdir = old\n[Plugins]\na=1\n");
    // Leading and trailing spaces, a non-ASCII letter and quotes, for a value that is written
    // inside quotes.
    Settings.OutDir = u"  /home/me/M\u00fcsic \"live\" "_s;
    Settings.SampleRates = 11025;
    Settings.EnableVBR = 0;
    SaveSettings();
    const QByteArray bytes = ReadBytes(SettingsFileName());
    // The existing key is rewritten in place, keeping its case and the spaces around its =, and
    // its value now begins with a quote.
    EXPECT_TRUE(bytes.startsWith("; my settings\n[system]\ntheme=dark\noutdir = \""));
    EXPECT_TRUE(bytes.contains("\n[Plugins]\na=1\n"));
    // Defaults come first, so what follows can only come from the file.
    SetDefaultSettings();
    ASSERT_TRUE(LoadSettings());
    EXPECT_EQ(Settings.OutDir, u"  /home/me/M\u00fcsic \"live\" "_s);
    EXPECT_EQ(Settings.SampleRates, 11025);
    EXPECT_EQ(Settings.EnableVBR, 0);
    EXPECT_EQ(Settings.WriteVBRHeader, -1);
}

TEST_F(GlobalsTest, UnwritableSettingsRaise)
{
    // A file where the configuration folder should be: nothing can be written there.
    const QString config = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    // A file at the folder's path makes every write under it fail with "Not a directory".
    WriteBytes(config, "not a folder");
    // The message names the file and the system's reason.
    const QString expected = u"Unable to write to "_s + config + u"/tarvik.ini: Not a directory"_s;
    try {
        SaveSettings();
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), expected);
        // what() gives the same message in UTF-8.
        EXPECT_STREQ(e.what(), expected.toUtf8().constData());
    }
    // Loading throws too: with no settings file it writes the defaults as a first start does, and
    // that write fails the same way.
    EXPECT_THROW(LoadSettings(), Exception);
    // The blocking file is left as it was.
    EXPECT_EQ(ReadBytes(config), QByteArray("not a folder"));
}

// A full disk under the configuration folder: saving the settings or a disc's titles says why
// and keeps every byte of the files as they were.
TEST_F(GlobalsTest, FullDiskKeepsTheSettingsAndTheTitles)
{
    const QString config = ConfigFolder();
    // A small file system is mounted over the configuration folder.
    const TSmallDisk disk(config);
    if (!disk.Mounted())
        GTEST_SKIP() << "no small file system can be mounted here (" << disk.Failure().toStdString()
                     << "); the full-disk case needs root";
    // A save and a titles write are made while there is room; their bytes are the ones checked at
    // the end.
    Settings.BitRates = 192;
    SaveSettings();
    const QStringList titles = {u"Intro"_s, u"Outro"_s};
    ASSERT_TRUE(WriteAlbumInfo(u"d"_s, u"Artist"_s, u"Album"_s, {}, {}, &titles));
    const QByteArray settings = ReadBytes(SettingsFileName());
    const QByteArray albums = ReadBytes(AlbumInfoFileName());
    // Fills what is left of the file system.
    ASSERT_TRUE(disk.Fill());

    Settings.BitRates = 256;
    const QString full = u"No space left on device"_s;
    try {
        SaveSettings();
        ADD_FAILURE() << "saving the settings on a full disk did not fail";
    } catch (const Exception& e) {
        // The message ends with the system's reason for a full device.
        EXPECT_EQ(e.Message(), u"Unable to write to "_s + SettingsFileName() + u": "_s + full);
    }
    QString failure;
    const QStringList renamed = {u"First"_s, u"Last"_s};
    // Writing album titles reports the failure through a false result and the failure text, not
    // through an exception.
    EXPECT_FALSE(WriteAlbumInfo(u"d"_s, u"Artist"_s, u"Album"_s, {}, {}, &renamed, &failure));
    EXPECT_EQ(failure, u"Unable to write to "_s + AlbumInfoFileName() + u": "_s + full);

    EXPECT_EQ(ReadBytes(SettingsFileName()), settings);
    EXPECT_EQ(ReadBytes(AlbumInfoFileName()), albums);
    // Nothing half-written is left beside them.
    EXPECT_EQ(QDir(config).entryList(QDir::Files | QDir::Hidden),
              QStringList({u"cdplayer.ini"_s, u"filler"_s, u"tarvik.ini"_s}));
}

TEST_F(GlobalsTest, HostileSettingsFilesLoad)
{
    // Zeroes both values first, so 128 and 5 prove that each key was taken as missing.
    const auto loadsAsMissing = [&](const QByteArray& bytes) {
        WriteBytes(SettingsFileName(), bytes);
        Settings.BitRates = 0;
        Settings.VBRQuality = 0;
        ASSERT_TRUE(LoadSettings());
        EXPECT_EQ(Settings.BitRates, 128);
        EXPECT_EQ(Settings.VBRQuality, 5);
    };
    // A fixed seed gives the same noise on each run.
    QRandomGenerator random(4);
    QByteArray noise(1 << 16, '\0');
    // The range is counted in 32-bit words, so a quarter of the byte size fills every byte.
    random.fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
    // Any [MP3] the noise happens to hold is renamed, so the section stays absent.
    noise.replace("[MP3]", "[MP4]");
    loadsAsMissing(noise);
    // A run of 100000 digits overflows and -0x has no digits, so both fall back.
    loadsAsMissing("[MP3]\nBitRates=" + QByteArray(100000, '9') + "\nVBRQuality=-0x\n");

    // Ten megabytes of other sections before ours: still read, and nothing of it is lost.
    QByteArray big;
    // Each section is about a thousand bytes, so roughly ten thousand sections come before [MP3].
    for (int i = 0; big.size() < 10 * 1024 * 1024; ++i)
        big += "[S" + QByteArray::number(i) + "]\nkey=" + QByteArray(1000, 'v') + "\n";
    WriteBytes(SettingsFileName(), big + "[MP3]\nBitRates=96\n");
    ASSERT_TRUE(LoadSettings());
    EXPECT_EQ(Settings.BitRates, 96);
    SaveSettings();
    // The save keeps every byte of the sections before ours.
    EXPECT_TRUE(ReadBytes(SettingsFileName()).startsWith(big));

    // A long text keeps the first 2047 characters.
    WriteBytes(SettingsFileName(), "[System]\nOutDir=" + QByteArray(100000, 'd') + "\n");
    ASSERT_TRUE(LoadSettings());
    EXPECT_EQ(Settings.OutDir, QString(2047, u'd'));
}

TEST_F(GlobalsTest, InterruptedSavesLeaveALoadableFile)
{
    // There is no file yet, so this first load writes the defaults, the third state the loop
    // accepts.
    ASSERT_FALSE(LoadSettings());
    QRandomGenerator random(7);
    int saved = 0;
    for (int round = 0; round < 25; ++round) {
        int ready[2];
        // The child writes one byte into this pipe after its first complete save.
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            // Saves two different records as fast as it can until it is killed, and says when
            // the first one is whole, so a slow machine still kills it in the middle of a later
            // save rather than before any.
            close(ready[0]);
            for (int32_t i = 0;; ++i) {
                // Even rounds save the first record and odd rounds the second; OutDir grows to as
                // much as 3000 characters of a or b, so the saves differ in size.
                Settings.SampleRates = (i % 2 == 0) ? 22050 : 48000;
                Settings.BitRates = (i % 2 == 0) ? 64 : 256;
                Settings.OutDir = QString(1 + i % 3000, QChar(u'a' + i % 2));
                try {
                    SaveSettings();
                } catch (...) {
                    // _exit leaves at once, running no test code or static destructors in the
                    // child.
                    _exit(1);
                }
                if (i == 0 && write(ready[1], "s", 1) != 1)
                    _exit(1);
            }
        }
        // The parent keeps only the read end and waits up to 30 seconds for the child's byte.
        close(ready[1]);
        pollfd saving{ready[0], POLLIN, 0};
        poll(&saving, 1, 30000);
        close(ready[0]);
        // The kill comes at a random moment up to 20 ms later.
        usleep(random.bounded(20000));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        // The child stops only when killed, so a normal exit means a save threw.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child failed";
        // Defaults come before the load, so every value checked comes from the file.
        SetDefaultSettings();
        ASSERT_TRUE(LoadSettings());
        // Either record, whole, or the first start's defaults.
        const bool first = Settings.SampleRates == 22050 && Settings.BitRates == 64;
        const bool second = Settings.SampleRates == 48000 && Settings.BitRates == 256;
        const bool initial = Settings.SampleRates == 44100 && Settings.BitRates == 128;
        EXPECT_TRUE(first || second || initial) << Settings.SampleRates << " " << Settings.BitRates;
        saved += first || second;
        if (first || second) {
            // A whole record has an OutDir of its own letter only: a for the first record, b for
            // the second.
            EXPECT_EQ(Settings.OutDir.count(first ? u'a' : u'b'), Settings.OutDir.size());
        }
        // The child never changes CRC, so every state of the file loads it as -1.
        EXPECT_EQ(Settings.CRC, -1);
    }
    // At least one round must have caught a finished record, or the kills proved nothing.
    EXPECT_GT(saved, 0) << "no save ever completed before the kill";
}

class AlbumInfoTest : public GlobalsTest
{
protected:
    // The fields start with caller texts and a stale track, so a read that leaves a field
    // untouched shows it.
    struct TAlbum
    {
        QString Artist = u"caller artist"_s;
        QString Title = u"caller title"_s;
        QString Year = u"caller year"_s;
        QString Genre = u"caller genre"_s;
        QStringList Tracks = {u"stale"_s};
        bool Result = false;
    };

    TAlbum Read(const QString& id) const
    {
        TAlbum a;
        a.Result = ReadAlbumInfo(id, a.Artist, a.Title, a.Year, a.Genre, a.Tracks);
        return a;
    }

    static QStringList Titles(int n, const QString& prefix = u"Track "_s)
    {
        QStringList titles;
        for (int i = 0; i < n; ++i)
            titles.append(prefix + QString::number(i + 1));
        return titles;
    }
};

TEST_F(AlbumInfoTest, SavedDiscReadsBack)
{
    const QStringList titles = Titles(10);
    // Empty album fields are still written as keys, followed by the titles under keys 0 to n-1.
    ASSERT_TRUE(WriteAlbumInfo(u"7a0b2c0a"_s, {}, {}, {}, {}, &titles));
    EXPECT_EQ(ReadBytes(AlbumInfoFileName()),
              "[7a0b2c0a]\nartist=\nalbum=\nyear=\ngenre=\n0=Track 1\n1=Track 2\n2=Track 3\n"
              "3=Track 4\n4=Track 5\n5=Track 6\n6=Track 7\n7=Track 8\n8=Track 9\n9=Track 10\n");
    // The disc ID finds its section whatever the case of its letters.
    const TAlbum a = Read(u"7A0B2C0A"_s);
    EXPECT_TRUE(a.Result);
    EXPECT_EQ(a.Tracks, titles);
    // An empty artist, album and genre read back as placeholders, while an empty year stays empty.
    EXPECT_EQ(a.Artist, u"No Artist"_s);
    EXPECT_EQ(a.Title, u"No Title"_s);
    EXPECT_EQ(a.Genre, u"Other"_s);
    EXPECT_EQ(a.Year, QString());
}

TEST_F(AlbumInfoTest, ReadsEveryTrackKeyAndCountsEveryKeyWithAValue)
{
    // A title left empty hides none after it.
    QStringList titles = Titles(10);
    titles[4].clear();
    ASSERT_TRUE(WriteAlbumInfo(u"d1"_s, {}, {}, {}, {}, &titles));
    EXPECT_EQ(Read(u"d1"_s).Tracks, titles);
    // Track keys 0 to 98 are read, and the list runs up to the highest one; 99 is no track key, so
    // its value is not read.
    WriteBytes(AlbumInfoFileName(), "[d1]\n0=Alpha\n1=\n2=Gamma\n3=\n98=last\n99=none\n");
    QStringList reach(99, QString());
    reach[0] = u"Alpha"_s;
    reach[2] = u"Gamma"_s;
    reach[98] = u"last"_s;
    EXPECT_EQ(Read(u"d1"_s).Tracks, reach);

    // Other keys with values count as well; "01" is not a track key; repeats count once.
    WriteBytes(AlbumInfoFileName(), "[d2]\n0=A\n1=B\nTitle=The Album\nartist=  \nfoo=bar\n"
                                    "01=x\nFOO=again\n[d3]\n");
    // Five keys carry a value here: 0, 1, Title, foo and 01. FOO repeats foo and the artist is
    // only blanks, so the list has five entries, though only two are track keys.
    const TAlbum a = Read(u"d2"_s);
    EXPECT_EQ(a.Tracks, QStringList({u"A"_s, u"B"_s, QString(), QString(), QString()}));
    // A Title key, in any case, gives the album title.
    EXPECT_EQ(a.Title, u"The Album"_s);
    EXPECT_EQ(a.Artist, u"No Artist"_s);
}

TEST_F(AlbumInfoTest, MissingSectionKeepsTheCallersTexts)
{
    // Whether the section is missing or holds only a comment, the read succeeds, empties the
    // tracks and keeps the caller's texts.
    for (const char* id : {"none", "d3"}) {
        WriteBytes(AlbumInfoFileName(), "[d3]\n; only a comment\n");
        const TAlbum a = Read(QString::fromLatin1(id));
        EXPECT_TRUE(a.Result);
        EXPECT_TRUE(a.Tracks.isEmpty());
        EXPECT_EQ(a.Artist, u"caller artist"_s);
        EXPECT_EQ(a.Title, u"caller title"_s);
        EXPECT_EQ(a.Year, u"caller year"_s);
        EXPECT_EQ(a.Genre, u"caller genre"_s);
    }
    // With no file at all, blank texts become placeholders even when they are only whitespace, a
    // year that is not blank stays, and the tracks are emptied.
    QFile::remove(AlbumInfoFileName());
    QString artist = u" "_s, title, year = u"1999"_s, genre = u"\t"_s;
    QStringList tracks{u"x"_s};
    EXPECT_TRUE(ReadAlbumInfo(u"x"_s, artist, title, year, genre, tracks));
    EXPECT_EQ(artist, u"No Artist"_s);
    EXPECT_EQ(title, u"No Title"_s);
    EXPECT_EQ(genre, u"Other"_s);
    EXPECT_EQ(year, u"1999"_s);
    EXPECT_TRUE(tracks.isEmpty());
}

TEST_F(AlbumInfoTest, AlbumIsWrittenAsAlbumAndReadFromTitle)
{
    ASSERT_TRUE(WriteAlbumInfo(u"d"_s, u"Band"_s, u"Record"_s, u"1984"_s, u"Rock"_s));
    // A title key is added by hand after the saved keys.
    WriteBytes(AlbumInfoFileName(), ReadBytes(AlbumInfoFileName()) + "title=Old Name\n");
    ASSERT_TRUE(WriteAlbumInfo(u"d"_s, u"Band"_s, u"New Record"_s, u"1984"_s, u"Rock"_s));
    const TAlbum a = Read(u"d"_s);
    EXPECT_EQ(a.Title, u"Old Name"_s); // never changed by a save
    EXPECT_EQ(a.Artist, u"Band"_s);
    EXPECT_EQ(a.Year, u"1984"_s);
    EXPECT_EQ(a.Genre, u"Rock"_s);
    // artist, album, year, genre, title: five entries, none of them a track.
    EXPECT_EQ(a.Tracks, QStringList(5, QString()));
}

TEST_F(AlbumInfoTest, FewerRowsLeaveHigherTracks)
{
    const QStringList twelve = Titles(12, u"Old "_s);
    const QStringList three = Titles(3, u"New "_s);
    ASSERT_TRUE(WriteAlbumInfo(u"d"_s, {}, {}, {}, {}, &twelve));
    // The three rows overwrite keys 0 to 2 only; keys 3 to 11 stay from the first save.
    ASSERT_TRUE(WriteAlbumInfo(u"d"_s, {}, {}, {}, {}, &three));
    EXPECT_EQ(
        Read(u"d"_s).Tracks,
        QStringList({u"New 1"_s, u"New 2"_s, u"New 3"_s, u"Old 4"_s, u"Old 5"_s, u"Old 6"_s,
                     u"Old 7"_s, u"Old 8"_s, u"Old 9"_s, u"Old 10"_s, u"Old 11"_s, u"Old 12"_s}));
}

TEST_F(AlbumInfoTest, TitlesOfEveryShapeSurvive)
{
    const QStringList titles = {u"\"Heroes\""_s,
                                u"  Intro  "_s,
                                u"a=b; [c]"_s,
                                u"Line\nbreak"_s,
                                u"Caf\u00e9 \u6771\u4eac"_s,
                                u"; starts like a comment"_s};
    ASSERT_TRUE(WriteAlbumInfo(u"d"_s, {}, {}, {}, {}, &titles));
    // Saving another section must not disturb this one.
    ASSERT_TRUE(WriteAlbumInfo(u"other"_s, u"x"_s, {}, {}, {}));
    QStringList expected = titles;
    // A line break inside a title comes back as a space.
    expected[3] = u"Line break"_s;
    EXPECT_EQ(Read(u"d"_s).Tracks, expected);
}

TEST_F(AlbumInfoTest, UnwritableFileSaysWhy)
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    WriteBytes(config, "not a folder");
    const QStringList titles = Titles(2);
    QString failure;
    // The write fails through its result and its failure text.
    EXPECT_FALSE(WriteAlbumInfo(u"d"_s, {}, {}, {}, {}, &titles, &failure));
    EXPECT_EQ(failure, u"Unable to write to "_s + config + u"/cdplayer.ini: Not a directory"_s);
    // Reading still succeeds with no readable file.
    EXPECT_TRUE(Read(u"d"_s).Result);
}

// Album files as other programs and editors leave them: a save of the titles read from them
// writes back what was read and loses nothing else.
TEST_F(AlbumInfoTest, HostileFilesSurviveAReadThenSave)
{
    // Encodes as UTF-16 little-endian after a byte order mark; a character above the Basic
    // Multilingual Plane is two QChar units, and each one is written.
    const auto utf16 = [](const QString& text) {
        QByteArray bytes = "\xFF\xFE";
        for (const QChar c : text)
            bytes.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
        return bytes;
    };
    // Single non-ASCII bytes with CRLF endings, UTF-16 holding a surrogate pair, a broken section
    // header, a Title key with a quoted, padded artist and a 5000-character year, and a duplicated
    // key beside a second section.
    const QList<QByteArray> files = {
        "[d]\r\nartist=Caf\x92 Band\r\nalbum=\x93Live\x94\r\n0=It\x92s\r\n1=\r\n2=Gamma\r\n",
        utf16(u"[d]\r\nartist=\u6771\u4eac\r\nyear=1999\r\n0=A\r\n1=B\r\n2=\U0001F600\r\n"_s),
        "[d]\n[broken\ngenre=Jazz\n0=A\n1=B\n2=C\n",
        "[d]\nTitle=Theirs\nARTIST=\"  padded  \"\nyear=" + QByteArray(5000, 'y') + "\n0=A\n1=B\n",
        "[d]\n0=A\n0=dup\n1=B\n2=C\nfoo=bar\n[e]\n0=other\n",
    };
    // Every key and value of a section, in file order.
    const auto keysOf = [](const QString& section) {
        return profile::GetPrivateProfileSectionValues(section, 16384, 1 << 20,
                                                       AlbumInfoFileName());
    };
    for (const QByteArray& bytes : files) {
        WriteBytes(AlbumInfoFileName(), bytes);
        const TAlbum before = Read(u"d"_s);
        const auto keysBefore = keysOf(u"d"_s);
        const auto otherBefore = keysOf(u"e"_s);
        QString artist, album, year, genre;
        // Takes the stored album texts rather than Read's placeholders, so the keys a section
        // lacked are added empty.
        ReadStoredAlbumInfo(u"d"_s, artist, album, year, genre);
        // The first three titles, as read, are written back.
        const QStringList rows = before.Tracks.mid(0, 3);
        ASSERT_TRUE(WriteAlbumInfo(u"d"_s, artist, album, year, genre, &rows));
        const TAlbum after = Read(u"d"_s);
        EXPECT_EQ(after.Tracks.mid(0, 3), rows) << bytes.toStdString();
        EXPECT_EQ(after.Artist, before.Artist);
        EXPECT_EQ(after.Title, before.Title);
        EXPECT_EQ(after.Year, before.Year);
        EXPECT_EQ(after.Genre, before.Genre);
        // Every key stays as it was; only the album keys and row titles a section lacked are
        // added, the album keys empty; a file in UTF-16 stays UTF-16.
        const auto keysAfter = keysOf(u"d"_s);
        // The keys present before keep their order and their values at the front.
        EXPECT_EQ(keysAfter.mid(0, keysBefore.size()), keysBefore);
        const QStringList added = {u"artist"_s, u"album"_s, u"year"_s, u"genre"_s};
        for (const auto& [name, value] : keysAfter.mid(keysBefore.size())) {
            const qsizetype row = QStringList({u"0"_s, u"1"_s, u"2"_s}).indexOf(name);
            EXPECT_TRUE(row >= 0 || added.contains(name)) << name.toStdString();
            EXPECT_EQ(value, row >= 0 ? rows[row] : QString());
        }
        // The second section is left untouched.
        EXPECT_EQ(keysOf(u"e"_s), otherBefore);
        EXPECT_EQ(ReadBytes(AlbumInfoFileName()).left(2), bytes.left(2));
    }
}

} // namespace
