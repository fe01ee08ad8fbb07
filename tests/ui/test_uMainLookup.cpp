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
#include "support/gui/MessageBoxAnswerer.h"
#include "support/gui/ShellRecorder.h"
#include "ui/ReleaseChooser.h"

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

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

// The settings file the window reads as it starts: both services on `server`.
void WriteLookupSettings(const TLoopbackServer& server, bool enabled)
{
    QFile settings(SettingsFileName());
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly | QIODevice::Truncate));
    settings.write(u"[Lookup]\nEnabled=%1\nMusicBrainz=%2\nGnuDB=%2\n"_s.arg(int(enabled))
                       .arg(server.Url({}).toString())
                       .toUtf8());
}

// One MusicBrainz release of the three-track disc `id`, as the service words it.
QString ReleaseJson(const QString& id, const QString& release, const QString& title,
                    const QString& date, const QString& label, const QStringList& tracks)
{
    QString list;
    for (int i = 0; i < tracks.size(); ++i)
        list += u"%1{\"position\":%2,\"title\":\"%3\",\"recording\":{\"id\":\"rec-%2\"}}"_s.arg(
            i ? u","_s : QString(), QString::number(i + 1), tracks[i]);
    return u"{\"id\":\"%1\",\"title\":\"%2\",\"date\":\"%3\",\"country\":\"GB\","
           "\"label-info\":[{\"catalog-number\":\"CAT-%1\",\"label\":{\"name\":\"%4\"}}],"
           "\"artist-credit\":[{\"name\":\"The Stubs\",\"joinphrase\":\"\"}],"
           "\"media\":[{\"position\":1,\"format\":\"CD\",\"discs\":[{\"id\":\"%5\"}],"
           "\"tracks\":[%6]}]}"_s.arg(release, title, date, label, id, list);
}

// Two editions with other titles: a disc loaded looks them up without a dialog; asked for, the
// chooser shows them, Cancel changes nothing and OK takes the row chosen, album fields and all;
// saved, they come back on the next load with the lookups off, and go into the files' tags.
TEST(WindowLookup, SeveralReleasesAreChosenKeptAndSaved)
{
    QTemporaryDir dir;
    TLoopbackServer server;
    SetDefaultSettings();
    QFile::remove(AlbumInfoFileName());
    TDiscImage image;
    ASSERT_TRUE(image.Write(dir.path(), {{75}, {75}, {75}}, 7)) << qPrintable(image.Error);
    cdrip::TCDRipOptions options;
    options.SoundDevice = false;
    qputenv("CDRIP_DRIVES", QFile::encodeName(image.CuePath));
    const auto lib = cdrip::CreateCDRipLibrary(options);
    WriteLookupSettings(server, false);
    TfrmMain main(lib.get());
    qputenv("CDRIP_DRIVES", QByteArray());
    main.Timer1->stop();
    ASSERT_EQ(main.ListView1->RowCount(), 3) << "a physical drive is present";

    const QString id = IdentifyDisc(DiscTocOf(main.RIPPER->Tracks)).MusicBrainz;
    const QString answer = u"{\"releases\":[%1,%2]}"_s.arg(
        ReleaseJson(id, u"r1"_s, u"First Press"_s, u"1990"_s, u"Old Label"_s,
                    {u"One"_s, u"Two"_s, u"Three"_s}),
        ReleaseJson(id, u"r2"_s, u"Remaster"_s, u"2004-05-01"_s, u"New Label"_s,
                    {u"Uno"_s, u"Dos"_s, u"Tres"_s}));
    server.Serve(u"/ws/2/discid/"_s + id, {TLoopbackServer::Answer(200, answer.toUtf8())});
    LookupSettings.Enabled = true;

    QList<QStringList> shown;
    QList<int> answers;
    TfrmRelease::Answer = [&](TfrmRelease& dialog) {
        QStringList row;
        for (int c = 0; c < dialog.lvReleases->columnCount(); ++c)
            row << dialog.lvReleases->topLevelItem(1)->text(c);
        shown << row;
        dialog.lvReleases->setCurrentItem(dialog.lvReleases->topLevelItem(1));
        return answers.takeFirst();
    };
    const QStringList untitled = Captions(main);
    main.cboDriveClick();
    WaitForLookup(main);
    EXPECT_TRUE(shown.isEmpty()) << "a dialog nobody asked for";
    EXPECT_EQ(Captions(main), untitled);
    EXPECT_TRUE(main.lblStatus->text().contains(u"Ctrl+L"_s)) << qPrintable(main.lblStatus->text());

    answers = {QDialog::Rejected, QDialog::Accepted};
    main.LookUpTitles1->trigger();
    WaitForLookup(main);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0],
              (QStringList{u"Remaster"_s, u"The Stubs"_s, u"2004"_s, u"GB"_s, u"New Label"_s,
                           u"CAT-r2"_s, QString(), u"CD"_s, u"3"_s, u"MusicBrainz"_s}));
    EXPECT_EQ(Captions(main), untitled);
    EXPECT_TRUE(main.DiscAlbum().Album.isEmpty());
    main.LookUpTitles1->trigger();
    WaitForLookup(main);
    TfrmRelease::Answer = nullptr;
    EXPECT_EQ(Captions(main), (QStringList{u"Uno"_s, u"Dos"_s, u"Tres"_s}));
    EXPECT_EQ(main.lblArtist->text(), u"The Stubs"_s);
    EXPECT_EQ(main.lblAlbum->text(), u"Remaster (2004)"_s);
    const TAlbumTag tag = main.AlbumTag(1);
    EXPECT_EQ(tag.ReleaseId, u"r2"_s);
    EXPECT_EQ(tag.Track.RecordingId, u"rec-2"_s);
    EXPECT_FALSE(main.SubmitDiscID1->isEnabled()) << "MusicBrainz knows the disc";

    main.SaveCDInformation1->trigger();
    LookupSettings.Enabled = false;
    const qsizetype asked = server.Requests.size();
    main.cboDriveClick();
    EXPECT_EQ(server.Requests.size(), asked);
    EXPECT_EQ(Captions(main), (QStringList{u"Uno"_s, u"Dos"_s, u"Tres"_s}));
    EXPECT_EQ(main.lblAlbum->text(), u"Remaster (2004)"_s);
    const TAlbumTag again = main.AlbumTag(0);
    EXPECT_EQ(again.Artist, u"The Stubs"_s);
    EXPECT_EQ(again.Album, u"Remaster"_s);
    EXPECT_EQ(again.Year, u"2004"_s);
}

