// The main window against a scripted ripping library: the drive list, the track rows, the poll,
// the tick count and the player.
#include "ui/uMain.h"

#include "app/globals.h"
#include "base/Exception.h"
#include "cd/CDRIP.h"
#include "mp3/LameCoder.h"
#include "support/FakeCDRip.h"
#include "support/gui/MessageBoxAnswerer.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTimer>

#include <gtest/gtest.h>
#include <memory>

// Prints a QString in gtest failure messages as quoted UTF-8 text. It sits at global scope beside
// QString so gtest finds it for every EXPECT_EQ on strings below.
void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

using cdrip::DATATRKFLAG;

// A disc of `audio` audio tracks of `sectors` each, then `data` data tracks.
TFakeCDRip::TDrive Disc(const char* id, int audio, int data = 0, int sectors = 750)
{
    // Track i starts at sector i * sectors. With the default 750 sectors at 75 per second, each
    // track lasts 10 seconds, which is the "0:10" the rows show. Disc("X", 3, 1) gives starts 0,
    // 750, 1500 and 2250, and a lead-out at 3000.
    std::vector<int32_t> starts;
    std::vector<uint8_t> flags;
    for (int i = 0; i < audio + data; ++i) {
        starts.push_back(i * sectors);
        // Audio tracks come first and data tracks follow, so a row index below `audio` is always
        // an audio track.
        flags.push_back(i < audio ? cdrip::AUDIOTRKFLAG : DATATRKFLAG);
    }
    // The lead-out is the end of the last track, so the last track is as long as the others.
    return TFakeCDRip::MakeDrive(id, starts, (audio + data) * sectors, flags);
}

// Builds expected lists from UTF-8 literals, keeping their order, so they compare with QStringList
// equality.
QStringList Texts(std::initializer_list<const char*> texts)
{
    QStringList list;
    for (const char* text : texts)
        list << QString::fromUtf8(text);
    return list;
}

void SendMouse(QWidget* widget, QEvent::Type type, const QPoint& pos,
               Qt::MouseButton button = Qt::NoButton)
{
    // Only a press reports its button as held. A move or a release reports none, as Qt does once
    // the button is up.
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonPress ? Qt::MouseButtons(button) : Qt::MouseButtons();
    // The global position is derived from the widget's own mapping, so handlers reading either
    // position agree.
    QMouseEvent event(type, QPointF(pos), QPointF(widget->mapToGlobal(pos)), button, held,
                      Qt::NoModifier);
    // sendEvent delivers at once, so the widget's handlers have run by the time this returns.
    QApplication::sendEvent(widget, &event);
}

void MouseMove(QWidget* widget, const QPoint& pos)
{
    SendMouse(widget, QEvent::MouseMove, pos);
}

void MouseClick(QWidget* widget, const QPoint& pos)
{
    // A press then a release at the same point, the pair a list needs to toggle a check box.
    SendMouse(widget, QEvent::MouseButtonPress, pos, Qt::LeftButton);
    SendMouse(widget, QEvent::MouseButtonRelease, pos, Qt::LeftButton);
}

void ShowAndSettle(QWidget* widget)
{
    widget->show();
    // Lets pending show, polish and layout events run, so geometry, scroll ranges and item
    // rectangles read afterwards are current.
    QCoreApplication::processEvents();
}

class MainWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each test starts from default settings, with no settings or album file left by an
        // earlier test.
        SetDefaultSettings();
        QFile::remove(SettingsFileName());
        QFile::remove(AlbumInfoFileName());
    }

    // The window with the poll stopped: the tests run its ticks themselves.
    std::unique_ptr<TfrmMain> Open()
    {
        // The window keeps the fake's address. The fake is a fixture member, so it is destroyed
        // after the window the test body owns.
        auto window = std::make_unique<TfrmMain>(&Fake);
        // Stopped so that the event loop runs inside ShowAndSettle and editor commits can never
        // fire a poll the test did not ask for.
        window->Timer1->stop();
        return window;
    }

    // The disc plays on (the position moves), or has stopped (it stays).
    void PlayOn() { Fake.PlayAbsolute += 75; }

    // Records each message box the window asks for (Shown) and answers with whatever SetNextAnswer
    // chose.
    TFakeCDRip Fake;
    TMessageBoxAnswerer Boxes;
};

TEST_F(MainWindowTest, WindowHoldsItsControlsWhereTheFaceFramesThem)
{
    Fake.Drives.push_back(Disc("DRIVE A", 1));
    auto w = Open();
    // The window's size and the child geometries below are fixed pixel values, placed to fit the
    // painted face.
    EXPECT_EQ(w->size(), QSize(638, 480));
    EXPECT_TRUE(w->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(w->ListView1->geometry(), QRect(134, 145, 478, 277));
    EXPECT_EQ(w->cboDrive->geometry(), QRect(135, 118, 217, 23));
    EXPECT_EQ(w->chkSelAll->geometry(), QRect(544, 123, 12, 13));
    EXPECT_EQ(w->lblStatus->pos(), QPoint(20, 72));
    EXPECT_EQ(w->Timer1->interval(), 1000);
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), QStringLiteral("Tarvik 2.3"));

    QStringList headers;
    for (int c = 0; c < 4; ++c)
        headers << w->ListView1->headerItem()->text(c);
    EXPECT_EQ(headers, Texts({"Title", "No.", "Duration", "Status"}));
    EXPECT_EQ(w->ListView1->columnWidth(0), 200);
    EXPECT_EQ(w->ListView1->columnWidth(1), 50);
    // Four columns and nothing beyond them to scroll to.
    EXPECT_EQ(w->ListView1->columnCount(), 4);
    // The horizontal scroll range is only computed once the list is shown and laid out.
    ShowAndSettle(w.get());
    EXPECT_EQ(w->ListView1->horizontalScrollBar()->maximum(), 0);

    // A separator becomes "-" and any other item becomes "text|status tip", so accelerators,
    // status hints and order are all checked at once.
    QStringList items;
    for (QAction* a : w->PopupMenu1->actions())
        items << (a->isSeparator() ? QStringLiteral("-")
                                   : a->text() + QLatin1Char('|') + a->statusTip());
    EXPECT_EQ(items, Texts({
                         "Select &All|Select all tracks",
                         "&Invert Selection|Reverse the selection",
                         "-",
                         "&Rename Track|Rename selected track",
                         "C&opy Track Information To Clipboard|Copy track information to clipboard",
                         "-",
                         "&Read CD Information|Get alubm information from CDPlayer.ini file",
                         "&Look Up Titles|Look up the titles in MusicBrainz and GnuDB",
                         "&Save CD Information|Save alubm information to CDPlayer.ini file",
                         "-",
                         "Submit disc ID to MusicBrainz|Open the page where this disc can be "
                         "added to its release in MusicBrainz",
                     }));
    EXPECT_EQ(w->ImageList1.size(), 3);
    for (const QPixmap& image : w->ImageList1)
        EXPECT_EQ(image.size(), QSize(16, 16));
}

