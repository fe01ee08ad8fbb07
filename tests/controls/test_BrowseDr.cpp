/*
 * Tests the folder-choosing component against a fake shell browser, then against the real folder
 * browser window. While a TFakeShellBrowser is alive, ShowDialog hands its request to that fake:
 * flags, root, title, caption, position, selection and status text. The fake's User callback then
 * acts as the user and returns the chosen item, or nothing to cancel. Each test reads back what
 * the fake recorded and what the dialog kept. With no fake, as in the last test, the real
 * TFolderBrowserWindow opens. That window is found among the top-level widgets from a zero-delay
 * timer, which runs inside ShowDialog's own event loop.
 */
#include "controls/BrowseDr.h"
#include "controls/FolderBrowser.h"
#include "support/gui/FakeShellBrowser.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

// A temporary tree: <root>/Music, <root>/Music/Rock, <root>/.hidden, <root>/alpha.
struct Folders
{
    // Music and Rock come from one mkpath call. The hidden folder exists so the listing test can
    // show that it is left out.
    Folders()
    {
        QDir(dir.path()).mkpath(QStringLiteral("Music/Rock"));
        QDir(dir.path()).mkpath(QStringLiteral(".hidden"));
        QDir(dir.path()).mkpath(QStringLiteral("alpha"));
    }
    // cleanPath removes doubled and trailing separators, so expected paths compare equal to what
    // the dialog and browser give back. An empty argument gives the root itself.
    QString Path(const QString& relative = {}) const
    {
        return relative.isEmpty() ? QDir::cleanPath(dir.path())
                                  : QDir::cleanPath(dir.path() + QLatin1Char('/') + relative);
    }
    // Members are built before the constructor body runs, so the temporary folder exists when
    // mkpath uses it, and it is removed with everything in it when Folders goes away.
    QTemporaryDir dir;
};

// The browse dialog as the options dialog configures it.
void ConfigureAsOptions(TdfsBrowseDirectoryDlg& dlg)
{
    dlg.Title = QStringLiteral("Choose folder where ripped files should be saved:");
    dlg.SetOptions(bfNewDialogStyle);
    dlg.SetCaption(QStringLiteral("Browse for folder"));
    // This asks for a status line, which adds 4 to the browser flags.
    dlg.ShowSelectionInStatus = true;
}

// The folder browser window on screen.
TFolderBrowserWindow* OpenBrowser()
{
    // Picks the first visible window, so a browser that was built but is hidden or already closed
    // is skipped; returns nullptr when none is showing.
    const QWidgetList widgets = QApplication::topLevelWidgets();
    for (QWidget* w : widgets) {
        if (auto* browser = qobject_cast<TFolderBrowserWindow*>(w); browser && w->isVisible())
            return browser;
    }
    return nullptr;
}

} // namespace

TEST(BrowseDr, OptionsConfigurationHandsTheBrowserItsRequest)
{
    TFakeShellBrowser browser;
    TdfsBrowseDirectoryDlg dlg;
    ConfigureAsOptions(dlg);
    EXPECT_FALSE(dlg.ShowDialog());

    // 68 is 64 from bfNewDialogStyle plus 4 for the status line that ShowSelectionInStatus asks
    // for.
    EXPECT_EQ(browser.Info.Flags, 68u);
    EXPECT_FALSE(browser.Info.Root.has_value()); // the desktop
    EXPECT_EQ(browser.Info.Title, dlg.Title);
    EXPECT_EQ(browser.Text, QStringLiteral("Browse for folder"));
    // EnableOKs records every enable call; on opening, the dialog sends true once.
    EXPECT_EQ(browser.EnableOKs, QList<bool>{true});
    // Centred: (1025 - 400) / 2 truncates to 312.
    EXPECT_EQ(browser.Rect.topLeft(), QPoint(312, 234));
    // Nothing to select on a new component.
    EXPECT_TRUE(browser.SelectedPaths.isEmpty());
    EXPECT_TRUE(browser.SelectedItems.isEmpty());
}

