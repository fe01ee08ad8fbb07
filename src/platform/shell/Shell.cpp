/*
 * Routes every open request through one replaceable IShell: Shell() returns the installed one, or
 * else a function-local shell that asks QDesktopServices. ShellUrlFor decides what is handed on,
 * and ShellOpen, ShellOpenFailure and ShellOpenOrTell each start from it. A blank argument
 * therefore makes them return false or name nothing, without asking the desktop. ShellOpenOrTell
 * builds its warning from ShellOpenFailure only after the shell refused.
 */
#include "platform/shell/Shell.h"

#include "platform/DataFiles.h"
#include "platform/shell/MessageBox.h"

#include <QApplication>

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>

namespace {

class TDesktopShell final : public IShell
{
public:
    bool Open(const QUrl& url) override { return QDesktopServices::openUrl(url); }
};

// Not owned; while null, Shell() falls back to the desktop shell.
IShell* InstalledShell = nullptr;

// Only these leave the program as URLs; every other string names a file or folder. A one-letter
// scheme would be a drive letter on Windows, which is a path too.
bool IsOpenableScheme(const QString& scheme)
{
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
           scheme == QLatin1String("mailto") || scheme == QLatin1String("file");
}

} // namespace

IShell& Shell()
{
    static TDesktopShell desktop;
    return InstalledShell != nullptr ? *InstalledShell : desktop;
}

void SetShell(IShell* shell)
{
    InstalledShell = shell;
}

QUrl ShellUrlFor(const QString& pathOrUrl)
{
    const QString text = pathOrUrl.trimmed();
    if (text.isEmpty())
        return {};
    const QUrl asUrl(text, QUrl::StrictMode);
    if (asUrl.isValid() && IsOpenableScheme(asUrl.scheme().toLower()))
        return asUrl;
    // A relative path resolves against the working directory: "docs/../a.txt" becomes that
    // directory's "a.txt" as a file URL.
    return QUrl::fromLocalFile(QDir::cleanPath(QFileInfo(pathOrUrl).absoluteFilePath()));
}

bool ShellOpen(const QString& pathOrUrl)
{
    const QUrl url = ShellUrlFor(pathOrUrl);
    if (url.isEmpty())
        return false;
    return Shell().Open(url);
}

QString ShellOpenFailure(const QString& pathOrUrl)
{
    const QUrl url = ShellUrlFor(pathOrUrl);
    const QString what =
        url.isLocalFile() ? QDir::toNativeSeparators(url.toLocalFile()) : url.toDisplayString();
    return QStringLiteral("No program is set up to open %1.").arg(what);
}

bool ShellOpenOrTell(const QString& pathOrUrl, QWidget* owner)
{
    // Checked before opening so that an empty argument returns false with no warning shown.
    if (ShellUrlFor(pathOrUrl).isEmpty())
        return false;
    if (ShellOpen(pathOrUrl))
        return true;
    TMessageBoxRequest request;
    request.Owner = owner;
    request.Kind = TMsgDlgType::mtWarning;
    request.Caption = QApplication::applicationDisplayName();
    request.Text = ShellOpenFailure(pathOrUrl);
    MessageBoxes().Show(request);
    return false;
}

QString HelpFilePath()
{
    return FindDataFile(QStringLiteral("help/index.html"));
}
