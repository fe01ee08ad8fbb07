/*
 * Provides a modal folder-chooser dialog behind the IShellBrowser interface, and maps shell folder
 * numbers and names to real paths. ShellBrowser() returns the built-in TRealShellBrowser unless
 * SetShellBrowser has put another in its place. The window shows a tree filled lazily: each row
 * keeps its cleaned path under PathRole, and PopulatedRole records whether its children have been
 * listed. The caller's callback gets BFFM_INITIALIZED once, then BFFM_SELCHANGED on each change of
 * selection, and BFFM_VALIDATEFAILED when a typed path does not exist. Meanwhile the window's
 * setters can move the selection, set the status text or enable OK.
 */
#include "controls/FolderBrowser.h"

#include "controls/BrowseDr.h"
#include "platform/shell/MessageBox.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Roles for each row's data. PathRole is the cleaned path, and PopulatedRole is true once children
// are listed, and from the start for files.
constexpr int PathRole = Qt::UserRole;
constexpr int PopulatedRole = Qt::UserRole + 1;

const QString kNewFolderName = QStringLiteral("New Folder");

QString CleanPath(const QString& path)
{
    return QDir::cleanPath(path);
}

// The name a folder is shown under.
QString DisplayNameOf(const QString& path)
{
    const QString clean = CleanPath(path);
    if (clean == QLatin1String("/"))
        return QCoreApplication::translate("TFolderBrowserWindow", "File System");
    if (clean == CleanPath(QDir::homePath()))
        return QCoreApplication::translate("TFolderBrowserWindow", "Home");
    const QString name = QFileInfo(clean).fileName();
    return name.isEmpty() ? clean : name;
}

bool IsUnder(const QString& path, const QString& folder)
{
    // The root holds every absolute path, and is tested apart from the rest because "/" plus a
    // slash would be "//".
    if (folder == QLatin1String("/"))
        return path.startsWith(folder);
    // The slash is required, so "/data/musics" is not under "/data/music".
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

QString StandardFolder(QStandardPaths::StandardLocation location)
{
    const QString path = QStandardPaths::writableLocation(location);
    // Empty when Qt knows no such location, so callers can test for it.
    return path.isEmpty() ? QString() : CleanPath(path);
}

// The real folder browser: the window above, run modally.
class TRealShellBrowser final : public IShellBrowser
{
public:
    TBrowseResult BrowseForFolder(const TBrowseInfo& info) override
    {
        TFolderBrowserWindow window(info);
        return window.Run();
    }
};

// Null means the built-in browser is used; SetShellBrowser(nullptr) goes back to it.
IShellBrowser* g_browser = nullptr;

} // namespace

IShellBrowser& ShellBrowser()
{
    static TRealShellBrowser real;
    return g_browser != nullptr ? *g_browser : real;
}

void SetShellBrowser(IShellBrowser* browser)
{
    g_browser = browser;
}

