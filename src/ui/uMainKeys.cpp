// The window's keys. The face is made of pictures that only a pointer can press, so every command
// on it has a key too, named in its hint.
#include "ui/uMain.h"

#include <QAction>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>

namespace {

using THandler = void (TfrmMain::*)(QObject*);

struct TCommandKey
{
    const char* Name;
    THandler Handler;
    QList<QKeySequence> Keys; // the first is the one the hints and the manual name
};

// Every command of the face, in its order from the top, then the player's from the left. A
// button added to the face gets its key here; the extraction formats are numbered as they
// stand on the face. The media keys of multimedia keyboards work as the player's buttons.
const QList<TCommandKey>& CommandKeys()
{
    static const QList<TCommandKey> keys = {
        {"WavKey", &TfrmMain::ExtractTracksToWAVFiles1Click, {QKeySequence(Qt::CTRL | Qt::Key_1)}},
        {"Mp3Key", &TfrmMain::ExtractTracksToMP3Files1Click, {QKeySequence(Qt::CTRL | Qt::Key_2)}},
        {"FlacKey",
         &TfrmMain::ExtractTracksToFLACFiles1Click,
         {QKeySequence(Qt::CTRL | Qt::Key_F), QKeySequence(Qt::CTRL | Qt::Key_3)}},
        {"OptionsKey", &TfrmMain::Options1Click, {QKeySequence(Qt::CTRL | Qt::Key_O)}},
        {"HelpKey", &TfrmMain::HelpWith1Click, {QKeySequence(Qt::Key_F1)}},
        {"QuitKey", &TfrmMain::Exit1Click, {QKeySequence(Qt::CTRL | Qt::Key_Q)}},
        {"BackKey",
         &TfrmMain::btnBackwardClick,
         {QKeySequence(Qt::ALT | Qt::Key_Left), QKeySequence(Qt::Key_MediaPrevious)}},
        {"PlayKey",
         &TfrmMain::btnPlayClick,
         {QKeySequence(Qt::CTRL | Qt::Key_P), QKeySequence(Qt::Key_MediaPlay)}},
        {"PauseKey",
         &TfrmMain::imgPauseClick,
         {QKeySequence(Qt::CTRL | Qt::Key_Space), QKeySequence(Qt::Key_Pause),
          QKeySequence(Qt::Key_MediaPause)}},
        {"StopKey",
         &TfrmMain::btnStopClick,
         {QKeySequence(Qt::CTRL | Qt::Key_Period), QKeySequence(Qt::Key_MediaStop)}},
        {"ForwardKey",
         &TfrmMain::btnForwardClick,
         {QKeySequence(Qt::ALT | Qt::Key_Right), QKeySequence(Qt::Key_MediaNext)}},
        {"EjectKey",
         &TfrmMain::btnEjectClick,
         {QKeySequence(Qt::CTRL | Qt::Key_E), QKeySequence(Qt::Key_Eject)}},
    };
    return keys;
}

} // namespace

QString TfrmMain::KeyHint(THandler handler)
{
    for (const TCommandKey& command : CommandKeys())
        if (command.Handler == handler)
            return QStringLiteral(" (%1)").arg(
                command.Keys.first().toString(QKeySequence::NativeText));
    return {};
}

void TfrmMain::CreateShortcuts()
{
    const auto add = [this](const char* name, const QList<QKeySequence>& keys, THandler handler) {
        auto* action = new QAction(this);
        action->setObjectName(QLatin1String(name));
        action->setShortcuts(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, [this, handler] { (this->*handler)(nullptr); });
        addAction(action);
    };
    for (const TCommandKey& command : CommandKeys())
        add(command.Name, command.Keys, command.Handler);
    // F2 renames from anywhere in the window, not only while the list has the focus.
    add("RenameKey", {QKeySequence(Qt::Key_F2)}, &TfrmMain::RenameTrack1Click);
    add("MenuKey", {QKeySequence(Qt::Key_Menu), QKeySequence(Qt::SHIFT | Qt::Key_F10)},
        &TfrmMain::PopupMenuAtCurrentRow);

    // A click on the face leaves the keyboard where it was, so the arrow keys go on moving in the
    // list after a button is pressed. Space ticks the list's current row as in any list with
    // check boxes, and plays or pauses when there is no such row.
    setFocusPolicy(Qt::NoFocus);
}

void TfrmMain::PlayOrPause(QObject*)
{
    if (FPlayActive && FCurrentTrack >= 0)
        imgPauseClick();
    else
        btnPlayClick();
}

void TfrmMain::PopupMenuAtCurrentRow(QObject*)
{
    QPoint at(0, 0);
    if (QTreeWidgetItem* current = ListView1->currentItem()) {
        ListView1->scrollToItem(current);
        at = ListView1->visualItemRect(current).bottomLeft() + QPoint(16, 0);
    }
    PopupMenu1->popup(ListView1->viewport()->mapToGlobal(at));
}

void TfrmMain::keyPressEvent(QKeyEvent* event)
{
    // Space reaches the window when no control takes it: the face has the focus, or the list has
    // no current row to tick.
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
        PlayOrPause(this);
        return;
    }
    QWidget::keyPressEvent(event);
}

void TListView::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space && !currentIndex().isValid()) {
        event->ignore();
        return;
    }
    QTreeWidget::keyPressEvent(event);
}
