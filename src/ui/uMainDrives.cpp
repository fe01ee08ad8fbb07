// What the window makes of the disc owner's answers: the drive list, the rows of a disc read,
// the status line while a disc is read or drives are missing.
#include "ui/uMain.h"

#include "cd/CDRIP.h"
#include "cd/DiscOwner.h"

#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QRegularExpression>
#include <QTimer>

#include <cstdio>
#include <exception>

namespace {

// The face prints its own caption at the right end of the status line.
constexpr int StatusMargin = 70;

// The status line's short form of the drive entries left out: the first one's file name and
// the gist of its reason, and how many more there are (standard error has them all, in full).
QString DriveProblemStatus(QStringList problems)
{
    static const QRegularExpression entry(QStringLiteral("^(.*: )(.*)( cannot be used: )(.*)$"));
    if (problems.size() > 1 && problems.last().startsWith(QStringLiteral("No drive")))
        problems.removeLast();
    QString text = problems.first();
    const QRegularExpressionMatch m = entry.match(text);
    if (m.hasMatch()) {
        const QString reason = m.captured(4);
        const qsizetype detail = reason.indexOf(QStringLiteral(" ("));
        text = m.captured(1) + QFileInfo(m.captured(2)).fileName() + m.captured(3) +
               (detail > 0 ? reason.left(detail) : reason);
    }
    if (problems.size() > 1)
        text += QStringLiteral(" (and %1 more)").arg(problems.size() - 1);
    return text;
}

} // namespace

void TfrmMain::DiscOwnerReading()
{
    // The list is made again once the drive answers; a pick from the old one would name
    // another drive.
    if (DiscOwner->ListPending())
        cboDrive->setEnabled(false);
    if (ListView1->RowCount() == 0)
        ShowReadingDisc();
}

void TfrmMain::DiscOwnerFailure(std::exception_ptr failure, bool tell)
{
    cboDrive->setEnabled(!DiscOwner->ListPending());
    // The window opens whatever the drives do at start-up; later failures are told.
    if (tell) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            ApplicationHandleException(this, e);
        } catch (...) {
        }
    }
    if (ListView1->RowCount() == 0 && ShowsReadingDisc())
        lblStatus->setText(EmptyListStatus());
    RunPendingCommands();
}

void TfrmMain::DiscOwnerDriveList(const TDiscOwner::TDriveList& list)
{
    cboDrive->setEnabled(!DiscOwner->ListPending());
    cboDrive->clear();
    cboDrive->addItems(list.Names);
    cboDrive->setCurrentIndex(list.Picked);

    // Told on standard error once each; the status line shows the list as it is now.
    for (const QString& problem : list.NewProblems)
        std::fprintf(stderr, "tarvik: %s\n", problem.toLocal8Bit().constData());
    FTellProblems = false;
    if (!list.ProblemsChanged)
        return;
    FDriveProblem =
        list.Problems.isEmpty()
            ? QString()
            : lblStatus->fontMetrics().elidedText(DriveProblemStatus(list.Problems), Qt::ElideRight,
                                                  lblStatus->width() - StatusMargin);
    // What was newly left out of the list is told, and told again beside the disc read next.
    FTellProblems = !FDriveProblem.isEmpty();
    if (FTellProblems)
        lblStatus->setText(FDriveProblem);
}

void TfrmMain::DiscOwnerDisc(const TDiscOwner::TDiscNews& news)
{
    if (news.NewDisc) {
        FCurrentTrack = -1;
        FPlayActive = false;
        ShowDisc();
    }
    if (ListView1->RowCount() == 0 && news.Idle && (ShowsReadingDisc() || news.MediumChanged))
        lblStatus->setText(EmptyListStatus());
    if (news.AfterList && FTellProblems)
        lblStatus->setText(FDriveProblem);
    RunPendingCommands();
}
