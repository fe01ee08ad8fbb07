/*
 * Tests drive the options dialog directly against the global Settings and LookupSettings.
 * Constructing TfrmOptions loads its controls from those globals, and OKClick checks the output
 * folder and name pattern before it stores anything. OKClick then writes the fields back in order,
 * so a bad combo value throws part-way through. btnDefaultClick resets the globals at once rather
 * than on OK. The fixture restores the defaults around each test, because every test changes the
 * shared globals.
 */
#include "app/Options.h"
#include "app/globals.h"
#include "base/Exception.h"
#include "controls/BrowseDr.h"
#include "support/gui/FakeShellBrowser.h"
#include "support/gui/MessageBoxAnswerer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class Options : public ::testing::Test
{
protected:
    // Defaults are set before a test so that values left by an earlier test never reach the
    // dialog's load.
    void SetUp() override { SetDefaultSettings(); }
    // Defaults are set again afterwards so that tests outside this fixture also see the default
    // Settings.
    void TearDown() override { SetDefaultSettings(); }
};

// Returns those of the four controls that the VBR check box switches which are enabled now; the
// order of the list does not matter, since callers only count it or test it for emptiness.
QList<QWidget*> EnabledVBRControls(const TfrmOptions& dlg)
{
    QList<QWidget*> on;
    // The casts give the braced list one element type, QWidget*, so it can be iterated.
    for (QWidget* w : {static_cast<QWidget*>(dlg.CheckBox7), static_cast<QWidget*>(dlg.ComboBox8),
                       static_cast<QWidget*>(dlg.ComboBox3), static_cast<QWidget*>(dlg.ComboBox5)})
        if (w->isEnabled())
            on.append(w);
    return on;
}

} // namespace

TEST_F(Options, LaysOutTheDialogAndItsTabOrder)
{
    TfrmOptions dlg;
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Options"));
    // The first layout, grown by the name pattern in the output group and the FLAC and tags
    // groups below the MP3 group.
    EXPECT_EQ(dlg.size(), QSize(348, 455));
    EXPECT_EQ(dlg.font().family(), QStringLiteral("Arial"));
    EXPECT_EQ(dlg.font().pointSize(), 9);
    EXPECT_EQ(dlg.GroupBox2->geometry(), QRect(9, 113, 329, 209));
    EXPECT_EQ(dlg.ComboBox8->geometry(), QRect(220, 81, 92, 23));
    EXPECT_EQ(dlg.OK->geometry(), QRect(176, 428, 75, 23));
    EXPECT_TRUE(dlg.OK->isDefault());
    EXPECT_EQ(dlg.ComboBox1->count(), 3);
    EXPECT_EQ(dlg.ComboBox8->count(), 10);
    EXPECT_TRUE(dlg.ComboBox7->isHidden());
    EXPECT_TRUE(dlg.Label9->isHidden());

    // The expected order of keyboard focus, starting at the default button.
    const QList<QWidget*> expected{dlg.OK,
                                   dlg.BitBtn1,
                                   dlg.EditOutputDir,
                                   dlg.CheckBoxOpen,
                                   dlg.EditNamePattern,
                                   dlg.ComboBox1,
                                   dlg.ComboBox2,
                                   dlg.ComboBox3,
                                   dlg.ComboBox4,
                                   dlg.ComboBox5,
                                   dlg.CheckBox5,
                                   dlg.CheckBox3,
                                   dlg.CheckBox4,
                                   dlg.CheckBox8,
                                   dlg.ComboBox8,
                                   dlg.CheckBox7,
                                   dlg.CheckBox6,
                                   dlg.ComboBoxFlacLevel,
                                   dlg.CheckBoxReplayGain,
                                   dlg.CheckBoxCover,
                                   dlg.btnDefault};
    // Each step walks the focus chain from the previous expected control and skips what Tab never
    // stops on.
    for (qsizetype i = 1; i < expected.size(); ++i) {
        QWidget* next = expected[i - 1]->nextInFocusChain();
        // ComboBox7 is skipped by name because the chain still lists a hidden widget whose enabled
        // flag is set.
        while (next->focusPolicy() == Qt::NoFocus || !next->isEnabled() || next == dlg.ComboBox7 ||
               qobject_cast<QGroupBox*>(next) != nullptr)
            next = next->nextInFocusChain();
        EXPECT_EQ(next, expected[i]) << "after control " << i - 1;
    }

    auto* browse = dlg.dfsBrowseDirectoryDlgOutputDir;
    EXPECT_EQ(browse->Options(), TBrowseFlags(bfNewDialogStyle));
    EXPECT_EQ(browse->Caption(), QStringLiteral("Browse for folder"));
    EXPECT_TRUE(browse->ShowSelectionInStatus);
}

