#pragma once

#include "net/Release.h"

#include <QDialog>

#include <functional>
#include <vector>

class QDialogButtonBox;
class QLabel;
class QTreeWidget;

// The small dialog that asks which of several releases found for the disc gives its titles:
// one row per release with what tells pressings and editions apart. OK (or Enter, or a double
// click) takes the selected row; Cancel and Escape take none. Shown for one modal showing.
class TfrmRelease : public QDialog
{
    Q_OBJECT
public:
    TfrmRelease(const std::vector<TRelease>& releases, QWidget* parent = nullptr);

    QLabel* lblPrompt = nullptr;
    QTreeWidget* lvReleases = nullptr;
    QDialogButtonBox* Buttons = nullptr;

    // Shows the dialog modally and returns the index of the release taken, -1 for none.
    int Choose();
    // The selected row's release; -1 when no row is selected.
    int Selected() const;

    // Stands in for the user while set: given the dialog as it would be shown, returns the
    // dialog's result (QDialog::Accepted or Rejected) without showing it. For tests.
    static std::function<int(TfrmRelease& dialog)> Answer;
};
