// bench-images: what the ripping library's drive list costs at start-up with disc images named in
// CDRIP_DRIVES, each checked in a process of its own before it is opened. It writes CUE sheets of
// 20 tracks over 74-minute BIN files (sparse, so the disk stays empty), then times CR_Init with
// 1, 4 and 16 of them named, beside the same images opened by libcdio in this process, unchecked.
// Then the same over CUE sheets of 20 tracks over a 10-minute FLAC file, which the check decodes
// at every track's first and last sector.
//
//   bench-images [--rounds N]      (N: the runs each figure is the median of, 15 by default)
#include "platform/cdrip/ImageCheck.h"
#include "platform/cdrip/LibCdioRipLibrary.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cdio/cdio.h>
#include <cdio/logging.h>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr int kTracks = 20;
constexpr qint64 kSectors = 74 * 4500;

bool WriteImage(const QString& folder, int n, QByteArray& cue)
{
    const QString base = folder + QStringLiteral("/disc%1").arg(n);
    QFile bin(base + QStringLiteral(".bin"));
    if (!bin.open(QIODevice::WriteOnly) || !bin.resize(kSectors * 2352))
        return false;
    QByteArray sheet = "FILE \"disc" + QByteArray::number(n) + ".bin\" BINARY\n";
    for (int t = 0; t < kTracks; ++t) {
        const qint64 start = kSectors * t / kTracks;
        sheet += QStringLiteral("  TRACK %1 AUDIO\n    INDEX 01 %2:%3:%4\n")
                     .arg(t + 1, 2, 10, QLatin1Char('0'))
                     .arg(start / 4500, 2, 10, QLatin1Char('0'))
                     .arg(start / 75 % 60, 2, 10, QLatin1Char('0'))
                     .arg(start % 75, 2, 10, QLatin1Char('0'))
                     .toLatin1();
    }
    QFile f(base + QStringLiteral(".cue"));
    if (!f.open(QIODevice::WriteOnly) || f.write(sheet) != sheet.size())
        return false;
    cue = QFile::encodeName(f.fileName());
    return true;
}

constexpr int kFlacMinutes = 10;

// <folder>/tone.flac, a steady tone of kFlacMinutes, and a sheet of kTracks over it per image.
bool WriteFlacImages(const QString& folder, int count, QList<QByteArray>& cues)
{
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE* flac = sf_open(QFile::encodeName(folder + QStringLiteral("/tone.flac")).constData(),
                            SFM_WRITE, &info);
    if (flac == nullptr)
        return false;
    std::vector<int16_t> second(44100 * 2);
    for (size_t i = 0; i < second.size(); ++i)
        second[i] = int16_t(8000 * std::sin(2 * M_PI * 441.0 * double(i / 2) / 44100.0));
    bool ok = true;
    for (int s = 0; ok && s < kFlacMinutes * 60; ++s)
        ok = sf_writef_short(flac, second.data(), 44100) == 44100;
    sf_close(flac);
    const qint64 sectors = kFlacMinutes * 4500;
    QByteArray sheet = "FILE \"tone.flac\" WAVE\n";
    for (int t = 0; t < kTracks; ++t) {
        const qint64 start = sectors * t / kTracks;
        sheet += QStringLiteral("  TRACK %1 AUDIO\n    INDEX 01 %2:%3:%4\n")
                     .arg(t + 1, 2, 10, QLatin1Char('0'))
                     .arg(start / 4500, 2, 10, QLatin1Char('0'))
                     .arg(start / 75 % 60, 2, 10, QLatin1Char('0'))
                     .arg(start % 75, 2, 10, QLatin1Char('0'))
                     .toLatin1();
    }
    for (int n = 0; ok && n < count; ++n) {
        QFile f(folder + QStringLiteral("/flac%1.cue").arg(n));
        ok = f.open(QIODevice::WriteOnly) && f.write(sheet) == sheet.size();
        cues << QFile::encodeName(f.fileName());
    }
    return ok;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Milliseconds for one CR_Init with `images` named, the median of `rounds`.
double TimeInit(const QList<QByteArray>& images, int rounds, int& drives)
{
    qputenv("CDRIP_DRIVES", images.join(':'));
    std::vector<double> ms;
    for (int r = 0; r < rounds; ++r) {
        auto lib = cdrip::CreateCDRipLibrary();
        QElapsedTimer clock;
        clock.start();
        lib->CR_Init();
        ms.push_back(double(clock.nsecsElapsed()) / 1e6);
        drives = lib->CR_GetNumCDROM();
    }
    return Median(ms);
}

double TimeInProcess(const QList<QByteArray>& images, int rounds)
{
    std::vector<double> ms;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer clock;
        clock.start();
        for (const QByteArray& image : images) {
            CdIo_t* cdio = cdio_open(image.constData(), DRIVER_UNKNOWN);
            if (cdio != nullptr) {
                cdio_get_num_tracks(cdio);
                cdio_destroy(cdio);
            }
        }
        ms.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    return Median(ms);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int rounds = 15;
    const QStringList args = app.arguments();
    const qsizetype at = args.indexOf(QStringLiteral("--rounds"));
    if (at > 0 && at + 1 < args.size())
        rounds = std::max(1, args[at + 1].toInt());
    QTemporaryDir dir;
    QList<QByteArray> images;
    for (int n = 0; n < 16; ++n) {
        QByteArray cue;
        if (!dir.isValid() || !WriteImage(dir.path(), n, cue)) {
            std::fprintf(stderr, "bench-images: cannot write the images\n");
            return 1;
        }
        images << cue;
    }
    const std::string checker = cdrip::ImageCheckerPath();
    std::printf("checker: %s\n", checker.empty() ? "(not found)" : checker.c_str());
    std::printf("images: CUE sheets of %d tracks over 74-minute BIN files; median of %d runs\n\n",
                kTracks, rounds);

    int drives = 0;
    // A missing entry is refused before any process starts: the drive list's own cost.
    const double none = TimeInit({QByteArray("/nonexistent.cue")}, rounds, drives);
    std::printf("%-34s %8.2f ms\n", "CR_Init, one missing entry", none);
    const double demo = TimeInit({}, rounds, drives);
    std::printf("%-34s %8.2f ms   (%d listed)\n", "CR_Init, nothing named: demo disc", demo,
                drives);
    cdio_log_set_handler([](cdio_log_level_t, const char*) {});
    for (const int n : {1, 4, 16}) {
        const QList<QByteArray> named = images.mid(0, n);
        const double checked = TimeInit(named, rounds, drives);
        const double plain = TimeInProcess(named, rounds);
        std::printf("CR_Init, %2d images named (%2d listed) %8.2f ms   %6.2f ms an image   "
                    "(opened unchecked in this process: %5.2f ms an image)\n",
                    n, drives, checked, (checked - none) / n, plain / n);
    }
    QList<QByteArray> flacs;
    if (!WriteFlacImages(dir.path(), 4, flacs)) {
        std::fprintf(stderr, "bench-images: cannot write the FLAC images\n");
        return 1;
    }
    std::printf("\nimages: CUE sheets of %d tracks over a %d-minute FLAC file\n", kTracks,
                kFlacMinutes);
    for (const int n : {1, 4}) {
        const double checked = TimeInit(flacs.mid(0, n), rounds, drives);
        std::printf("CR_Init, %2d images named (%2d listed) %8.2f ms   %6.2f ms an image\n", n,
                    drives, checked, (checked - none) / n);
    }
    std::printf("\nbudget: 100 ms an image at start-up\n");
    return 0;
}