TEST_F(Options, LoadsAndStoresEveryField)
{
    // The whitespace around the folder must be trimmed when it is stored (see the check on OutDir
    // after OK).
    Settings.OutDir = QStringLiteral(" \t/srv/rips \n");
    Settings.OpenWhenDone = false;
    Settings.SampleRates = 32000;
    Settings.BitRates = 192;
    Settings.MaxBitRates = 256;
    Settings.Mode = 3;
    Settings.Quality = 2;
    Settings.VBRQuality = 7;
    Settings.EnableVBR = 1; // any non-zero value reads as true
    Settings.WriteVBRHeader = 0;
    Settings.CRC = 0;
    Settings.bPrivate = -1;
    Settings.FlacLevel = 8;
    Settings.ReplayGain = false;
    LookupSettings.Cover = true;

    TfrmOptions dlg;
    EXPECT_EQ(dlg.ComboBox1->currentText(), QStringLiteral("32000"));
    EXPECT_EQ(dlg.ComboBox2->currentText(), QStringLiteral("192"));
    EXPECT_EQ(dlg.ComboBox3->currentText(), QStringLiteral("256"));
    // Mode 3 loads as the item "Mono" and Quality 2 as the item "High".
    EXPECT_EQ(dlg.ComboBox4->currentText(), QStringLiteral("Mono"));
    EXPECT_EQ(dlg.ComboBox5->currentText(), QStringLiteral("High"));
    EXPECT_EQ(dlg.ComboBox8->currentText(), QStringLiteral("7"));
    EXPECT_FALSE(dlg.CheckBox5->isChecked());
    EXPECT_TRUE(dlg.CheckBox8->isChecked());
    EXPECT_FALSE(dlg.CheckBoxOpen->isChecked());
    EXPECT_EQ(dlg.ComboBoxFlacLevel->currentText(), QStringLiteral("8 (smallest)"));

    EXPECT_FALSE(dlg.CheckBoxReplayGain->isChecked());
    EXPECT_TRUE(dlg.CheckBoxCover->isChecked());

    dlg.CheckBox3->setChecked(true);
    dlg.ComboBox2->setCurrentIndex(5); // 96
    dlg.ComboBoxFlacLevel->setCurrentIndex(0);
    dlg.CheckBoxReplayGain->setChecked(true);
    dlg.CheckBoxCover->setChecked(false);
    dlg.OKClick();
    // A result of 1 means the dialog was accepted.
    EXPECT_EQ(dlg.result(), 1);
    EXPECT_EQ(Settings.OutDir, QStringLiteral("/srv/rips"));
    EXPECT_FALSE(Settings.OpenWhenDone);
    EXPECT_EQ(Settings.SampleRates, 32000);
    EXPECT_EQ(Settings.BitRates, 96);
    EXPECT_EQ(Settings.MaxBitRates, 256);
    EXPECT_EQ(Settings.Mode, 3);
    EXPECT_EQ(Settings.Quality, 2);
    EXPECT_EQ(Settings.VBRQuality, 7);
    EXPECT_EQ(Settings.EnableVBR, -1); // true is stored as all bits set
    EXPECT_EQ(Settings.WriteVBRHeader, 0);
    EXPECT_EQ(Settings.CopyRight, -1);
    EXPECT_EQ(Settings.Original, 0);
    EXPECT_EQ(Settings.CRC, 0);
    EXPECT_EQ(Settings.bPrivate, -1);
    EXPECT_EQ(Settings.FlacLevel, 0);
    EXPECT_TRUE(Settings.ReplayGain);
    EXPECT_FALSE(LookupSettings.Cover);
}