TEST(BrowseDr, OptionsImplyFlagsAndMapToBrowseFlags)
{
    TdfsBrowseDirectoryDlg dlg;
    dlg.SetOptions(bfUseNewUI);
    // SetOptions adds the flags an option implies and replaces the previous set: after
    // bfShareable, bfIncludeURLs and bfIncludeFiles are gone.
    EXPECT_EQ(dlg.Options(), TBrowseFlags(bfUseNewUI | bfEditBox | bfNewDialogStyle));
    dlg.SetOptions(bfIncludeURLs);
    EXPECT_EQ(dlg.Options(), TBrowseFlags(bfIncludeURLs | bfIncludeFiles | bfUseNewUI | bfEditBox |
                                          bfNewDialogStyle));
    dlg.SetOptions(bfShareable);
    EXPECT_EQ(dlg.Options(), TBrowseFlags(bfShareable | bfUseNewUI | bfEditBox | bfNewDialogStyle));

    // bfEditBox alone gives 48, that is 16 and 32, so it also asks for validation; bfUseNewUI
    // gives 80, which is 64 plus the edit box's 16.
    EXPECT_EQ(ShellBrowseFlags(bfEditBox), 48u);
    EXPECT_EQ(ShellBrowseFlags(bfUseNewUI), 80u);
    EXPECT_EQ(ShellBrowseFlags(bfDirectoriesOnly | bfComputers | bfIncludeFiles), 0x5001u);

    // A status text asks for the status line; the edit box for validation.
    TFakeShellBrowser browser;
    TdfsBrowseDirectoryDlg other;
    other.SetOptions(bfEditBox);
    other.SetStatusText(QStringLiteral("Pick one"));
    other.Center = false;
    other.ShowDialog();
    // 16 and 32 come from the edit box, and 4 from the status line the status text asks for. There
    // is no 64, since bfNewDialogStyle was not set. With Center off, the browser keeps its own
    // position of (10, 20).
    EXPECT_EQ(browser.Info.Flags, 16u | 32u | 4u);
    EXPECT_EQ(browser.Rect.topLeft(), QPoint(10, 20));
    EXPECT_EQ(browser.StatusTexts, QStringList{QStringLiteral("Pick one")});
}

TEST(BrowseDr, SelectionOfAFolderThatExistsGainsASeparatorTheBrowserDoesNotSee)
{
    Folders f;
    TFakeShellBrowser browser;
    TdfsBrowseDirectoryDlg dlg;
    dlg.SetSelection(f.Path(QStringLiteral("Music")));
    // Selection gains a separator only because the folder exists, and the browser is given the
    // path without it.
    EXPECT_EQ(dlg.Selection(), f.Path(QStringLiteral("Music")) + QLatin1Char('/'));
    dlg.ShowDialog();
    EXPECT_EQ(browser.SelectedPaths, QStringList{f.Path(QStringLiteral("Music"))});

    // A folder that does not exist keeps its text and still reaches the browser as text.
    const QString missing = f.Path(QStringLiteral("Nowhere"));
    dlg.SetSelection(missing);
    EXPECT_EQ(dlg.Selection(), missing);
    dlg.ShowDialog();
    EXPECT_EQ(browser.SelectedPaths, QStringList{missing});

    // The root keeps its only separator.
    dlg.SetSelection(QStringLiteral("/"));
    dlg.ShowDialog();
    // "/" is not stripped to an empty path.
    EXPECT_EQ(browser.SelectedPaths, QStringList{QStringLiteral("/")});
}

TEST(BrowseDr, ChosenFolderComesBackAsTheBrowserGaveIt)
{
    Folders f;
    TFakeShellBrowser browser;
    const TShellItem music{f.Path(QStringLiteral("Music")), QStringLiteral("Music")};
    // Returning an item stands for pressing OK with that folder highlighted.
    browser.User = [&](TFakeShellBrowser&) { return std::optional<TShellItem>(music); };

    TdfsBrowseDirectoryDlg dlg;
    ConfigureAsOptions(dlg);
    dlg.SetSelection(f.Path());
    ASSERT_TRUE(dlg.ShowDialog());
    EXPECT_EQ(dlg.Selection(), music.Path); // no trailing separator
    EXPECT_EQ(dlg.DisplayName(), QStringLiteral("Music"));
    EXPECT_EQ(dlg.ImageIndex(), 0); // a folder in the image list, the browser gave none
    browser.ReportedImage = 7;
    ASSERT_TRUE(dlg.ShowDialog());
    EXPECT_EQ(dlg.ImageIndex(), 7);

    // An item without a path still counts as chosen.
    browser.User = [](TFakeShellBrowser&) {
        // An item with an empty path still makes ShowDialog return true, and Selection becomes
        // empty.
        return std::optional<TShellItem>(TShellItem{QString(), QStringLiteral("Desktop")});
    };
    EXPECT_TRUE(dlg.ShowDialog());
    EXPECT_EQ(dlg.Selection(), QString());
    // And is what the next showing opens on.
    browser.User = nullptr;
    EXPECT_FALSE(dlg.ShowDialog());
    // With no path to go by, the remembered item itself is handed to the browser on the next
    // showing.
    ASSERT_EQ(browser.SelectedItems.size(), 1);
    EXPECT_EQ(browser.SelectedItems.front().DisplayName, QStringLiteral("Desktop"));

    // Cancelled: false, and the selection is emptied.
    dlg.SetSelection(f.Path());
    // A cancel clears a selection that was set just before.
    EXPECT_FALSE(dlg.ShowDialog());
    EXPECT_EQ(dlg.Selection(), QString());
}

