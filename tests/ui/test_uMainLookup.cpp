// Titles looked up by the window against a server on this machine that plays MusicBrainz: a
// disc with no saved titles is looked up by itself, Ctrl+L's command fills only the rows nobody
// titled, and the status line tells where titles came from, while the event loop keeps running.
#include "ui/uMain.h"

#include "app/globals.h"
#include "cd/CDRIP.h"
#include "cd/DiscIdentity.h"
#include "net/TitleLookup.h"
#include "platform/cdrip/LibCdioRipLibrary.h"
#include "support/DiscImage.h"
#include "support/LoopbackServer.h"

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Runs the event loop until the lookup is over; the longest pause between two of its turns is
// measured by a timer that asks for one every few milliseconds.
void WaitForLookup(TfrmMain& main)
{
    ASSERT_NE(main.TitleLookup(), nullptr);
    QElapsedTimer clock, turn;
    clock.start();
    turn.start();
    qint64 longest = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout,
                     [&] { longest = std::max(longest, turn.restart()); });
    ticker.start(5);
    while (!main.TitleLookup()->Done() && clock.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(main.TitleLookup()->Done());
    std::printf("lookup over in %lld ms; the longest event-loop gap %lld ms\n",
                static_cast<long long>(clock.elapsed()), static_cast<long long>(longest));
    EXPECT_LT(longest, 50);
}

QStringList Captions(const TfrmMain& main)
{
    QStringList result;
    for (int i = 0; i < main.ListView1->RowCount(); ++i)
        result << main.ListView1->Row(i)->Caption();
    return result;
}

TEST(WindowLookup, AnUntitledDiscIsLookedUpAndASavedOrTypedTitleStays)
{
    QTemporaryDir dir;
    TLoopbackServer server;
    SetDefaultSettings();
    QFile::remove(AlbumInfoFileName());
    // Off for the first load, so the disc's ID is known before the server is told it.
    QFile settings(SettingsFileName());
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly | QIODevice::Truncate));
    settings.write(
        u"[Lookup]\nEnabled=0\nMusicBrainz=%1\n"_s.arg(server.Url({}).toString()).toUtf8());
    settings.close();
    TDiscImage image;
    ASSERT_TRUE(image.Write(dir.path(), {{75, true, 0, 0.5, u"Café Overture"_s}, {75}, {75}}, 3))
        << qPrintable(image.Error);
    cdrip::TCDRipOptions options;
    options.SoundDevice = false;
    qputenv("CDRIP_DRIVES", QFile::encodeName(image.CuePath));
    const auto lib = cdrip::CreateCDRipLibrary(options);
    TfrmMain main(lib.get());
    qputenv("CDRIP_DRIVES", QByteArray());
    main.Timer1->stop();
    ASSERT_EQ(main.ListView1->RowCount(), 3) << "a physical drive is present";
    EXPECT_EQ(main.TitleLookup(), nullptr);

    const QString id = IdentifyDisc(DiscTocOf(main.RIPPER->Tracks)).MusicBrainz;
    const QString release =
        u"{\"releases\":[{\"id\":\"r1\",\"title\":\"Loopback Live\",\"artist-credit\":[{\"name\":"
        "\"The Stubs\",\"joinphrase\":\"\"}],\"media\":[{\"position\":1,\"format\":\"CD\","
        "\"discs\":[{\"id\":\"%1\"}],\"tracks\":[{\"position\":1,\"title\":\"Either/Or\"},"
        "{\"position\":2,\"title\":\"Two\"},{\"position\":3,\"title\":\"Three\"}]}]}]}"_s.arg(id);
    server.Serve(u"/ws/2/discid/"_s + id, {TLoopbackServer::Answer(200, release.toUtf8())});
    LookupSettings.Enabled = true;
    main.cboDriveClick(); // the same disc again, now with lookups on
    WaitForLookup(main);
    EXPECT_EQ(Captions(main), (QStringList{u"Either/Or"_s, u"Two"_s, u"Three"_s}));
    EXPECT_EQ(main.lblStatus->text(), u"Titles from MusicBrainz: Loopback Live / The Stubs"_s);
    ASSERT_EQ(server.Requests.size(), 1);
    EXPECT_TRUE(server.Requests[0].UserAgent.startsWith("Tarvik/"));

    // A saved title: no lookup by itself; asked for, the saved row and a typed one stay.
    const QStringList saved = {u"Mine"_s};
    ASSERT_TRUE(WriteAlbumInfo(main.RIPPER->GetDiscID(), {}, {}, {}, {}, &saved));
    main.cboDriveClick();
    EXPECT_TRUE(main.TitleLookup()->Done());
    main.ListView1->Row(2)->SetCaption(u"Typed"_s);
    main.LookUpTitles1->trigger();
    EXPECT_EQ(main.lblStatus->text(), u"Looking up the titles..."_s);
    WaitForLookup(main);
    EXPECT_EQ(Captions(main), (QStringList{u"Mine"_s, u"Two"_s, u"Typed"_s}));
    EXPECT_EQ(main.LookUpTitles1->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_L));
}

} // namespace