// SampleRates 11025 is not in ComboBox1's list, so the box shows no text. Mode 7 leaves ComboBox4
// with no current item, at index -1.
TEST_F(Options, AValueNotInItsListFailsOKAfterTheFieldsBeforeIt)
{
    Settings.SampleRates = 11025;
    Settings.Mode = 7;
    TfrmOptions dlg;
    dlg.show();
    EXPECT_EQ(dlg.ComboBox1->currentText(), QString());
    EXPECT_EQ(dlg.ComboBox4->currentIndex(), -1);

    dlg.EditOutputDir->setText(QStringLiteral("/srv/new"));
    dlg.CheckBoxOpen->setChecked(false);
    dlg.ComboBox2->setCurrentIndex(0); // 320, not stored: the failure comes first
    try {
        dlg.OKClick();
        FAIL() << "OK succeeded";
    } catch (const EConvertError& e) {
        // OKClick reads the empty sample-rate text through StrToInt, which throws. OutDir and
        // OpenWhenDone have already been stored by then, but BitRates keeps its default of 128.
        EXPECT_EQ(e.Message(), QStringLiteral("'' is not a valid integer value"));
    }
    // The OK button raises it too, for the application's error report to show.
    EXPECT_THROW(dlg.OK->click(), EConvertError);
    // The exception leaves the dialog open and unanswered, with a result of 0.
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), 0);
    EXPECT_EQ(Settings.OutDir, QStringLiteral("/srv/new"));
    EXPECT_FALSE(Settings.OpenWhenDone);
    EXPECT_EQ(Settings.SampleRates, 11025);
    EXPECT_EQ(Settings.BitRates, 128);

    // Picking a rate lets OK through; the stereo mode that showed nothing is stored as -1.
    dlg.ComboBox1->setCurrentIndex(2);
    dlg.OKClick();
    EXPECT_EQ(Settings.SampleRates, 22050);
    EXPECT_EQ(Settings.BitRates, 320);
    // The index of -1 is stored as it stands, with no check against the list.
    EXPECT_EQ(Settings.Mode, -1);
    EXPECT_FALSE(dlg.isVisible());
}

TEST_F(Options, OKRefusesAFolderThatIsNoFullPathAndSaysWhy)
{
    // TMessageBoxAnswerer records each message box instead of showing it, so the test can read the
    // texts and kinds.
    TMessageBoxAnswerer boxes;
    Settings.OutDir = QStringLiteral("/srv/old");
    TfrmOptions dlg;
    dlg.show();
    for (const char* outDir : {"", " \t ", "Music", "../Music"}) {
        dlg.EditOutputDir->setText(QString::fromUtf8(outDir));
        // OpenWhenDone staying true although the box is unchecked shows that the folder is checked
        // before any field is stored.
        dlg.CheckBoxOpen->setChecked(false);
        dlg.OKClick();
        // Nothing is stored, and the dialog stays open on the folder.
        EXPECT_EQ(Settings.OutDir, QStringLiteral("/srv/old"));
        EXPECT_TRUE(Settings.OpenWhenDone);
        EXPECT_TRUE(dlg.isVisible());
    }
    // Four refusals give four boxes: index 0 is the empty folder, 1 the blank one, 2 "Music" and 3
    // "../Music".
    ASSERT_EQ(boxes.Shown().size(), 4);
    EXPECT_EQ(
        boxes.Shown()[1].Text,
        QStringLiteral("Choose an output folder: the extracted files need a folder to go to."));
    EXPECT_TRUE(boxes.Shown()[2].Text.startsWith(
        QStringLiteral("The output folder \"Music\" is not a full path.")));
    EXPECT_EQ(boxes.Shown()[2].Kind, TMsgDlgType::mtWarning);
    // The home folder's short form is a full path; it is kept as typed.
    dlg.EditOutputDir->setText(QStringLiteral("~/Music"));
    dlg.OKClick();
    EXPECT_EQ(Settings.OutDir, QStringLiteral("~/Music"));
    EXPECT_FALSE(dlg.isVisible());
}