// A disc MusicBrainz does not know offers its page for adding it; the address goes to the
// browser, or to the user in words when no browser takes it.
TEST(WindowLookup, AnUnknownDiscCanBeSubmitted)
{
    QTemporaryDir dir;
    TLoopbackServer server;
    SetDefaultSettings();
    QFile::remove(AlbumInfoFileName());
    TDiscImage image;
    ASSERT_TRUE(image.Write(dir.path(), {{75}, {75}}, 9)) << qPrintable(image.Error);
    cdrip::TCDRipOptions options;
    options.SoundDevice = false;
    qputenv("CDRIP_DRIVES", QFile::encodeName(image.CuePath));
    const auto lib = cdrip::CreateCDRipLibrary(options);
    WriteLookupSettings(server, true);
    TfrmMain main(lib.get());
    qputenv("CDRIP_DRIVES", QByteArray());
    main.Timer1->stop();
    ASSERT_EQ(main.ListView1->RowCount(), 2) << "a physical drive is present";
    EXPECT_FALSE(main.SubmitDiscID1->isEnabled());
    WaitForLookup(main);
    ASSERT_TRUE(main.SubmitDiscID1->isEnabled());

    TShellRecorder shell;
    TMessageBoxAnswerer boxes;
    main.SubmitDiscID1->trigger();
    ASSERT_EQ(shell.Opened().size(), 1);
    const QString id = IdentifyDisc(DiscTocOf(main.RIPPER->Tracks)).MusicBrainz;
    EXPECT_TRUE(shell.Opened()[0].toString().contains(u"/cdtoc/attach?id="_s + id))
        << qPrintable(shell.Opened()[0].toString());
    shell.Answer = false;
    main.SubmitDiscID1->trigger();
    ASSERT_EQ(boxes.Shown().size(), 1);
    EXPECT_TRUE(boxes.Shown()[0].Text.startsWith(u"No program is set up to open http"_s));

    // A lookup that could not reach MusicBrainz says nothing of the disc: no offer.
    LookupSettings.MusicBrainz = u"http://127.0.0.1:1"_s;
    main.cboDriveClick();
    EXPECT_FALSE(main.SubmitDiscID1->isEnabled());
    WaitForLookup(main);
    EXPECT_FALSE(main.TitleLookup()->Problems().isEmpty());
    EXPECT_FALSE(main.SubmitDiscID1->isEnabled());
}

} // namespace