// A settings value the program cannot use is told in the status line when the disc shows, once.
TEST_F(MainWindowTest, SettingsTypoIsToldInTheStatusLineOnce)
{
    // Written before the window opens, so the constructor reads "6 samples", which is not a whole
    // number.
    QFile file(SettingsFileName());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[System]\nReadOffset=6 samples\n");
    file.close();
    Fake.Drives.push_back(Disc("DRIVE A", 2));
    Fake.Drives.push_back(Disc("DRIVE B", 3));
    auto w = Open();
    EXPECT_EQ(w->lblStatus->text(),
              QStringLiteral("ReadOffset=6 samples in tarvik.ini is not a whole number; 0 is used "
                             "instead"));
    // Loading another disc replaces the one-time message with the usual count, so the typo is not
    // repeated.
    w->cboDrive->setCurrentIndex(1);
    w->cboDriveClick();
    ASSERT_EQ(w->ListView1->RowCount(), 3);
    EXPECT_EQ(w->lblStatus->text(), QStringLiteral("No Tracks Selected."));
}

TEST_F(MainWindowTest, TwelveAudioTracksBecomeTwelveFreshRows)
{
    // Twelve tracks of 750 sectors, 10 seconds each.
    Fake.Drives.push_back(Disc("VENDOR MODEL 1.0", 12));
    auto w = Open();

    ASSERT_EQ(w->cboDrive->count(), 1);
    EXPECT_EQ(w->cboDrive->itemText(0), QStringLiteral("VENDOR MODEL 1.0"));
    EXPECT_EQ(w->cboDrive->currentIndex(), 0);
    ASSERT_EQ(w->ListView1->RowCount(), 12);
    for (int i = 0; i < 12; ++i) {
        const TTrackRow* row = w->ListView1->Row(i);
        // Default titles are zero-padded to two digits: Track01 to Track12.
        EXPECT_EQ(row->Caption(), QStringLiteral("Track%1").arg(i + 1, 2, 10, QLatin1Char('0')));
        EXPECT_EQ(row->SubItem(TTrackRow::siNumber), TwoDigits(uint16_t(i + 1)));
        EXPECT_EQ(row->SubItem(TTrackRow::siDuration), QStringLiteral("0:10"));
        EXPECT_EQ(row->SubItem(TTrackRow::siStatus), QStringLiteral("--"));
        // With only audio tracks in order, a row's TOC index equals its row index.
        EXPECT_EQ(row->TocIndex(), i);
        EXPECT_FALSE(row->Checked());
        EXPECT_EQ(row->ImageIndex(), imgAudioTrack);
    }
    EXPECT_EQ(w->lblStatus->text(), QStringLiteral("No Tracks Selected."));
    EXPECT_EQ(w->chkSelAll->checkState(), Qt::Unchecked);
    EXPECT_FALSE(w->PlayActive());
    EXPECT_EQ(w->CurrentTrack(), -1);

    // A status the column cuts short is readable whole from its tooltip; one that fits has none.
    TTrackRow* row = w->ListView1->Row(0);
    // Column 0 holds the caption, so sub item k is shown in column k + 1. Before the long text is
    // set there is no tooltip at all.
    EXPECT_FALSE(row->data(TTrackRow::siStatus + 1, Qt::ToolTipRole).isValid());
    row->SetSubItem(TTrackRow::siStatus, QStringLiteral("OK, accurate (1234), another pressing"));
    EXPECT_EQ(row->data(TTrackRow::siStatus + 1, Qt::ToolTipRole).toString(),
              QStringLiteral("OK, accurate (1234), another pressing"));
}

TEST_F(MainWindowTest, DataTrackKeepsItsImageThroughEveryTick)
{
    // Rows 0 to 2 are audio and row 3 is data.
    Fake.Drives.push_back(Disc("MIXED", 3, 1));
    auto w = Open();
    ASSERT_EQ(w->ListView1->RowCount(), 4);
    EXPECT_EQ(w->ListView1->Row(3)->ImageIndex(), imgDataTrack);
    for (int tick = 0; tick < 3; ++tick) {
        w->Timer1Timer();
        EXPECT_EQ(w->ListView1->Row(3)->ImageIndex(), imgDataTrack);
    }
    // A data row that somehow shows another image is put right by the next tick.
    w->ListView1->Row(3)->SetImageIndex(imgAudioTrack);
    w->Timer1Timer();
    EXPECT_EQ(w->ListView1->Row(3)->ImageIndex(), imgDataTrack);
}

TEST_F(MainWindowTest, SelectAllBoxDecidesTheLabelAfterADiscLoad)
{
    Fake.Drives.push_back(Disc("DRIVE", 4));
    auto w = Open();

    // Checking the box ticks all four rows at once.
    w->chkSelAll->setCheckState(Qt::Checked);
    EXPECT_EQ(w->lblStatus->text(), QStringLiteral("4 Tracks Selected"));
    // The reload resets the box to Unchecked. Because the box changed, the label has no full stop.
    w->cboDriveClick();
    EXPECT_EQ(w->chkSelAll->checkState(), Qt::Unchecked);
    EXPECT_EQ(w->lblStatus->text(), QStringLiteral("No Tracks Selected"));

    // With the box already unchecked, the reload shows the label ending in a full stop.
    w->cboDriveClick();
    EXPECT_EQ(w->lblStatus->text(), QStringLiteral("No Tracks Selected."));

    // Grayed counts as a different state too.
    w->chkSelAll->setCheckState(Qt::PartiallyChecked);
    w->cboDriveClick();
    EXPECT_EQ(w->lblStatus->text(), QStringLiteral("No Tracks Selected"));
}

