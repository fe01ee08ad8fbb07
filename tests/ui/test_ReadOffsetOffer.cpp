// The window offers a drive with no read offset set the one a disc AccurateRip knows tells: a
// disc image stands for a drive off by +667 samples, and a server on this machine plays the
// database. A No is remembered for the drive; a Yes stores the offset in the settings file.
#include "ui/ReadOffsetOffer.h"

#include "app/OffsetDetection.h"
#include "app/ReadOffsetSetting.h"
#include "app/globals.h"
#include "cd/CDRIP.h"
#include "cd/DiscIdentity.h"
#include "platform/cdrip/LibCdioRipLibrary.h"
#include "support/DiscImage.h"
#include "support/LoopbackServer.h"
#include "support/gui/MessageBoxAnswerer.h"
#include "ui/uMain.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

void WriteSettings(const QString& text)
{
    QFile file(SettingsFileName());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
}

// Runs the event loop until the offer for the disc shown is over.
void WaitForOffer(const TReadOffsetOffer& offer)
{
    QElapsedTimer clock;
    clock.start();
    while (offer.Busy() && clock.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_FALSE(offer.Busy());
}

} // namespace

TEST(ReadOffsetOffer, TheDriveIsAskedOnceAndAYesStoresTheOffset)
{
    QTemporaryDir dir;
    TLoopbackServer server;
    SetDefaultSettings();
    // Off for the first load, so the disc's ids are known before the server is told them.
    const QString settings =
        u"[System]\nOpenWhenDone=0\n[Lookup]\nEnabled=0\nVerify=%1\nAccurateRip=%2\n"_s;
    WriteSettings(settings.arg(0).arg(server.Url({}).toString()));
    TDiscImage image;
    ASSERT_TRUE(image.Write(dir.path(), {{470}, {480}, {475}}, 5)) << qPrintable(image.Error);
    cdrip::TCDRipOptions options;
    options.SoundDevice = false;
    qputenv("CDRIP_DRIVES", QFile::encodeName(image.CuePath));
    const auto lib = cdrip::CreateCDRipLibrary(options);
    TfrmMain main(lib.get());
    qputenv("CDRIP_DRIVES", QByteArray());
    main.Timer1->stop();
    main.show();
    ASSERT_EQ(main.ListView1->RowCount(), 3) << "a physical drive is present";

    const TDiscIdentity disc = IdentifyDisc(DiscTocOf(main.RIPPER->Tracks));
    const QByteArray audio = image.ReadSectors(0, image.LeadOut);
    QByteArray block(13 + 9 * 3, '\0');
    block[0] = char(3);
    qToLittleEndian(disc.AccurateRip1, block.data() + 1);
    qToLittleEndian(disc.AccurateRip2, block.data() + 5);
    qToLittleEndian(disc.FreeDB, block.data() + 9);
    for (int t = 0; t < 3; ++t) {
        uint32_t sum = 0;
        const int64_t at = (int64_t(image.Tracks[t].FirstSector) + 450) * 588 + 667;
        for (int64_t k = 0; k < 588; ++k)
            sum += qFromLittleEndian<uint32_t>(audio.constData() + (at + k) * 4) * uint32_t(k + 1);
        block[13 + 9 * t] = char(4);
        qToLittleEndian(sum, block.data() + 13 + 9 * t + 5);
    }
    server.Serve(u"/accuraterip/"_s + disc.AccurateRipPath(),
                 {TLoopbackServer::Answer(200, block)});

    TReadOffsetOffer::ImagesToo = true;
    TMessageBoxAnswerer answerer;
    LookupSettings.Verify = true;
    answerer.SetNextAnswer(mrNo);
    main.cboDriveClick();
    auto* offer = main.findChild<TReadOffsetOffer*>();
    ASSERT_NE(offer, nullptr);
    WaitForOffer(*offer);
    ASSERT_EQ(answerer.Shown().size(), 1);
    EXPECT_EQ(answerer.Shown()[0].Text,
              TReadOffsetOffer::Question.arg(main.cboDrive->currentText(), u"+667"_s, u"3 of 3"_s));
    EXPECT_FALSE(ReadOffsetSet());

    // Declined: the same drive is not asked again, whatever disc it shows.
    const TOffsetLookup* declined = offer->Lookup();
    main.cboDriveClick();
    WaitForOffer(*offer);
    EXPECT_EQ(offer->Lookup(), declined);
    EXPECT_EQ(answerer.Shown().size(), 1);

    // Asked again (the drive forgotten): Yes stores the offset, which every later rip takes.
    WriteSettings(settings.arg(1).arg(server.Url({}).toString()));
    answerer.SetNextAnswer(mrYes);
    main.cboDriveClick();
    WaitForOffer(*offer);
    ASSERT_EQ(answerer.Shown().size(), 2);
    EXPECT_TRUE(ReadOffsetSet());
    EXPECT_EQ(Settings.ReadOffset, 667);
    EXPECT_EQ(main.lblStatus->text(),
              u"Read offset +667 samples stored: every rip is corrected by it"_s);
    TReadOffsetOffer::ImagesToo = false;
}
