#include "ui/HomeFolder.h"

#include "app/globals.h"
#include "support/gui/FakeShellBrowser.h"
#include "support/gui/MessageBoxAnswerer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

class HomeFolder : public ::testing::Test
{
protected:
    void SetUp() override { FHome = qgetenv("HOME"); }
    void TearDown() override { qputenv("HOME", FHome); }

    QByteArray FHome;
    QTemporaryDir FChosen;
    TMessageBoxAnswerer FBoxes;
    TFakeShellBrowser FBrowser;
};

// Each way HOME fails names its cause, so the user knows what to fix.
TEST_F(HomeFolder, ProblemsNameTheirCause)
{
    EXPECT_EQ(HomeFolderProblem(), QString());
    qunsetenv("HOME");
    EXPECT_EQ(HomeFolderProblem(), u"HOME is not set"_s);
    qputenv("HOME", " ");
    EXPECT_EQ(HomeFolderProblem(), u"HOME is empty"_s);
    qputenv("HOME", "//");
    EXPECT_EQ(HomeFolderProblem(), u"HOME is //, the root folder"_s);
    qputenv("HOME", "home");
    EXPECT_EQ(HomeFolderProblem(), u"HOME (home) is not a full path"_s);
    const QString missing = FChosen.filePath(u"gone"_s);
    qputenv("HOME", QFile::encodeName(missing));
    EXPECT_EQ(HomeFolderProblem(), u"HOME (%1) is not a folder"_s.arg(missing));
}

// The window asks until it has a folder it can use, and that folder is HOME from then on.
TEST_F(HomeFolder, WindowAsksUntilAFolderCanBeUsed)
{
    qunsetenv("HOME");
    QStringList picks = {u"/"_s, FChosen.path()};
    FBrowser.User = [&](TFakeShellBrowser&) {
        return std::optional<TShellItem>(TShellItem{picks.takeFirst(), u"folder"_s});
    };
    FBoxes.SetNextAnswer(mrOk);
    FBoxes.SetNextAnswer(mrOk);
    EXPECT_TRUE(EnsureHomeFolder());
    EXPECT_EQ(qgetenv("HOME"), QFile::encodeName(FChosen.path()));
    EXPECT_EQ(QDir::homePath(), FChosen.path());
    ASSERT_EQ(FBoxes.Shown().size(), 2);
    EXPECT_TRUE(FBoxes.Shown()[0].Text.contains(u": HOME is not set."_s));
    EXPECT_TRUE(FBoxes.Shown()[1].Text.contains(u": HOME is /, the root folder."_s));

    // A usable home asks nothing.
    EXPECT_TRUE(EnsureHomeFolder());
    EXPECT_EQ(FBoxes.Shown().size(), 2);
}

TEST_F(HomeFolder, CancelEndsWithoutAFolder)
{
    qputenv("HOME", "");
    // Cancel on the message, then on the browser.
    FBoxes.SetNextAnswer(mrCancel);
    EXPECT_FALSE(EnsureHomeFolder());
    EXPECT_EQ(FBrowser.Shown, 0);
    FBoxes.SetNextAnswer(mrOk);
    EXPECT_FALSE(EnsureHomeFolder());
    EXPECT_EQ(FBrowser.Shown, 1);
    EXPECT_EQ(qgetenv("HOME"), QByteArray());
}

} // namespace