TEST_F(MainWindowTest, NoDriveLeavesEverythingEmpty)
{
    // With no drive, the combo box has no current index. The poll, the player buttons and reading
    // disc information must all do nothing.
    auto w = Open();
    EXPECT_EQ(w->cboDrive->count(), 0);
    EXPECT_EQ(w->cboDrive->currentIndex(), -1);
    EXPECT_EQ(w->ListView1->RowCount(), 0);
    w->Timer1Timer();
    w->btnPlayClick();
    w->btnForwardClick();
    w->btnBackwardClick();
    w->mnuReadCDiniClick();
    EXPECT_FALSE(w->PlayActive());
    EXPECT_EQ(Fake.Count(QStringLiteral("CR_PlayTrack")), 0);
}

// Whatever ticks a row (a click, the keyboard, a command), the count and the box follow at once.
TEST_F(MainWindowTest, TickCountAndBoxFollowEveryTick)
{
    Fake.Drives.push_back(Disc("DRIVE", 10));
    auto w = Open();
    TListView* list = w->ListView1;
    // Three ticks out of ten put the box in the grayed state.
    for (int i : {1, 4, 7})
        list->Row(i)->SetChecked(true);
    EXPECT_EQ(w->lblStatus->text(), QStringLiteral("3 Tracks Selected"));
    EXPECT_EQ(w->chkSelAll->checkState(), Qt::PartiallyChecked);
    // The grayed state ticked nothing.
    EXPECT_FALSE(list->Row(0)->Checked());

    // Space on the current row, as the list's keyboard handling does it.
    ShowAndSettle(w.get());
    // Space toggles only the current item of a focused, shown list, hence the focus and current
    // row set first.
    list->setFocus();
    list->setCurrentItem(list->Row(8));
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QApplication::sendEvent(list, &space);
    ASSERT_TRUE(list->Row(8)->Checked());
    EXPECT_EQ(w->lblStatus->text(), QStringLiteral("4 Tracks Selected"));

    // A hint over the status line comes back to the count on the next move over the list.
    w->lblStatus->setText(QStringLiteral("Eject CD"));
    // The click and the following move over the list put the count back over the hint.
    w->ListView1Click();
    w->ListView1MouseMove(list, {}, 6, 6);
    EXPECT_EQ(w->lblStatus->text(), QStringLiteral("4 Tracks Selected"));

    // "&Invert Selection" and "Select &All" from the menu.
    w->InvertSelection1->trigger();
    EXPECT_EQ(w->lblStatus->text(), QStringLiteral("6 Tracks Selected"));
    EXPECT_EQ(w->chkSelAll->checkState(), Qt::PartiallyChecked);
    w->SelectAll1->trigger();
    EXPECT_EQ(w->lblStatus->text(), QStringLiteral("10 Tracks Selected"));
    EXPECT_EQ(w->chkSelAll->checkState(), Qt::Checked);
    w->InvertSelection1->trigger();
    EXPECT_EQ(w->lblStatus->text(), QStringLiteral("No Tracks Selected"));
    EXPECT_EQ(w->chkSelAll->checkState(), Qt::Unchecked);

    // One row reads "1 Tracks Selected"; a title edit is no tick.
    list->Row(2)->SetChecked(true);
    EXPECT_EQ(w->lblStatus->text(), QStringLiteral("1 Tracks Selected"));
    w->lblStatus->setText(QStringLiteral("Play track"));
    // Renaming changes the row's data but not its check state, so the hint stays.
    list->Row(2)->SetCaption(QStringLiteral("Renamed"));
    EXPECT_EQ(w->lblStatus->text(), QStringLiteral("Play track"));
    list->Row(2)->SetChecked(false);
    EXPECT_EQ(w->lblStatus->text(), QStringLiteral("No Tracks Selected"));
    EXPECT_EQ(w->chkSelAll->checkState(), Qt::Unchecked);
}

TEST_F(MainWindowTest, FullyTickedListChecksTheBox)
{
    Fake.Drives.push_back(Disc("DRIVE", 3));
    auto w = Open();
    // Ticking every row by hand checks the box fully, and a later click and move keep it Checked.
    for (int i = 0; i < 3; ++i)
        w->ListView1->Row(i)->SetChecked(true);
    EXPECT_EQ(w->lblStatus->text(), QStringLiteral("3 Tracks Selected"));
    EXPECT_EQ(w->chkSelAll->checkState(), Qt::Checked);
    w->ListView1Click();
    w->ListView1MouseMove(w->ListView1, {}, 1, 1);
    EXPECT_EQ(w->lblStatus->text(), QStringLiteral("3 Tracks Selected"));
    EXPECT_EQ(w->chkSelAll->checkState(), Qt::Checked);
}

// The click that ticks a row must count it: the latch opens after the list has toggled the box.
TEST_F(MainWindowTest, MouseTickOnACheckBoxIsCountedByTheNextMove)
{
    Fake.Drives.push_back(Disc("DRIVE", 5));
    auto w = Open();
    ShowAndSettle(w.get());
    TListView* list = w->ListView1;
    QWidget* viewport = list->viewport();
    // A move over the list before the click, as a real pointer makes on its way to the box.
    MouseMove(viewport, QPoint(5, 5));

    // Asks the list's style where it draws row 1's check indicator, so the click lands on the box
    // and not on the title. Without the check-indicator feature the style lays out no indicator.
    QStyleOptionViewItem option;
    option.initFrom(list);
    option.rect = list->visualItemRect(list->Row(1));
    option.features |= QStyleOptionViewItem::HasCheckIndicator;
    const QRect box =
        list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, list);
    MouseClick(viewport, box.center());
    ASSERT_TRUE(list->Row(1)->Checked());
    // The move 30 pixels to the right, after the click, is what the count follows.
    MouseMove(viewport, box.center() + QPoint(30, 0));
    EXPECT_EQ(w->lblStatus->text(), QStringLiteral("1 Tracks Selected"));
    EXPECT_EQ(w->chkSelAll->checkState(), Qt::PartiallyChecked);
}

