// Feeds arbitrary bytes to the program as its settings file. Besides not crashing: every value
// told as one its key does not take names the key and what is used instead, and the settings
// saved from what was loaded load again as the same values, with nothing more to tell.
#include "app/globals.h"
#include "base/Exception.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void CheckAt(bool condition, int line)
{
    if (!condition) {
        std::fprintf(stderr, "check failed at %s:%d\n", __FILE__, line);
        std::abort();
    }
}
#define Check(condition) CheckAt((condition), __LINE__)

bool Same(const TMP3Settings& a, const TMP3Settings& b)
{
    return a.OutDir == b.OutDir && a.OpenWhenDone == b.OpenWhenDone &&
           a.SampleRates == b.SampleRates && a.BitRates == b.BitRates &&
           a.MaxBitRates == b.MaxBitRates && a.Mode == b.Mode && a.Quality == b.Quality &&
           a.EnableVBR == b.EnableVBR && a.WriteVBRHeader == b.WriteVBRHeader &&
           a.VBRQuality == b.VBRQuality && a.CopyRight == b.CopyRight && a.Original == b.Original &&
           a.CRC == b.CRC && a.bPrivate == b.bPrivate && a.ReadOffset == b.ReadOffset;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // The settings file lives in a folder of the fuzzer's own, in memory where there is one.
    static QCoreApplication application(*argc, *argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarvik"));
    const QString base =
        QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    static QTemporaryDir home(base + QStringLiteral("/tarvik-fuzz-XXXXXX"));
    if (!home.isValid())
        std::abort();
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + QStringLiteral("/.config")));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    {
        QFile file(SettingsFileName());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(reinterpret_cast<const char*>(bytes), qint64(size));
    }
    SetDefaultSettings();
    LoadSettings();
    const QStringList problems = SettingsProblems();
    for (const QString& problem : problems) {
        Check(problem.contains(QStringLiteral(" in tarvik.ini is not a whole number; ")) &&
              problem.endsWith(QStringLiteral(" is used instead")));
    }
    const TMP3Settings loaded = Settings;
    try {
        SaveSettings();
    } catch (const Exception&) {
        return 0; // a damaged UTF-16 file is never rewritten
    }
    SetDefaultSettings();
    LoadSettings();
    Check(Same(Settings, loaded));
    // Only the drive's offset, which is never written, may still be told.
    for (const QString& problem : SettingsProblems())
        Check(problem.startsWith(QStringLiteral("ReadOffset=")) && problems.contains(problem));
    return 0;
}