// A pattern that cannot name files is not stored: the user is told why and stays on it; a
// blank one is the default.
TEST_F(Options, OKRefusesANamePatternThatCannotNameFiles)
{
    TMessageBoxAnswerer boxes;
    Settings.OutDir = QStringLiteral("/srv/music");
    TfrmOptions dlg;
    dlg.show();
    // The default pattern is "%t".
    EXPECT_EQ(dlg.EditNamePattern->text(), QStringLiteral("%t"));
    // "%a/%A" has no per-track field, so every track would get the same name.
    dlg.EditNamePattern->setText(QStringLiteral("%a/%A"));
    dlg.OKClick();
    EXPECT_EQ(Settings.NamePattern, QStringLiteral("%t"));
    EXPECT_TRUE(dlg.isVisible());
    ASSERT_EQ(boxes.Shown().size(), 1);
    EXPECT_TRUE(boxes.Shown()[0].Text.startsWith(
        QStringLiteral("The file name pattern \"%a/%A\" cannot name files: ")));
    // A valid pattern is stored with its surrounding blanks trimmed.
    dlg.EditNamePattern->setText(QStringLiteral(" %a/%A/%n %t "));
    dlg.OKClick();
    EXPECT_EQ(Settings.NamePattern, QStringLiteral("%a/%A/%n %t"));

    // OutDir is still the valid /srv/music here, so only the pattern decides the outcome of OK.
    TfrmOptions blank;
    blank.EditNamePattern->clear();
    blank.OKClick();
    EXPECT_EQ(Settings.NamePattern, QStringLiteral("%t"));
}

TEST_F(Options, VBRControlsFollowTheEnableBoxOnlyWhenItChangesState)
{
    // With EnableVBR at 0, loading leaves CheckBox6 unchecked, as it already was, so no toggle
    // reaches the enabling rule.
    Settings.EnableVBR = 0;
    TfrmOptions off;
    EXPECT_FALSE(off.CheckBox6->isChecked());
    EXPECT_EQ(EnabledVBRControls(off).size(), 4); // no state change, so the rule never ran
    off.CheckBox6->setChecked(true);
    // Checking the box enables the controls, which were already on, so the count stays 4.
    EXPECT_EQ(EnabledVBRControls(off).size(), 4);
    off.CheckBox6->setChecked(false);
    // Unchecking turns off all four VBR controls, but ComboBox4 (stereo mode) is not among them.
    EXPECT_TRUE(EnabledVBRControls(off).isEmpty());
    EXPECT_TRUE(off.ComboBox4->isEnabled());

    // Disabled controls are stored as usual.
    off.ComboBox5->setCurrentIndex(3);
    off.OKClick();
    EXPECT_EQ(Settings.Quality, 3);
    EXPECT_EQ(Settings.EnableVBR, 0);

    Settings.EnableVBR = -1;
    TfrmOptions on;
    EXPECT_TRUE(on.CheckBox6->isChecked());
    EXPECT_EQ(EnabledVBRControls(on).size(), 4);
}