std::optional<TShellItem> SpecialFolderLocation(int csidl)
{
    // A folder that does not exist gives no item, since ParseDisplayName checks the path before
    // returning.
    QString path;
    const QString home = CleanPath(QDir::homePath());
    switch (csidl) {
    case 2:  // programs
    case 11: // start menu
        path = StandardFolder(QStandardPaths::ApplicationsLocation);
        break;
    case 5: // personal documents
        path = StandardFolder(QStandardPaths::DocumentsLocation);
        break;
    case 7: // startup
        path = StandardFolder(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
        break;
    case 10: // recycle bin
        path = StandardFolder(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash/files");
        break;
    case 16: // desktop folder
    case 25:
        path = StandardFolder(QStandardPaths::DesktopLocation);
        break;
    case 17: // the computer's drives
        path = QStringLiteral("/");
        break;
    case 20: // fonts
        path = StandardFolder(QStandardPaths::FontsLocation);
        break;
    case 21: // templates
        path = home + QStringLiteral("/Templates");
        break;
    case 22: // everybody's start menu and programs
    case 23:
        path = QStringLiteral("/usr/share/applications");
        break;
    case 24: // everybody's startup
        path = QStringLiteral("/etc/xdg/autostart");
        break;
    case 26: // application data
        path = StandardFolder(QStandardPaths::GenericDataLocation);
        break;
    default: // the desktop, and what has no folder here
        return std::nullopt;
    }
    return ParseDisplayName(path);
}

std::optional<TShellItem> ParseDisplayName(const QString& path)
{
    // Only absolute paths to something that exists give an item, and the item's path is cleaned.
    if (path.isEmpty())
        return std::nullopt;
    const QFileInfo info(path);
    if (!info.isAbsolute() || !info.exists())
        return std::nullopt;
    const QString clean = CleanPath(path);
    return TShellItem{clean, DisplayNameOf(clean)};
}

int SystemImageIndex(const QString& path)
{
    // The root, the home folder and the desktop each have a fixed index of their own. Other
    // folders get 0, and anything else, including a missing path, gets 2.
    const QString clean = CleanPath(path);
    if (clean == QLatin1String("/"))
        return 3;
    if (clean == CleanPath(QDir::homePath()))
        return 4;
    if (clean == StandardFolder(QStandardPaths::DesktopLocation))
        return 5;
    return QFileInfo(clean).isDir() ? 0 : 2;
}

TFolderBrowserWindow::TFolderBrowserWindow(const TBrowseInfo& info)
    : QDialog(info.Owner), FInfo(info)
{
    // BIF_NEWDIALOGSTYLE brings the size grip, the Make New Folder button and the larger default
    // size.
    const bool newStyle = (info.Flags & BIF_NEWDIALOGSTYLE) != 0;
    setWindowTitle(tr("Browse for Folder"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setSizeGripEnabled(newStyle);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);

    FTitle = new QLabel(info.Title, this);
    FTitle->setWordWrap(true);
    FTitle->setVisible(!info.Title.isEmpty());
    layout->addWidget(FTitle);

    if ((info.Flags & BIF_STATUSTEXT) != 0) {
        FStatus = new QLabel(this);
        FStatus->setObjectName(QString::number(BrowseStatusLineID));
        // The browse component fits the text to this width; the label must not widen the
        // window to the text instead.
        FStatus->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        FStatus->setMinimumHeight(FStatus->fontMetrics().height());
        FStatus->setTextFormat(Qt::PlainText);
        QPalette pal = FStatus->palette();
        // The status text is drawn in the disabled text colour.
        pal.setColor(QPalette::WindowText, pal.color(QPalette::Disabled, QPalette::WindowText));
        FStatus->setPalette(pal);
        layout->addWidget(FStatus);
    }

    FTree = new QTreeWidget(this);
    FTree->setHeaderHidden(true);
    FTree->setColumnCount(1);
    FTree->setUniformRowHeights(true);
    FTree->setAnimated(true);
    FTree->setIconSize(QSize(16, 16));
    // Rows cannot be edited by the user's clicks. Only MakeNewFolder opens an edit, on the row it
    // makes.
    FTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(FTree, 1);

    if ((info.Flags & BIF_EDITBOX) != 0) {
        auto* row = new QHBoxLayout;
        auto* label = new QLabel(tr("&Folder:"), this);
        FEdit = new QLineEdit(this);
        label->setBuddy(FEdit);
        row->addWidget(label);
        row->addWidget(FEdit, 1);
        layout->addLayout(row);
    }

    auto* buttons = new QHBoxLayout;
    if (newStyle) {
        FNewFolder = new QPushButton(tr("&Make New Folder"), this);
        // Kept from becoming the default button, so Enter accepts the dialog and does not make a
        // folder.
        FNewFolder->setAutoDefault(false);
        connect(FNewFolder, &QPushButton::clicked, this, &TFolderBrowserWindow::MakeNewFolder);
        buttons->addWidget(FNewFolder);
    }
    buttons->addStretch(1);
    FButtons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // accept is virtual, so this reaches the override below that reads the edit box.
    connect(FButtons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(FButtons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    buttons->addWidget(FButtons);
    layout->addLayout(buttons);

    // The tree: one folder as root, or the desktop's view of the file system.
    const QStyle* st = style();
    // With a root given, the tree has that one top-level folder, already listed and open.
    if (info.Root && !info.Root->Path.isEmpty()) {
        QTreeWidgetItem* root = AddItem(nullptr, info.Root->Path, info.Root->DisplayName,
                                        st->standardIcon(QStyle::SP_DirIcon));
        Populate(root);
        root->setExpanded(true);
    } else {
        const QString home = CleanPath(QDir::homePath());
        QTreeWidgetItem* homeItem =
            AddItem(nullptr, home, DisplayNameOf(home), st->standardIcon(QStyle::SP_DirHomeIcon));
        const QString desktop = StandardFolder(QStandardPaths::DesktopLocation);
        // The desktop is left out when it is missing or is the home folder itself.
        if (!desktop.isEmpty() && desktop != home && QFileInfo(desktop).isDir())
            AddItem(nullptr, desktop, tr("Desktop"), st->standardIcon(QStyle::SP_DesktopIcon));
        const QList<QStorageInfo> volumes = QStorageInfo::mountedVolumes();
        for (const QStorageInfo& volume : volumes) {
            const QString root = CleanPath(volume.rootPath());
            if (!volume.isValid() || !volume.isReady())
                continue;
            // Removable media the desktop mounts for the user; other mounts are in the tree.
            if (!root.startsWith(QLatin1String("/media/")) &&
                !root.startsWith(QLatin1String("/run/media/")))
                continue;
            QString name = volume.displayName();
            // A volume name that is empty or looks like a path gives way to the mount folder's own
            // name.
            if (name.isEmpty() || name.contains(QLatin1Char('/')))
                name = DisplayNameOf(root);
            AddItem(nullptr, root, name, st->standardIcon(QStyle::SP_DriveHDIcon));
        }
        AddItem(nullptr, QStringLiteral("/"), DisplayNameOf(QStringLiteral("/")),
                st->standardIcon(QStyle::SP_DriveHDIcon));
        Populate(homeItem);
        homeItem->setExpanded(true);
    }
    // Selects home, or the given root. The signals are connected only after this, so building the
    // tree reaches neither Populate nor SelectionChanged.
    if (FTree->topLevelItemCount() > 0)
        FTree->setCurrentItem(FTree->topLevelItem(0));

    connect(FTree, &QTreeWidget::itemExpanded, this,
            [this](QTreeWidgetItem* item) { Populate(item); });
    connect(FTree, &QTreeWidget::currentItemChanged, this, &TFolderBrowserWindow::SelectionChanged);
    // itemChanged fires on every data change of a row, which is why rows are added with signals
    // blocked and ItemRenamed only acts on the row being named.
    connect(FTree, &QTreeWidget::itemChanged, this, &TFolderBrowserWindow::ItemRenamed);

    resize(newStyle ? QSize(380, 440) : QSize(330, 400));
    // Lay the children out now: the status line's width is measured before the first show.
    layout->activate();
}

TFolderBrowserWindow::~TFolderBrowserWindow() = default;

// BFFM_INITIALIZED goes out before FInitialized is set, so selections the callback makes then send
// no BFFM_SELCHANGED; one is sent for the selection that results. The result is empty unless the
// dialog was accepted with a chosen item.
TBrowseResult TFolderBrowserWindow::Run()
{
    Notify(BFFM_INITIALIZED, {});
    FInitialized = true;
    SelectionChanged();
    TBrowseResult result;
    if (exec() == QDialog::Accepted && FChosen) {
        result.Item = FChosen;
        result.DisplayName = FChosen->DisplayName;
        result.Image = SystemImageIndex(FChosen->Path);
    }
    return result;
}

int TFolderBrowserWindow::Notify(int msg, const TBrowseParam& param)
{
    // Without a callback every notification returns 0, which accept reads as not keeping the
    // dialog open.
    if (FInfo.Callback == nullptr)
        return 0;
    return FInfo.Callback(this, msg, param, FInfo.Data);
}

QTreeWidgetItem* TFolderBrowserWindow::AddItem(QTreeWidgetItem* parent, const QString& path,
                                               const QString& name, const QIcon& icon)
{
    auto* item = parent != nullptr ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(FTree);
    item->setText(0, name);
    item->setIcon(0, icon);
    item->setData(0, PathRole, path);
    item->setToolTip(0, path);
    const bool dir = QFileInfo(path).isDir();
    // A file counts as listed from the start, so it is never opened as a folder.
    item->setData(0, PopulatedRole, !dir);
    // Whether a folder has subfolders is only learnt when it is opened; listing every child's
    // children up front would make large folders slow to show.
    item->setChildIndicatorPolicy(dir ? QTreeWidgetItem::ShowIndicator
                                      : QTreeWidgetItem::DontShowIndicator);
    return item;
}

void TFolderBrowserWindow::Populate(QTreeWidgetItem* item)
{
    // Each folder is listed once; later expansions change nothing, even if the folder has changed
    // on disk.
    if (item->data(0, PopulatedRole).toBool())
        return;
    item->setData(0, PopulatedRole, true);
    const QString path = item->data(0, PathRole).toString();
    QDir::Filters filters = QDir::Dirs | QDir::NoDotAndDotDot;
    // Files appear only with BIF_BROWSEINCLUDEFILES. Folders come first in each listing, then
    // everything sorts by name regardless of case.
    if ((FInfo.Flags & BIF_BROWSEINCLUDEFILES) != 0)
        filters |= QDir::Files;
    const QFileInfoList entries =
        QDir(path).entryInfoList(filters, QDir::Name | QDir::IgnoreCase | QDir::DirsFirst);
    const QIcon folder = style()->standardIcon(QStyle::SP_DirIcon);
    const QIcon file = style()->standardIcon(QStyle::SP_FileIcon);
    // Keeps itemChanged from firing for each row added.
    const QSignalBlocker block(FTree);
    for (const QFileInfo& entry : entries)
        AddItem(item, CleanPath(entry.absoluteFilePath()), entry.fileName(),
                entry.isDir() ? folder : file);
    // A folder found empty may gain a folder made in it later: it must still show what it holds.
    if (item->childCount() == 0)
        item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
}

QTreeWidgetItem* TFolderBrowserWindow::FindPath(const QString& target)
{
    // The top-level folder holding the path most closely, then down through its subfolders.
    QTreeWidgetItem* best = nullptr;
    // Example: for "/home/u/Music/Rock", both "/" and "/home/u" hold it, and the longer "/home/u"
    // wins. Returns null when no top-level row holds the path.
    qsizetype bestLength = -1;
    for (int i = 0; i < FTree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* top = FTree->topLevelItem(i);
        const QString path = top->data(0, PathRole).toString();
        if (IsUnder(target, path) && path.size() > bestLength) {
            best = top;
            bestLength = path.size();
        }
    }
    QTreeWidgetItem* item = best;
    // The target must already be cleaned, since paths are compared as exact strings.
    while (item != nullptr && item->data(0, PathRole).toString() != target) {
        Populate(item);
        QTreeWidgetItem* next = nullptr;
        for (int i = 0; i < item->childCount() && next == nullptr; ++i) {
            if (IsUnder(target, item->child(i)->data(0, PathRole).toString()))
                next = item->child(i);
        }
        if (next == nullptr)
            break; // the rest does not exist (yet): stay on the nearest folder that does
        // Opens each folder passed on the way, so the row found is visible.
        item->setExpanded(true);
        item = next;
    }
    return item;
}

void TFolderBrowserWindow::SelectionChanged()
{
    const std::optional<TShellItem> item = CurrentItem();
    // The edit box follows the selection, except while a rename is being reported.
    if (FEdit != nullptr && item && !FRenaming)
        FEdit->setText(item->DisplayName);
    if (!FInitialized)
        return;
    TBrowseParam param;
    // Points into the local optional, so it is valid only for the length of the callback.
    param.Item = item ? &*item : nullptr;
    Notify(BFFM_SELCHANGED, param);
}

std::optional<TShellItem> TFolderBrowserWindow::CurrentItem() const
{
    const QTreeWidgetItem* item = FTree->currentItem();
    if (item == nullptr)
        return std::nullopt;
    // The display name is the row's text, so a top-level row gives names such as "Home" or a
    // volume's label.
    return TShellItem{item->data(0, PathRole).toString(), item->text(0)};
}

void TFolderBrowserWindow::accept()
{
    std::optional<TShellItem> chosen = CurrentItem();
    if (FEdit != nullptr) {
        QString typed = FEdit->text().trimmed();
        // Text equal to the selection's name counts as nothing typed. Otherwise it is resolved:
        // with "/home/u/Music" selected, "Rock" means "/home/u/Music/Rock", and "~/x" means x in
        // the home folder.
        if (!typed.isEmpty() && (!chosen || typed != chosen->DisplayName)) {
            if (typed == QLatin1String("~") || typed.startsWith(QLatin1String("~/")))
                typed = QDir::homePath() + typed.mid(1);
            // A name is taken inside the selected folder; a path as it stands.
            const QString base = chosen ? chosen->Path : QDir::homePath();
            const QString resolved =
                CleanPath(QDir::isAbsolutePath(typed) ? typed : base + QLatin1Char('/') + typed);
            const QFileInfo info(resolved);
            const bool files = (FInfo.Flags & BIF_BROWSEINCLUDEFILES) != 0;
            // An existing folder, or an existing file when files are allowed, replaces the
            // selection. Without BIF_VALIDATE a missing path is ignored and the selected row is
            // used.
            if (info.exists() && (info.isDir() || files)) {
                chosen = ParseDisplayName(resolved);
            } else if ((FInfo.Flags & BIF_VALIDATE) != 0) {
                TBrowseParam param;
                param.Text = FEdit->text();
                // A nonzero answer from the callback keeps the dialog open on the typed text. Zero
                // closes it as cancelled, with nothing chosen.
                if (Notify(BFFM_VALIDATEFAILED, param) != 0) {
                    FEdit->setFocus();
                    FEdit->selectAll();
                    return;
                }
                FChosen.reset();
                QDialog::reject();
                return;
            }
        }
    }
    // With no selection and nothing usable typed, the dialog stays open.
    if (!chosen)
        return;
    FChosen = chosen;
    QDialog::accept();
}

void TFolderBrowserWindow::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Centres the selected row once the dialog is on screen, where a selection made earlier may be
    // out of view.
    if (FTree->currentItem() != nullptr)
        FTree->scrollToItem(FTree->currentItem(), QAbstractItemView::PositionAtCenter);
    FTree->setFocus();
}

void TFolderBrowserWindow::MakeNewFolder()
{
    QTreeWidgetItem* parent = FTree->currentItem();
    if (parent == nullptr)
        return;
    const QString folder = parent->data(0, PathRole).toString();
    if (!QFileInfo(folder).isDir())
        return;
    // Listed before the folder is made, so the listing cannot hold it a second time beside the
    // row named in place (which would stay behind under the old name after the renaming).
    Populate(parent);
    // The first free name is taken: with "New Folder" and "New Folder (2)" present, "New Folder
    // (3)" is made.
    QString name = kNewFolderName;
    for (int n = 2; QFileInfo::exists(folder + QLatin1Char('/') + name); ++n)
        name = kNewFolderName + QStringLiteral(" (%1)").arg(n);
    const QString path = CleanPath(folder + QLatin1Char('/') + name);
    // If the folder cannot be made, an error box is shown and no row is added.
    if (!QDir().mkdir(path)) {
        TMessageBoxRequest request;
        request.Owner = this;
        request.Kind = TMsgDlgType::mtError;
        request.Caption = windowTitle();
        request.Text = tr("Cannot create the folder %1.").arg(path);
        MessageBoxes().Show(request);
        return;
    }
    QTreeWidgetItem* item = nullptr;
    {
        const QSignalBlocker block(FTree);
        item = AddItem(parent, path, name, style()->standardIcon(QStyle::SP_DirIcon));
        // A folder just made is empty, so it counts as listed and shows no expand arrow.
        item->setData(0, PopulatedRole, true);
        item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
        item->setFlags(item->flags() | Qt::ItemIsEditable);
    }
    parent->setExpanded(true);
    FTree->setCurrentItem(item);
    // Marks the one row whose edit ItemRenamed will act on.
    FEditing = item;
    FTree->editItem(item, 0);
}

void TFolderBrowserWindow::ItemRenamed(QTreeWidgetItem* item)
{
    // Only the new folder's name is edited in place; other changes are the tree's own.
    if (item != FEditing)
        return;
    const QString oldPath = item->data(0, PathRole).toString();
    const QString name = item->text(0).trimmed();
    if (name == QFileInfo(oldPath).fileName())
        return;
    // Renames within the same parent folder.
    const QString parentPath = QFileInfo(oldPath).path();
    const QString newPath = CleanPath(parentPath + QLatin1Char('/') + name);
    // A name is refused if it is empty, holds a slash, is "." or "..", or is already in use in
    // that folder.
    const bool valid = !name.isEmpty() && !name.contains(QLatin1Char('/')) &&
                       name != QLatin1String(".") && name != QLatin1String("..") &&
                       !QFileInfo::exists(newPath);
    // Cleared before the row is touched, and signals are blocked, so the changes below do not
    // bring this back in. Each new folder is renamed at most once.
    FEditing = nullptr;
    const QSignalBlocker block(FTree);
    if (!valid || !QDir().rename(oldPath, newPath)) {
        // On failure the row goes back to the name the folder still has on disk.
        item->setText(0, QFileInfo(oldPath).fileName());
        TMessageBoxRequest request;
        request.Owner = this;
        request.Kind = TMsgDlgType::mtError;
        request.Caption = windowTitle();
        request.Text = tr("Cannot rename %1 to \"%2\".").arg(oldPath, name);
        MessageBoxes().Show(request);
        return;
    }
    item->setText(0, name);
    item->setData(0, PathRole, newPath);
    item->setToolTip(0, newPath);
    // SelectionChanged runs so the callback learns the new path. FRenaming stops it writing to the
    // edit box, which then gets the bare new name.
    FRenaming = true;
    SelectionChanged();
    FRenaming = false;
    if (FEdit != nullptr)
        FEdit->setText(name);
}

void TFolderBrowserWindow::EnableOK(bool enable)
{
    FButtons->button(QDialogButtonBox::Ok)->setEnabled(enable);
}

void TFolderBrowserWindow::SetStatusText(const QString& text)
{
    // There is no status label unless BIF_STATUSTEXT was given, and then the text is dropped.
    if (FStatus != nullptr)
        FStatus->setText(text);
}

void TFolderBrowserWindow::SetSelectionPath(const QString& path)
{
    // Empty and relative paths are ignored. A path not wholly in the tree selects the nearest
    // folder of it that exists.
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return;
    if (QTreeWidgetItem* item = FindPath(CleanPath(path))) {
        FTree->setCurrentItem(item);
        FTree->scrollToItem(item);
    }
}

void TFolderBrowserWindow::SetSelectionItem(const TShellItem& item)
{
    SetSelectionPath(item.Path);
}

QString TFolderBrowserWindow::WindowText() const
{
    return windowTitle();
}

void TFolderBrowserWindow::SetWindowText(const QString& text)
{
    setWindowTitle(text);
}

QRect TFolderBrowserWindow::WindowRect() const
{
    return frameGeometry();
}

void TFolderBrowserWindow::MoveWindow(const QPoint& topLeft)
{
    move(topLeft);
}

QSize TFolderBrowserWindow::ScreenSize() const
{
    // Falls back to the primary screen, and to an empty size when there is no screen at all.
    const QScreen* s = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
    return s != nullptr ? s->geometry().size() : QSize();
}

const QWidget* TFolderBrowserWindow::StatusLine() const
{
    // Null unless the dialog was made with BIF_STATUSTEXT.
    return FStatus;
}