TEST_F(MainWindowTest, UserClickOnTheBoxChecksFromUncheckedAndFromGrayed)
{
    Fake.Drives.push_back(Disc("DRIVE", 3));
    auto w = Open();
    // A user click on an unchecked box checks it and ticks every row. The next click clears them
    // all.
    w->chkSelAll->click();
    EXPECT_EQ(w->chkSelAll->checkState(), Qt::Checked);
    EXPECT_TRUE(w->ListView1->Row(2)->Checked());
    w->chkSelAll->click();
    EXPECT_EQ(w->chkSelAll->checkState(), Qt::Unchecked);
    EXPECT_FALSE(w->ListView1->Row(2)->Checked());
    // From the grayed state a user click lands on Checked and ticks all three rows.
    w->chkSelAll->setCheckState(Qt::PartiallyChecked);
    w->chkSelAll->click();
    EXPECT_EQ(w->chkSelAll->checkState(), Qt::Checked);
    EXPECT_EQ(w->lblStatus->text(), QStringLiteral("3 Tracks Selected"));
}

TEST_F(MainWindowTest, OnlyTheTitleColumnIsEditedInPlace)
{
    Fake.Drives.push_back(Disc("DRIVE", 2));
    auto w = Open();
    ShowAndSettle(w.get());
    TListView* list = w->ListView1;
    // Row 0 is selected and focused, the state an in-place edit starts from.
    list->SelectRow(0);
    list->FocusRow(0);

    // Column 2 is Duration. Asking to edit it must open no line editor.
    list->setCurrentItem(list->Row(0), 2);
    list->editItem(list->Row(0), 2);
    EXPECT_EQ(list->viewport()->findChild<QLineEdit*>(), nullptr);

    // Only EditCaption opens an editor, and only on the title.
    list->EditCaption(0);
    auto* editor = list->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    editor->setText(QStringLiteral("Overture / Movement 1"));
    // Return in the editor commits the text; the number column beside it is left as "01".
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(editor, &enter);
    QCoreApplication::processEvents(); // the editor commits from the event loop
    EXPECT_EQ(list->Row(0)->Caption(), QStringLiteral("Overture / Movement 1"));
    EXPECT_EQ(list->Row(0)->SubItem(TTrackRow::siNumber), QStringLiteral("01"));
}

// Titles typed and not saved are kept for the run: another disc in between, and the first comes
// back as it was typed; closing asks to save them, and Cancel keeps the window open.
TEST_F(MainWindowTest, TypedTitlesComeBackWithTheirDiscAndAreAskedAboutOnClose)
{
    Fake.Drives.push_back(Disc("FIRST", 3));
    Fake.Drives.push_back(Disc("SECOND", 2));
    auto w = Open();
    ShowAndSettle(w.get());
    TListView* list = w->ListView1;
    // Types a title for row 1 of the first disc and commits it.
    list->EditCaption(1);
    auto* editor = list->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    editor->setText(QStringLiteral("Typed"));
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(editor, &enter);
    QCoreApplication::processEvents();

    // Switches to the second disc, then back to the first.
    for (const int drive : {1, 0}) {
        w->cboDrive->setCurrentIndex(drive);
        w->cboDriveClick();
    }
    ASSERT_EQ(list->RowCount(), 3);
    // The typed title comes back, and the untouched rows keep their defaults.
    EXPECT_EQ(list->Row(1)->Caption(), QStringLiteral("Typed"));
    EXPECT_EQ(list->Row(0)->Caption(), QStringLiteral("Track01"));

    // Cancel refuses the close. One box is asked, with Yes as its default and the save command as
    // its first button.
    Boxes.SetNextAnswer(mrCancel);
    EXPECT_FALSE(w->close());
    EXPECT_TRUE(w->isVisible());
    ASSERT_EQ(Boxes.Shown().size(), 1);
    EXPECT_EQ(Boxes.Shown()[0].DefaultResult, mrYes);
    EXPECT_EQ(Boxes.Shown()[0].ButtonCaptions.value(0), QStringLiteral("&Save CD Information"));

    // Yes saves before closing. The title is then found in the album file under this disc's ID.
    Boxes.SetNextAnswer(mrYes);
    EXPECT_TRUE(w->close());
    QString artist, album, year, genre;
    QStringList names;
    ASSERT_TRUE(ReadAlbumInfo(w->RIPPER->GetDiscID(), artist, album, year, genre, names));
    EXPECT_EQ(names.value(1), QStringLiteral("Typed"));

    // Saved, nothing is asked.
    Boxes.Clear();
    w->show();
    EXPECT_TRUE(w->close());
    EXPECT_TRUE(Boxes.Shown().isEmpty());
}

TEST_F(MainWindowTest, AlbumTitlesReplaceTheDefaultsOnLoad)
{
    Fake.Drives.push_back(Disc("DRIVE", 3));
    {
        // A first window serves only to learn the fake disc's ID. The inner scope destroys it
        // before the window under test opens.
        auto probe = Open();
        // A title left blank hides none of the titles after it.
        const QStringList names{QStringLiteral("Intro"), QString(), QStringLiteral("Finale")};
        // Artist, album, year and genre are left empty; only the track names are written.
        ASSERT_TRUE(WriteAlbumInfo(probe->RIPPER->GetDiscID(), QString(), QString(), QString(),
                                   QString(), &names));
    }
    auto w = Open();
    EXPECT_EQ(w->ListView1->Row(0)->Caption(), QStringLiteral("Intro"));
    // The blank second title stays blank, and the third still lands on row 2, numbered "03".
    EXPECT_EQ(w->ListView1->Row(1)->Caption(), QString());
    EXPECT_EQ(w->ListView1->Row(2)->Caption(), QStringLiteral("Finale"));
    EXPECT_EQ(w->ListView1->Row(2)->SubItem(TTrackRow::siNumber), QStringLiteral("03"));
}

