// Tarvik's start-up: the built-in settings before any window, the application object, a usable
// home folder, the main window, the event loop. The main window saves the settings when it
// closes. With arguments of its own the program works on the command line instead and never
// opens a display.
#include "app/globals.h"
#include "cd/CDRIP.h"
#include "cd/DriveThread.h"
#include "cd/RipPipeline.h"
#include "cli/Cli.h"
#include "cli/CommandLine.h"
#include "cli/Interrupt.h"
#include "ui/Application.h"
#include "ui/HomeFolder.h"
#include "ui/uMain.h"

#include <QElapsedTimer>
#include <QIcon>
#include <QList>

#include "platform/DataFiles.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>
#include <tuple>

namespace {

// The messages of the display's set-up, held back while the application object is made: Qt
// ends the program in its own words when no display can be reached, and the user is told
// instead what happened. When a display is found they are let through as they came.
QtMessageHandler g_previousHandler = nullptr;
QList<std::tuple<QtMsgType, QByteArray, QByteArray, int, QByteArray, QString>> g_heldMessages;

QString DisplayName()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return QStringLiteral("neither DISPLAY nor WAYLAND_DISPLAY is set");
    QStringList names;
    for (const char* variable : {"WAYLAND_DISPLAY", "DISPLAY"}) {
        if (!qEnvironmentVariableIsEmpty(variable))
            names << QStringLiteral("%1=%2").arg(QLatin1String(variable),
                                                 qEnvironmentVariable(variable));
    }
    return names.join(QStringLiteral(", "));
}

void HoldDisplayMessages(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtFatalMsg) {
        std::fprintf(stderr,
                     "tarvik: the window cannot open: no display could be reached (%s). Start "
                     "Tarvik in a desktop session, or use it from the command line (tarvik "
                     "--help).\n",
                     DisplayName().toLocal8Bit().constData());
        std::_Exit(1);
    }
    g_heldMessages.append({type, QByteArray(context.file), QByteArray(context.function),
                           context.line, QByteArray(context.category), text});
}

void ReleaseDisplayMessages()
{
    qInstallMessageHandler(g_previousHandler);
    for (const auto& [type, file, function, line, category, text] : std::as_const(g_heldMessages)) {
        const QMessageLogContext context(file.constData(), line, function.constData(),
                                         category.constData());
        g_previousHandler(type, context, text);
    }
    g_heldMessages.clear();
}

// The display's connection can die under the window (the X server killed, a remote session
// cut). Qt then says so and ends the process with exit() from inside its own event handling,
// while a rip's threads still read and encode: the static objects torn down under them crash
// the program. What Qt says first is the one place to step in: the job is cancelled as the
// close box cancels it, its threads are let finish, the settings are saved, and the process
// ends with a status of its own, leaving the static objects alone.
constexpr int ExitDisplayLost = 1;
constexpr int DisplayLostWaitMs = 10000;
const QString DisplayBroke = QStringLiteral("The X11 connection broke");
TfrmMain* g_mainWindow = nullptr;

void WatchDisplay(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    g_previousHandler(type, context, text);
    static std::atomic<bool> lost{false};
    if (type != QtWarningMsg || !text.startsWith(DisplayBroke) || lost.exchange(true))
        return;
    std::fprintf(stderr, "tarvik: the display is gone: the job is cancelled and the program "
                         "ends\n");
    if (g_mainWindow != nullptr && g_mainWindow->RIPPER != nullptr)
        g_mainWindow->RIPPER->AbortRip();
    QElapsedTimer waited;
    waited.start();
    while (TRipPipeline::RunningThreads() > 0 && waited.elapsed() < DisplayLostWaitMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    try {
        SaveSettings();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarvik: %s\n", ExceptionMessage(e).toLocal8Bit().constData());
    }
    std::fflush(nullptr);
    std::_Exit(ExitDisplayLost);
}

} // namespace

int main(int argc, char** argv)
{
    SetDefaultSettings();

    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (!StartsWindow(arguments))
        return RunCommandLine(argc, argv);

    g_previousHandler = qInstallMessageHandler(HoldDisplayMessages);
    TApplication application(argc, argv);
    ReleaseDisplayMessages();
    // Names the configuration folder (~/.config/tarvik).
    QCoreApplication::setApplicationName(QStringLiteral("tarvik"));
    const QString icon = FindDataFile(QStringLiteral("icons/tarvik.png"));
    if (!icon.isEmpty())
        QApplication::setWindowIcon(QIcon(icon));
    if (!EnsureHomeFolder()) {
        std::fprintf(stderr, "tarvik: no home folder was chosen; nothing was written\n");
        return 1;
    }
    // The Music folder the built-in settings name follows the home folder just chosen.
    SetDefaultSettings();

    try {
        int status = 0;
        {
            TfrmMain frmMainWindow;
            g_mainWindow = &frmMainWindow;
            g_previousHandler = qInstallMessageHandler(WatchDisplay);
            // SIGTERM, SIGINT and SIGHUP (a logout, Ctrl-C in the terminal it was started
            // from) close the window as its close box does, from the event loop, never in the
            // handler.
            TInterrupt interrupt;
            interrupt.OnInterrupt = [&frmMainWindow] { frmMainWindow.RequestClose(); };
            frmMainWindow.show();
            status = application.exec();
            qInstallMessageHandler(g_previousHandler);
            g_mainWindow = nullptr;
            if (const int signal = TInterrupt::Signal())
                status = 128 + signal;
        }
        // A drive still spinning a disc up holds a read the closed window no longer waits for.
        // The settings are saved; the program ends without tearing the ripping library down
        // under that read.
        if (TDriveThread::Outstanding() > 0) {
            std::fflush(nullptr);
            std::_Exit(status);
        }
        return status;
    } catch (const std::exception& e) {
        g_mainWindow = nullptr;
        // Only a ripping library that cannot start at all gets here: there is no window to
        // report in.
        std::fprintf(stderr, "tarvik: %s\n", ExceptionMessage(e).toLocal8Bit().constData());
        return 1;
    }
}