TEST(BrowseDr, HighlightedFolderShowsInTheStatusLineAndRaisesOnSelChanged)
{
    Folders f;
    TFakeShellBrowser browser;
    // A wide status line means no text is shortened, so texts can be compared whole.
    browser.SetStatusWidth(4000);
    QStringList changes;
    TdfsBrowseDirectoryDlg dlg;
    ConfigureAsOptions(dlg);
    dlg.OnSelChanged = [&](QObject* sender, const QString& path, const TShellItem* item) {
        EXPECT_EQ(sender, &dlg);
        EXPECT_NE(item, nullptr);
        changes.append(path);
    };
    const TShellItem rock{f.Path(QStringLiteral("Music/Rock")), QStringLiteral("Rock")};
    browser.User = [&](TFakeShellBrowser& b) {
        // Highlighting stands for the user moving to Rock: it raises OnSelChanged and, with
        // ShowSelectionInStatus, puts the path in the status line.
        b.Highlight(&rock);
        // Properties set while the browser is open reach it at once.
        dlg.SetEnableOKButton(false);
        dlg.SetCaption(QStringLiteral("Pick"));
        EXPECT_EQ(dlg.Caption(), QStringLiteral("Pick"));
        // A selection set while the browser is open goes to the status line with a separator, and
        // to the browser without one.
        dlg.SetSelection(f.Path(QStringLiteral("alpha")));
        return std::optional<TShellItem>();
    };
    dlg.ShowDialog();
    EXPECT_EQ(changes, QStringList{rock.Path});
    EXPECT_EQ(browser.StatusTexts,
              (QStringList{rock.Path, f.Path(QStringLiteral("alpha")) + QLatin1Char('/')}));
    EXPECT_EQ(browser.EnableOKs, (QList<bool>{true, false}));
    EXPECT_EQ(browser.SelectedPaths, QStringList{f.Path(QStringLiteral("alpha"))});
    EXPECT_EQ(dlg.Caption(), QStringLiteral("Pick")); // stored again once closed
}

TEST(BrowseDr, ValidationFailureKeepsTheBrowserOpenUnlessCancelled)
{
    TFakeShellBrowser browser;
    TdfsBrowseDirectoryDlg dlg;
    dlg.SetOptions(bfEditBox);
    QString typed;
    bool cancel = false;
    // The handler gets the typed text and decides through the flag. ValidateFailed then gives 1 to
    // keep the browser open and 0 to let it close, as the two calls below show.
    dlg.OnValidateFailed = [&](QObject*, const QString& path, bool& c) {
        typed = path;
        c = cancel;
    };
    int keepOpen = -1, closes = -1;
    browser.User = [&](TFakeShellBrowser& b) {
        keepOpen = b.ValidateFailed(QStringLiteral("no such"));
        cancel = true;
        closes = b.ValidateFailed(QStringLiteral("still none"));
        return std::optional<TShellItem>();
    };
    dlg.ShowDialog();
    EXPECT_EQ(keepOpen, 1);
    EXPECT_EQ(closes, 0);
    EXPECT_EQ(typed, QStringLiteral("still none"));
}

