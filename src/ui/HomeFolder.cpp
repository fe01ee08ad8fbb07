/*
 * Keeps asking until HomeFolderProblem reports nothing. Each round shows the problem in a warning.
 * On OK the user picks a folder, which becomes HOME for this process only. Cancel in either dialog
 * returns false.
 */
#include "ui/HomeFolder.h"

#include "app/globals.h"
#include "controls/BrowseDr.h"
#include "platform/shell/MessageBox.h"

#include <QDir>
#include <QFile>

using namespace Qt::StringLiterals;

namespace {

const QString NoHomeFolder =
    u"Tarvik has no usable home folder for its settings, the disc titles and your rips: %1.\n\n"
    "Choose a folder to keep them in."_s;

} // namespace

bool EnsureHomeFolder()
{
    // The problem is checked again after each change of HOME, so a folder that cannot be used
    // either starts another round.
    for (QString problem = HomeFolderProblem(); !problem.isEmpty(); problem = HomeFolderProblem()) {
        TMessageBoxRequest box;
        box.Kind = TMsgDlgType::mtWarning;
        box.Caption = u"Tarvik"_s;
        box.Text = NoHomeFolder.arg(problem);
        box.Buttons = {TMsgDlgBtn::mbOK, TMsgDlgBtn::mbCancel};
        if (MessageBoxes().Show(box) != mrOk)
            return false;
        TdfsBrowseDirectoryDlg browser;
        browser.Title = u"Choose the folder for Tarvik's settings, titles and rips:"_s;
        browser.SetOptions(bfNewDialogStyle);
        browser.SetCaption(u"Browse for folder"_s);
        browser.ShowSelectionInStatus = true;
        if (!browser.ShowDialog())
            return false;
        // cleanPath drops a trailing slash and folds "..". encodeName gives the path in the local
        // 8-bit encoding that the environment holds.
        qputenv("HOME", QFile::encodeName(QDir::cleanPath(browser.Selection())));
    }
    return true;
}