TEST_F(MainWindowTest, UnwritableSettingsAreReportedOnceAndTheProgramGoesOn)
{
    Fake.Drives.push_back(Disc("DRIVE", 3));
    // A file where the configuration folder should be: the first start cannot write there.
    const QString folder = ConfigFolder();
    // Replaces the configuration folder with a plain file of the same name, so writing the
    // settings file inside it fails with "Not a directory".
    ASSERT_TRUE(QDir(folder).removeRecursively());
    {
        QFile blocker(folder);
        // The QFile goes out of scope at the end of the block, which closes it and leaves an empty
        // file behind.
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    const QString failure = QStringLiteral("Unable to write to %1/tarvik.ini: Not a directory");
    auto w = Open();
    // The failure is reported once, in an "Error Report" box that names the path. The drive, the
    // rows and the encoder's default 128 kbit/s are all still set up.
    ASSERT_EQ(Boxes.Shown().size(), 1);
    EXPECT_EQ(Boxes.Shown().at(0).Caption, QStringLiteral("Error Report"));
    EXPECT_TRUE(Boxes.Shown().at(0).Text.contains(failure.arg(folder)));
    EXPECT_EQ(w->cboDrive->count(), 1);
    EXPECT_EQ(w->ListView1->RowCount(), 3);
    EXPECT_EQ(w->LameCoder1->Bitrate(), 128u);
    // Closing with the settings the start could not write loses nothing: no second report.
    ShowAndSettle(w.get());
    // Nothing changed since the failed write, so closing reports nothing more.
    w->close();
    EXPECT_EQ(Boxes.Shown().size(), 1);

    // Settings changed during the run and lost at close are reported, in the window while
    // there is one, on standard error otherwise.
    for (const bool shown : {true, false}) {
        // Each round starts with no recorded boxes. The one report from Open is always the first
        // box.
        Boxes.Clear();
        auto next = Open();
        // A changed bit rate gives the close something to write, so the write is tried again and
        // fails.
        Settings.BitRates = shown ? 64 : 96;
        if (shown)
            ShowAndSettle(next.get());
        // Standard error is captured around the close alone, so only the close's own report is
        // checked.
        testing::internal::CaptureStderr();
        next->close();
        const std::string printed = testing::internal::GetCapturedStderr();
        // Shown: the start-up report plus the close's report in a box. Hidden: only the start-up
        // box, and the close's report goes to standard error.
        ASSERT_EQ(Boxes.Shown().size(), shown ? 2 : 1);
        if (shown)
            EXPECT_TRUE(Boxes.Shown().at(1).Text.contains(failure.arg(folder)));
        else
            EXPECT_NE(printed.find(failure.arg(folder).toStdString()), std::string::npos);
    }
    // Removes the blocking file, so later tests can create the configuration folder again.
    QFile::remove(folder);
}

TEST_F(MainWindowTest, SavingCDInformationKeepsTheAlbumAndSaysWhyItFailed)
{
    Fake.Drives.push_back(Disc("DRIVE", 3));
    auto w = Open();
    const QString id = w->RIPPER->GetDiscID();
    // Reads back only the four album keys stored for this disc.
    const auto stored = [&] {
        QString artist, album, year, genre;
        ReadStoredAlbumInfo(id, artist, album, year, genre);
        return QStringList{artist, album, year, genre};
    };
    // A disc saved for the first time gets the four album keys, empty.
    w->SaveCDInformation1Click();
    EXPECT_EQ(stored(), QStringList(4, QString()));
    EXPECT_TRUE(QFile(AlbumInfoFileName()).open(QIODevice::ReadOnly));

    // What the user or another program stored for the album stays.
    ASSERT_TRUE(WriteAlbumInfo(id, QStringLiteral("Band"), QStringLiteral("Record"),
                               QStringLiteral("1984"), QStringLiteral("Rock")));
    w->ListView1->Row(1)->SetCaption(QStringLiteral("Second"));
    w->SaveCDInformation1Click();
    EXPECT_EQ(stored(), Texts({"Band", "Record", "1984", "Rock"}));
    QString artist, title, year, genre;
    QStringList names;
    ReadAlbumInfo(id, artist, title, year, genre, names);
    // Only the first three names are compared; the unchanged rows keep their default titles.
    EXPECT_EQ(names.mid(0, 3), Texts({"Track01", "Second", "Track03"}));
    EXPECT_TRUE(Boxes.Shown().isEmpty()); // success is silent

    // A file that cannot be written is named, with the reason.
    ASSERT_TRUE(QFile::remove(AlbumInfoFileName()));
    ASSERT_TRUE(QDir().mkdir(AlbumInfoFileName()));
    w->SaveCDInformation1Click();
    ASSERT_EQ(Boxes.Shown().size(), 1);
    EXPECT_TRUE(Boxes.Shown().at(0).Text.contains(AlbumInfoFileName() +
                                                  QStringLiteral(": it is not a regular file")));
    EXPECT_TRUE(QDir().rmdir(AlbumInfoFileName()));
}

TEST_F(MainWindowTest, StartUpHandsTheSettingsToTheEncoder)
{
    auto w = Open();
    // These encoder values hold straight after start-up, before SetLameCoder is called.
    EXPECT_EQ(w->LameCoder1->DefaultExt(), QStringLiteral(".mp3"));
    EXPECT_EQ(w->LameCoder1->EnableVBR(), -1);
    EXPECT_EQ(w->LameCoder1->WriteVBRHeader(), -1);
    EXPECT_EQ(w->LameCoder1->CRC(), -1);
    EXPECT_EQ(w->LameCoder1->VBRQuality(), 5);

    Settings.SampleRates = 32000;
    Settings.BitRates = 192;
    Settings.MaxBitRates = 256;
    // 0x103 keeps its low byte, 0x03, and the encoder then reports MONO.
    Settings.Mode = 0x103; // only the low byte counts
    // Quality 2 reaches the encoder as HIGH_QUALITY.
    Settings.Quality = 2;
    Settings.EnableVBR = -1;
    Settings.WriteVBRHeader = 0;
    Settings.CopyRight = -1;
    // Any value other than 0 and -1 passes through unchanged: 7 stays 7.
    Settings.Original = 7;
    Settings.CRC = 0;
    Settings.bPrivate = -1;
    w->SetLameCoder();
    EXPECT_EQ(w->LameCoder1->SampleRate(), 32000u);
    EXPECT_EQ(w->LameCoder1->Bitrate(), 192u);
    EXPECT_EQ(w->LameCoder1->MaxBitrate(), 256u);
    EXPECT_EQ(w->LameCoder1->Mode(), MONO);
    EXPECT_EQ(w->LameCoder1->Quality(), HIGH_QUALITY);
    EXPECT_EQ(w->LameCoder1->EnableVBR(), -1);
    EXPECT_EQ(w->LameCoder1->WriteVBRHeader(), 0);
    EXPECT_EQ(w->LameCoder1->Copyright(), -1);
    EXPECT_EQ(w->LameCoder1->Original(), 7);
    EXPECT_EQ(w->LameCoder1->CRC(), 0);
    EXPECT_EQ(w->LameCoder1->Private(), -1);
}

TEST_F(MainWindowTest, ClosingStopsPlaybackAndSavesTheSettings)
{
    Fake.Drives.push_back(Disc("DRIVE", 2));
    auto w = Open();
    // Playback is started and seen to move, so closing has something to stop.
    w->btnPlayClick();
    PlayOn();
    Settings.OutDir = QStringLiteral("/music/out");
    w->close();
    // The close stops playback exactly once, and the changed output folder is in the settings
    // file.
    EXPECT_EQ(Fake.Count(QStringLiteral("CR_StopPlayTrack")), 1);
    QFile file(SettingsFileName());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("OutDir=/music/out"));
}