TEST(BrowseDr, MinimizeNameDropsLeadingFoldersThenTheDrive)
{
    const QFontMetrics fm(QApplication::font());
    // The room is measured as the width of a sample string, so an expected result that equals that
    // sample fits exactly.
    const auto fit = [&](const QString& text, const QString& room) {
        return MinimizeName(text, fm, fm.horizontalAdvance(room));
    };
    const QString path = QStringLiteral("/aaaaaaaa/bbbbbbbb/cccccccc/");
    EXPECT_EQ(fit(path, path), path);
    EXPECT_EQ(fit(path, QStringLiteral("/.../bbbbbbbb/cccccccc/")),
              QStringLiteral("/.../bbbbbbbb/cccccccc/"));
    EXPECT_EQ(fit(path, QStringLiteral("/.../cccccccc/")), QStringLiteral("/.../cccccccc/"));
    // Width 1 leaves only the last name, which is empty because the path ends with a separator.
    EXPECT_EQ(MinimizeName(path, fm, 1), QString()); // only the (empty) last name is left

    const QString drive = QStringLiteral("C:/aaaaaaaa/bbbbbbbb/name");
    EXPECT_EQ(fit(drive, QStringLiteral("C:/.../name")), QStringLiteral("C:/.../name"));
    // Leading folders go first, then the drive, and at width 1 the bare name is left.
    EXPECT_EQ(fit(drive, QStringLiteral(".../name")), QStringLiteral(".../name"));
    EXPECT_EQ(MinimizeName(drive, fm, 1), QStringLiteral("name"));
}

TEST(BrowseDr, StatusTextIsFittedToANarrowStatusLine)
{
    Folders f;
    QDir(f.Path()).mkpath(QStringLiteral("aaaaaaaaaaaa/bbbbbbbbbbbb/cccccccccccc"));
    const QString deep =
        f.Path(QStringLiteral("aaaaaaaaaaaa/bbbbbbbbbbbb/cccccccccccc")) + QLatin1Char('/');
    TFakeShellBrowser browser;
    // The status line's own font is used so that measured widths match the ones the dialog fits
    // against; the default font is used if there is no status line.
    const QFontMetrics fm(browser.StatusLine() ? browser.StatusLine()->font() : QFont());
    TdfsBrowseDirectoryDlg dlg;
    dlg.ShowSelectionInStatus = true;

    // A folder shortens by path.
    browser.SetStatusWidth(fm.horizontalAdvance(QStringLiteral("/.../bbbbbbbbbbbb/cccccccccccc/")));
    dlg.SetSelection(deep);
    dlg.ShowDialog();
    ASSERT_FALSE(browser.StatusTexts.isEmpty());
    EXPECT_EQ(browser.StatusTexts.front(), QStringLiteral("/.../bbbbbbbbbbbb/cccccccccccc/"));

    // Other text shortens at the end.
    const QString text = QStringLiteral("Choose a folder for the ripped files");
    // Text that is not a folder path is cut at its end and given "...".
    browser.SetStatusWidth(fm.horizontalAdvance(QStringLiteral("Choose a...")));
    dlg.ShowSelectionInStatus = false;
    dlg.SetStatusText(text);
    dlg.ShowDialog();
    ASSERT_FALSE(browser.StatusTexts.isEmpty());
    EXPECT_EQ(browser.StatusTexts.front(), QStringLiteral("Choose a..."));

    // Unless fitting is off.
    dlg.SetFitStatusText(false);
    dlg.ShowDialog();
    EXPECT_EQ(browser.StatusTexts.front(), text);
}