TEST_F(Options, DefaultThenCancelKeepsTheDefaultsInSettings)
{
    // ConfirmReplace is set away from its default to show that the defaults button leaves it
    // alone.
    Settings.ConfirmReplace = false;
    Settings.OutDir = QStringLiteral("/srv/old");
    Settings.SampleRates = 22050;
    Settings.EnableVBR = 0;
    Settings.CRC = 0;
    TfrmOptions dlg;
    // The defaults are written to Settings immediately, before any OK or Cancel.
    dlg.btnDefaultClick();
    EXPECT_FALSE(Settings.ConfirmReplace);
    EXPECT_EQ(Settings.OutDir, QDir::homePath() + QStringLiteral("/Music"));
    EXPECT_EQ(Settings.SampleRates, 44100);
    EXPECT_EQ(Settings.EnableVBR, -1);
    EXPECT_EQ(Settings.CRC, -1);
    EXPECT_EQ(dlg.EditOutputDir->text(), Settings.OutDir);
    EXPECT_EQ(dlg.ComboBox1->currentText(), QStringLiteral("44100"));
    EXPECT_EQ(dlg.ComboBox2->currentText(), QStringLiteral("128"));
    EXPECT_TRUE(dlg.CheckBox6->isChecked());

    dlg.show();
    // BitBtn1 cancels with a result of 2, but the Settings that btnDefaultClick reset stay reset.
    dlg.BitBtn1->click();
    EXPECT_EQ(dlg.result(), 2);
    EXPECT_EQ(Settings.SampleRates, 44100);
    EXPECT_EQ(Settings.OutDir, QDir::homePath() + QStringLiteral("/Music"));

    TfrmOptions escaped;
    escaped.show();
    // reject(), which Esc also reaches, gives the same result of 2 as the Cancel button.
    escaped.reject();
    EXPECT_EQ(escaped.result(), 2);
}

TEST_F(Options, BrowseFillsTheFolderWithATrailingSeparator)
{
    QTemporaryDir dir;
    const QString music = QDir::cleanPath(dir.path() + QStringLiteral("/Music"));
    QDir().mkpath(music);
    TFakeShellBrowser browser;
    std::optional<TShellItem> answer;
    // Each call to SpeedButtonOutputDirClick gets the current value of `answer`; an empty optional
    // stands for the user cancelling.
    browser.User = [&](TFakeShellBrowser&) { return answer; };

    Settings.OutDir = QString();
    TfrmOptions dlg;
    // An empty box opens the browser without a selection.
    answer = TShellItem{music, QStringLiteral("Music")};
    // The browser opens with no selection because the edit box is empty.
    dlg.SpeedButtonOutputDirClick();
    EXPECT_EQ(browser.Info.Flags, 68u);
    EXPECT_TRUE(browser.SelectedPaths.isEmpty());
    EXPECT_EQ(browser.Text, QStringLiteral("Browse for folder"));
    // A chosen folder is put in the box with a trailing '/'.
    EXPECT_EQ(dlg.EditOutputDir->text(), music + QLatin1Char('/'));

    // The box's folder is where the browser opens; a root gets no second separator.
    answer = TShellItem{QStringLiteral("/"), QStringLiteral("File System")};
    dlg.SpeedButtonOutputDirClick();
    // The browser is opened on the folder that the box held before, without its trailing
    // separator.
    EXPECT_EQ(browser.SelectedPaths, QStringList{music});
    EXPECT_EQ(dlg.EditOutputDir->text(), QStringLiteral("/"));

    // Cancel changes nothing.
    answer.reset();
    dlg.SpeedButtonOutputDirClick();
    EXPECT_EQ(dlg.EditOutputDir->text(), QStringLiteral("/"));

    // An item without a path still counts as chosen: the box gets a lone separator.
    dlg.EditOutputDir->setText(music);
    answer = TShellItem{QString(), QStringLiteral("Desktop")};
    dlg.SpeedButtonOutputDirClick();
    // An empty path plus the added separator leaves just "/".
    EXPECT_EQ(dlg.EditOutputDir->text(), QStringLiteral("/"));
}

TEST(StrToInt, ReadsDecimalAndHexadecimalAndRejectsTheRest)
{
    EXPECT_EQ(StrToInt(QStringLiteral("44100")), 44100);
    EXPECT_EQ(StrToInt(QStringLiteral("  -7")), -7);
    // A leading '$' and a leading "0x" both mark hexadecimal: "$1F" is 31 and "0x10" is 16.
    EXPECT_EQ(StrToInt(QStringLiteral("$1F")), 31);
    EXPECT_EQ(StrToInt(QStringLiteral("0x10")), 16);
    // Leading blanks are accepted but trailing ones are not ("1 "). An empty string, a hex prefix
    // with no digits and a value past the int range all throw.
    for (const char* bad : {"", " ", "12a", "0x", "1 ", "99999999999"})
        EXPECT_THROW(StrToInt(QString::fromLatin1(bad)), EConvertError) << bad;
}