// --- the player ---

TEST_F(MainWindowTest, PlayWithoutRowsDoesNothing)
{
    TFakeCDRip::TDrive empty = Disc("DRIVE", 0);
    // With the table of contents cleared, the list gets no rows.
    empty.Toc.clear();
    Fake.Drives.push_back(empty);
    auto w = Open();
    w->btnPlayClick();
    EXPECT_FALSE(w->PlayActive());
    EXPECT_EQ(Fake.Count(QStringLiteral("CR_PlayTrack")), 0);
}

TEST_F(MainWindowTest, PlayWithoutSelectionPlaysTheFirstTrack)
{
    Fake.Drives.push_back(Disc("DRIVE", 4));
    auto w = Open();
    // With nothing selected, Play selects row 0 and plays track 1: tracks count from 1, rows from
    // 0.
    w->btnPlayClick();
    EXPECT_EQ(Fake.LastPlayTrack, 1);
    EXPECT_EQ(w->ListView1->SelectedIndex(), 0);
    EXPECT_EQ(w->CurrentTrack(), 0);
    EXPECT_TRUE(w->PlayActive());
    EXPECT_FALSE(w->Paused());

    // The poll marks the row now playing, and only that one.
    PlayOn();
    w->Timer1Timer();
    EXPECT_EQ(w->ListView1->Row(0)->ImageIndex(), imgNowPlaying);
    EXPECT_EQ(w->ListView1->Row(1)->ImageIndex(), imgAudioTrack);
}

TEST_F(MainWindowTest, PlayOnADataRowPlaysNothingButArmsThePlayer)
{
    Fake.Drives.push_back(Disc("DRIVE", 2, 1));
    auto w = Open();
    // Row 2 is the data track.
    w->ListView1->SelectRow(2);
    // No track is sent to the drive, yet the player counts as active with no current track.
    w->btnPlayClick();
    EXPECT_EQ(Fake.Count(QStringLiteral("CR_PlayTrack")), 0);
    EXPECT_TRUE(w->PlayActive());
    EXPECT_EQ(w->CurrentTrack(), -1);

    // With nothing played the poll has nothing to continue from.
    w->Timer1Timer();
    EXPECT_EQ(Fake.Count(QStringLiteral("CR_PlayTrack")), 0);
}

TEST_F(MainWindowTest, NextAndPreviousStopAtTheEnds)
{
    Fake.Drives.push_back(Disc("DRIVE", 3));
    auto w = Open();
    TListView* list = w->ListView1;

    // With nothing selected, Next and Previous send nothing.
    w->btnForwardClick(); // nothing selected
    w->btnBackwardClick();
    EXPECT_EQ(Fake.Count(QStringLiteral("CR_PlayTrack")), 0);

    list->SelectRow(0);
    // Previous on the first row stays on it and plays nothing.
    w->btnBackwardClick();
    EXPECT_EQ(Fake.Count(QStringLiteral("CR_PlayTrack")), 0);
    EXPECT_EQ(list->SelectedIndex(), 0);

    // Next moves the selection, the current item and playback one row down, so row 1 plays track
    // 2.
    w->btnForwardClick();
    EXPECT_EQ(Fake.LastPlayTrack, 2);
    EXPECT_EQ(list->SelectedIndex(), 1);
    EXPECT_EQ(list->SelCount(), 1);
    EXPECT_EQ(list->currentItem(), list->Row(1));
    w->btnForwardClick();
    EXPECT_EQ(Fake.LastPlayTrack, 3);
    // Next on the last row does nothing; the play count stays at 2.
    w->btnForwardClick(); // the last row
    EXPECT_EQ(Fake.Count(QStringLiteral("CR_PlayTrack")), 2);
    EXPECT_EQ(list->SelectedIndex(), 2);

    // Previous from row 2 plays track 2 and makes row 1 current.
    w->btnBackwardClick();
    EXPECT_EQ(Fake.LastPlayTrack, 2);
    EXPECT_EQ(w->CurrentTrack(), 1);
}