TEST(BrowseDr, FolderExistsKnowsRootsAndTrailingSeparators)
{
    Folders f;
    // The root counts, a trailing separator is accepted, an empty string does not count, and
    // neither does a file.
    EXPECT_TRUE(FolderExists(QStringLiteral("/")));
    EXPECT_TRUE(FolderExists(f.Path(QStringLiteral("Music"))));
    EXPECT_TRUE(FolderExists(f.Path(QStringLiteral("Music/"))));
    EXPECT_FALSE(FolderExists(f.Path(QStringLiteral("Nowhere"))));
    EXPECT_FALSE(FolderExists(QString()));
    QFile file(f.Path(QStringLiteral("file.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_FALSE(FolderExists(file.fileName()));
}

TEST(FolderBrowser, ListsVisibleSubfoldersAndSelectsByPath)
{
    Folders f;
    TBrowseInfo info;
    // The tree is rooted at the temporary folder, so it has one top-level item.
    info.Root = ParseDisplayName(f.Path());
    info.Flags = BIF_STATUSTEXT | BIF_EDITBOX | BIF_VALIDATE | BIF_NEWDIALOGSTYLE;
    TFolderBrowserWindow window(info);
    QTreeWidget* tree = window.Tree();
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* root = tree->topLevelItem(0);
    // Only alpha and Music are listed: the hidden folder is left out, and alpha comes before
    // Music.
    ASSERT_EQ(root->childCount(), 2);
    EXPECT_EQ(root->child(0)->text(0), QStringLiteral("alpha"));
    EXPECT_EQ(root->child(1)->text(0), QStringLiteral("Music"));
    ASSERT_NE(window.StatusLine(), nullptr);

    window.SetSelectionPath(f.Path(QStringLiteral("Music/Rock")));
    ASSERT_TRUE(window.CurrentItem().has_value());
    EXPECT_EQ(window.CurrentItem()->Path, f.Path(QStringLiteral("Music/Rock")));
    // A folder not there yet selects the nearest one that is.
    window.SetSelectionPath(f.Path(QStringLiteral("alpha/later/on")));
    EXPECT_EQ(window.CurrentItem()->Path, f.Path(QStringLiteral("alpha")));

    // A new folder is made in the selected one and named in place.
    window.show();
    // The window is shown first, so the visual-rect check below can tell whether the new row is
    // really displayed. MakeNewFolder creates "New Folder" on disk in the selected folder and
    // opens it for naming in place. The rename below renames it on disk and updates the current
    // item and the edit box.
    window.MakeNewFolder();
    EXPECT_TRUE(QFileInfo(f.Path(QStringLiteral("alpha/New Folder"))).isDir());
    QCoreApplication::processEvents();
    EXPECT_FALSE(tree->visualItemRect(tree->currentItem()).isEmpty())
        << "shown in a folder empty before";
    tree->currentItem()->setText(0, QStringLiteral("Rips"));
    EXPECT_TRUE(QFileInfo(f.Path(QStringLiteral("alpha/Rips"))).isDir());
    EXPECT_EQ(window.CurrentItem()->Path, f.Path(QStringLiteral("alpha/Rips")));
    EXPECT_EQ(window.EditBox()->text(), QStringLiteral("Rips"));

    // In a folder not opened yet, the new folder is listed once, and its renaming leaves no row
    // of a folder that is gone.
    window.SetSelectionPath(f.Path(QStringLiteral("Music/Rock")));
    QTreeWidgetItem* rock = tree->currentItem();
    window.MakeNewFolder();
    // Rock had not been opened before, so its children are listed only now. The count must stay at
    // 1 both before and after the rename.
    ASSERT_EQ(rock->childCount(), 1);
    tree->currentItem()->setText(0, QStringLiteral("Live"));
    ASSERT_EQ(rock->childCount(), 1);
    // Each row's tooltip holds its full path, which shows that the row was renamed, not
    // duplicated.
    EXPECT_EQ(rock->child(0)->data(0, Qt::ToolTipRole).toString(),
              f.Path(QStringLiteral("Music/Rock/Live")));
}

TEST(FolderBrowser, RunsTheComponentEndToEnd)
{
    Folders f;
    TdfsBrowseDirectoryDlg dlg;
    dlg.Root = idDesktop;
    dlg.SetOptions(bfNewDialogStyle | bfEditBox);
    dlg.ShowSelectionInStatus = true;
    dlg.SetSelection(f.Path(QStringLiteral("Music")));

    // The user types a subfolder's name into the edit box and presses OK.
    QTimer::singleShot(0, [&] {
        TFolderBrowserWindow* window = OpenBrowser();
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->CurrentItem()->Path, f.Path(QStringLiteral("Music")));
        // The typed name is taken relative to the current folder, Music, which gives Music/Rock.
        window->EditBox()->setText(QStringLiteral("Rock"));
        window->accept();
    });
    ASSERT_TRUE(dlg.ShowDialog());
    EXPECT_EQ(dlg.Selection(), f.Path(QStringLiteral("Music/Rock")));

    // A name that is not there fails validation; the handler cancels the browser.
    bool failed = false;
    // Setting cancel makes the failed validation close the browser, so ShowDialog returns false.
    dlg.OnValidateFailed = [&](QObject*, const QString&, bool& cancel) {
        failed = true;
        cancel = true;
    };
    QTimer::singleShot(0, [&] {
        TFolderBrowserWindow* window = OpenBrowser();
        ASSERT_NE(window, nullptr);
        window->EditBox()->setText(QStringLiteral("Nowhere"));
        window->accept();
    });
    EXPECT_FALSE(dlg.ShowDialog());
    EXPECT_TRUE(failed);
}
