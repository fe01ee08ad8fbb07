#include "ui/ReleaseChooser.h"

#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTreeWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

std::function<int(TfrmRelease& dialog)> TfrmRelease::Answer;

namespace {

const QString Caption = u"Choose the Release"_s;
const QString Prompt = u"The databases know %1 releases of this disc with different titles. "
                       "Choose the one to take the titles from:"_s;
const QStringList Columns = {u"Title"_s,    u"Artist"_s,  u"Year"_s,   u"Country"_s, u"Label"_s,
                             u"Cat. No."_s, u"Barcode"_s, u"Format"_s, u"Tracks"_s,  u"Source"_s};
// Rows shown without scrolling; more scroll.
constexpr int VisibleRows = 10;
// A title or label longer than this is cut in its column (the tooltip keeps it whole).
constexpr int WidestColumn = 260;

QStringList RowTexts(const TRelease& release)
{
    QString format = ReleaseLine(release.Format);
    if (release.MediumCount > 1)
        format = u"%1 %2/%3"_s.arg(format)
                     .arg(release.MediumPosition)
                     .arg(release.MediumCount)
                     .trimmed();
    return {ReleaseLine(release.Title),
            ReleaseLine(release.Artist),
            release.Year > 0 ? QString::number(release.Year) : QString(),
            ReleaseLine(release.Country),
            ReleaseLine(release.Label),
            ReleaseLine(release.CatalogNumber),
            ReleaseLine(release.Barcode),
            format,
            QString::number(release.TrackCount),
            release.Stub ? release.Source + u" (unreviewed)"_s : release.Source};
}

} // namespace

TfrmRelease::TfrmRelease(const std::vector<TRelease>& releases, QWidget* parent) : QDialog(parent)
{
    setObjectName(u"frmRelease"_s);
    setWindowTitle(Caption);

    lblPrompt = new QLabel(Prompt.arg(releases.size()), this);
    lblPrompt->setWordWrap(true);

    lvReleases = new QTreeWidget(this);
    lvReleases->setObjectName(u"lvReleases"_s);
    lvReleases->setRootIsDecorated(false);
    lvReleases->setUniformRowHeights(true);
    lvReleases->setAlternatingRowColors(true);
    lvReleases->setAllColumnsShowFocus(true);
    lvReleases->setSelectionMode(QAbstractItemView::SingleSelection);
    lvReleases->setHeaderLabels(Columns);
    lvReleases->header()->setStretchLastSection(false);
    lvReleases->header()->setSectionsMovable(false);
    for (const TRelease& release : releases) {
        auto* item = new QTreeWidgetItem(lvReleases, RowTexts(release));
        for (int c = 0; c < Columns.size(); ++c)
            item->setToolTip(c, item->text(c));
        item->setTextAlignment(8, Qt::AlignRight | Qt::AlignVCenter);
    }
    int width = 0;
    for (int c = 0; c < Columns.size(); ++c) {
        lvReleases->resizeColumnToContents(c);
        lvReleases->setColumnWidth(c, std::min(lvReleases->columnWidth(c) + 8, WidestColumn));
        width += lvReleases->columnWidth(c);
    }
    lblPrompt->setMinimumWidth(360);

    Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(lvReleases, &QTreeWidget::itemDoubleClicked, this, &QDialog::accept);
    // OK needs a row to take.
    const auto follow = [this] {
        Buttons->button(QDialogButtonBox::Ok)->setEnabled(Selected() >= 0);
    };
    connect(lvReleases, &QTreeWidget::itemSelectionChanged, this, follow);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblPrompt);
    layout->addWidget(lvReleases, 1);
    layout->addWidget(Buttons);

    // Sized to the rows and columns, up to most of the screen; the list scrolls beyond.
    const int rows = std::min(int(releases.size()), VisibleRows);
    // The style's frame and margins count only once it is applied.
    lvReleases->ensurePolished();
    // A few pixels to spare: one short and a scroll bar would hide a row.
    constexpr int slack = 6;
    const int rowHeight = lvReleases->sizeHintForRow(0) > 0 ? lvReleases->sizeHintForRow(0) : 20;
    const int frame = 2 * lvReleases->frameWidth();
    int listWidth = width + frame + slack;
    int listHeight = lvReleases->header()->sizeHint().height() + rows * rowHeight + frame + slack;
    if (const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen()) {
        const QRect room = screen->availableGeometry();
        // Every column shows: no scroll bar across, which would cover the last row.
        if (listWidth <= room.width() * 9 / 10 - 24)
            lvReleases->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        listWidth = std::min(listWidth, room.width() * 9 / 10 - 24);
        listHeight = std::min(listHeight, room.height() * 2 / 3);
    }
    lvReleases->setMinimumSize(listWidth, listHeight);
    if (!releases.empty())
        lvReleases->setCurrentItem(lvReleases->topLevelItem(0));
    follow();
    lvReleases->setFocus();
    // As small as the rows allow: a list's own size hint would leave empty lines below them.
    resize(minimumSizeHint());
}

int TfrmRelease::Selected() const
{
    const QList<QTreeWidgetItem*> items = lvReleases->selectedItems();
    return items.isEmpty() ? -1 : lvReleases->indexOfTopLevelItem(items.front());
}

int TfrmRelease::Choose()
{
    const int result = Answer ? Answer(*this) : exec();
    return result == QDialog::Accepted ? Selected() : -1;
}