TEST_F(MainWindowTest, EndOfTheLastTrackWrapsToTheFirst)
{
    Fake.Drives.push_back(Disc("DRIVE", 3));
    auto w = Open();
    w->ListView1->SelectRow(2);
    w->btnPlayClick();
    PlayOn();
    // The first tick sees the position moved since Play, so the track is still running.
    w->Timer1Timer(); // still playing: nothing moves on
    EXPECT_EQ(Fake.Count(QStringLiteral("CR_PlayTrack")), 1);
    // No PlayOn since the last tick, so the position stayed put and the track counts as ended.
    // After the last row, play wraps to track 1 and selects row 0.
    w->Timer1Timer(); // the position stopped: the track ended
    EXPECT_EQ(Fake.LastPlayTrack, 1);
    EXPECT_EQ(w->CurrentTrack(), 0);
    EXPECT_EQ(w->ListView1->SelectedIndex(), 0);
    EXPECT_EQ(w->ListView1->SelCount(), 1);
    // Once the wrapped track moves, row 0 shows as now playing and row 2 goes back to the audio
    // image.
    PlayOn();
    w->Timer1Timer();
    EXPECT_EQ(w->ListView1->Row(0)->ImageIndex(), imgNowPlaying);
    EXPECT_EQ(w->ListView1->Row(2)->ImageIndex(), imgAudioTrack);
}

TEST_F(MainWindowTest, ContinuationPassesOverDataTracks)
{
    // Audio, data, audio, data: after track 1 comes track 3, after track 3 track 1 again.
    Fake.Drives.push_back(TFakeCDRip::MakeDrive(
        "DRIVE", {0, 750, 1500, 2250}, 3000,
        {cdrip::AUDIOTRKFLAG, DATATRKFLAG, cdrip::AUDIOTRKFLAG, DATATRKFLAG}));
    auto w = Open();
    w->btnPlayClick();
    EXPECT_EQ(Fake.LastPlayTrack, 1);
    // Each pair of ticks needs a PlayOn before it: the first tick sees movement and the second
    // sees a standstill.
    PlayOn();
    w->Timer1Timer();
    w->Timer1Timer();
    EXPECT_EQ(Fake.LastPlayTrack, 3);
    EXPECT_EQ(w->CurrentTrack(), 2);
    PlayOn();
    w->Timer1Timer();
    w->Timer1Timer();
    EXPECT_EQ(Fake.LastPlayTrack, 1);
    EXPECT_EQ(w->CurrentTrack(), 0);
    // Three plays in all: track 1, track 3, then track 1 again. The data row keeps its image.
    EXPECT_EQ(Fake.Count(QStringLiteral("CR_PlayTrack")), 3);
    EXPECT_EQ(w->ListView1->Row(1)->ImageIndex(), imgDataTrack);
}

TEST_F(MainWindowTest, SingleAudioTrackRepeatsItself)
{
    // One audio track followed by one data track.
    Fake.Drives.push_back(Disc("DRIVE", 1, 1));
    auto w = Open();
    w->btnPlayClick();
    // No PlayOn, so the first tick already sees the track ended. The only audio track is played
    // again and stays active.
    w->Timer1Timer();
    EXPECT_EQ(Fake.Count(QStringLiteral("CR_PlayTrack")), 2);
    EXPECT_EQ(Fake.LastPlayTrack, 1);
    EXPECT_TRUE(w->PlayActive());
}

TEST_F(MainWindowTest, PauseHoldsThePollAndPauseAgainResumes)
{
    Fake.Drives.push_back(Disc("DRIVE", 3));
    auto w = Open();
    w->btnPlayClick();
    PlayOn();
    w->Timer1Timer();

    // The first pause sends a non-zero pause to the drive.
    w->imgPauseClick();
    EXPECT_TRUE(w->Paused());
    EXPECT_NE(Fake.LastPause, 0);
    // The position stands still while paused, yet these ticks must not treat the track as ended.
    for (int tick = 0; tick < 3; ++tick)
        w->Timer1Timer();
    EXPECT_EQ(Fake.Count(QStringLiteral("CR_PlayTrack")), 1);
    EXPECT_EQ(w->CurrentTrack(), 0);

    // Pause again resumes with a zero pause, so the drive gets two pause calls in all.
    w->imgPauseClick();
    EXPECT_FALSE(w->Paused());
    EXPECT_EQ(Fake.LastPause, 0);
    EXPECT_EQ(Fake.Count(QStringLiteral("CR_PauseCD")), 2);
}

TEST_F(MainWindowTest, PlayAfterPauseAndStopClearsThePause)
{
    Fake.Drives.push_back(Disc("DRIVE", 3));
    auto w = Open();
    w->btnPlayClick();
    w->imgPauseClick();
    // Stop idles the player, but the paused flag survives it.
    w->btnStopClick();
    EXPECT_TRUE(w->Paused()); // Stop keeps it
    EXPECT_FALSE(w->PlayActive());
    EXPECT_EQ(w->CurrentTrack(), -1);
    w->ListView1->SelectRow(1);
    // Play clears that flag and plays the selected row 1, which is track 2.
    w->btnPlayClick();
    EXPECT_EQ(Fake.LastPlayTrack, 2);
    EXPECT_FALSE(w->Paused());
}

TEST_F(MainWindowTest, StoppedRowLosesTheNowPlayingImage)
{
    Fake.Drives.push_back(Disc("DRIVE", 3));
    auto w = Open();
    w->btnPlayClick();
    PlayOn();
    w->Timer1Timer();
    ASSERT_EQ(w->ListView1->Row(0)->ImageIndex(), imgNowPlaying);
    // After Stop, the next tick gives the row back its audio image without starting another track.
    w->btnStopClick();
    EXPECT_EQ(Fake.Count(QStringLiteral("CR_StopPlayTrack")), 1);
    w->Timer1Timer();
    EXPECT_EQ(w->ListView1->Row(0)->ImageIndex(), imgAudioTrack);
    EXPECT_EQ(Fake.Count(QStringLiteral("CR_PlayTrack")), 1);
}

TEST_F(MainWindowTest, ChangingTheDriveWhilePlayingStopsFirst)
{
    Fake.Drives.push_back(Disc("FIRST", 3));
    Fake.Drives.push_back(Disc("SECOND", 2));
    auto w = Open();
    w->ListView1->SelectRow(1);
    w->btnPlayClick();
    // Paused and resumed, then playing on, so the drive change meets a running track.
    w->imgPauseClick();
    w->imgPauseClick();
    PlayOn();

    w->cboDrive->setCurrentIndex(1);
    // The change stops playback once and clears the current track and selection before the new
    // disc's two rows are loaded.
    w->cboDriveClick();
    EXPECT_EQ(Fake.Count(QStringLiteral("CR_StopPlayTrack")), 1);
    EXPECT_FALSE(w->PlayActive());
    EXPECT_EQ(w->CurrentTrack(), -1);
    EXPECT_EQ(w->ListView1->RowCount(), 2);
    EXPECT_EQ(w->ListView1->SelectedIndex(), -1);
    // Nothing is continued on the new disc.
    w->Timer1Timer();
    EXPECT_EQ(Fake.Count(QStringLiteral("CR_PlayTrack")), 1);
}

TEST_F(MainWindowTest, EjectWhilePlayingLeavesThePlayerIdle)
{
    Fake.Drives.push_back(Disc("DRIVE", 3));
    auto w = Open();
    w->btnPlayClick();
    PlayOn();
    // The TOC is emptied before the eject, so the reload after it finds no tracks.
    Fake.Drives[0].Toc.clear(); // the tray is open once the eject has run
    // Eject sends a non-zero eject, stops playback once and empties the list.
    w->btnEjectClick();
    EXPECT_NE(Fake.LastEject, 0);
    EXPECT_EQ(Fake.Count(QStringLiteral("CR_StopPlayTrack")), 1);
    EXPECT_EQ(w->ListView1->RowCount(), 0);
    EXPECT_FALSE(w->PlayActive());
    EXPECT_EQ(w->CurrentTrack(), -1);

    // The disc comes back: the poll fills the list and plays nothing by itself.
    Fake.Drives[0] = Disc("DRIVE", 3);
    w->Timer1Timer();
    EXPECT_EQ(w->ListView1->RowCount(), 3);
    EXPECT_EQ(Fake.Count(QStringLiteral("CR_PlayTrack")), 1);
}

// --- the face ---

TEST_F(MainWindowTest, HotAreasIncludeBothBounds)
{
    EXPECT_EQ(TfrmMain::HotAreaAt({60, 170}), 0);
    // Both ends of a hot area are inside it: x 37 and 93 and y 155 and 190 hit area 0, while x 36
    // and y 192 miss.
    EXPECT_EQ(TfrmMain::HotAreaAt({37, 155}), 0);
    EXPECT_EQ(TfrmMain::HotAreaAt({93, 190}), 0);
    EXPECT_EQ(TfrmMain::HotAreaAt({36, 170}), -1);
    EXPECT_EQ(TfrmMain::HotAreaAt({60, 192}), -1);
    // The areas are numbered in the same order as the lit images: 9 is play and 10 is pause, as
    // the hover below shows.
    EXPECT_EQ(TfrmMain::HotAreaAt({212, 440}), 9);
    EXPECT_EQ(TfrmMain::HotAreaAt({240, 440}), 10);
    EXPECT_EQ(TfrmMain::HotAreaAt({600, 125}), 15); // select all, after the fifteen lit buttons
}

TEST_F(MainWindowTest, HoverLightsOneImageAtATime)
{
    Fake.Drives.push_back(Disc("DRIVE", 1));
    auto w = Open();
    ShowAndSettle(w.get());
    const QList<TImage*> images = w->HoverImages();
    ASSERT_EQ(images.size(), TfrmMain::HoverCount);
    // Every lit image starts hidden.
    for (TImage* image : images)
        EXPECT_FALSE(image->isVisible());
    // A move over the face resets the list's Tag to 0.
    w->ListView1->Tag = 1;
    w->Image1MouseMove(w->Image1, {}, 212, 440);
    EXPECT_TRUE(w->imgPlay->isVisible());
    EXPECT_EQ(w->ListView1->Tag, 0);
    // Lighting pause hides play, so only one image is visible at a time.
    w->Image1MouseMove(w->Image1, {}, 240, 440);
    EXPECT_FALSE(w->imgPlay->isVisible());
    EXPECT_TRUE(w->imgPause->isVisible());
    // The hit test takes screen coordinates, hence mapToGlobal. The caption strip at (300, 20)
    // drags the window and turns off the lit image; the select-all area stays client.
    EXPECT_EQ(w->WMNCHitTest(w->mapToGlobal(QPoint(300, 20))), TfrmMain::HTCAPTION);
    EXPECT_FALSE(w->imgPause->isVisible());
    EXPECT_EQ(w->WMNCHitTest(w->mapToGlobal(QPoint(600, 125))), TfrmMain::HTCLIENT);
}

TEST_F(MainWindowTest, ErrorReportShowsTheMessageBetweenTheLineBreaks)
{
    auto w = Open();
    // One error with a message and one with an empty message. Each is shown in its own error box
    // with only an OK button.
    w->HandleProc(nullptr, Exception(QStringLiteral("Disk full")));
    w->HandleProc(nullptr, ECDRIPError(QString()));
    ASSERT_EQ(Boxes.Shown().size(), 2);
    const TMessageBoxRequest& box = Boxes.Shown().at(0);
    EXPECT_EQ(box.Caption, QStringLiteral("Error Report"));
    EXPECT_EQ(box.Kind, TMsgDlgType::mtError);
    EXPECT_EQ(box.Buttons, QList<TMsgDlgBtn>{TMsgDlgBtn::mbOK});
    EXPECT_TRUE(box.Text.startsWith(QStringLiteral("We are sorry that a problem has encounted:\r\n"
                                                   "Please tell me the Error to ")));
    // The message sits between two blank lines, right before the closing thanks.
    EXPECT_TRUE(box.Text.endsWith(QStringLiteral(":\r\n\r\nDisk full\r\n\r\nThank you.")));
    // An empty message leaves four line breaks in a row.
    EXPECT_TRUE(Boxes.Shown().at(1).Text.contains(QStringLiteral(":\r\n\r\n\r\n\r\nThank you.")));
}

} // namespace
