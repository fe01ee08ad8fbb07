// A cover as the archive sends it made into the one the files carry: a large picture comes back
// at most 1200 pixels on its longer side and still decodes with djpeg; one that fits is kept
// byte for byte; a damaged or foreign one gives no cover and a reason.
#include "net/CoverArt.h"
#include "support/Tools.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A `width` x `height` JPEG made by cjpeg from a generated picture.
QByteArray Picture(int width, int height)
{
    QByteArray ppm = QByteArrayLiteral("P6 ") + QByteArray::number(width) + ' ' +
                     QByteArray::number(height) + " 255\n";
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            ppm.append(char(x * 255 / width)).append(char(y * 255 / height)).append(char(90));
    return RunTool(QStringLiteral("cjpeg"), {}, ppm).Out;
}

// djpeg's width and height of `jpeg`, or (0, 0) when it cannot decode it cleanly.
std::pair<int, int> Decoded(const QByteArray& jpeg)
{
    const TToolResult r = RunTool(QStringLiteral("djpeg"), {}, jpeg);
    const QList<QByteArray> header = r.Out.split('\n');
    if (r.ExitCode != 0 || !r.Err.isEmpty() || header.size() < 2)
        return {0, 0};
    const QList<QByteArray> size = header[1].split(' ');
    return {size.value(0).toInt(), size.value(1).toInt()};
}

} // namespace

TEST(CoverArt, LargePicturesShrinkSmallOnesStayAndBrokenOnesAreRefused)
{
    if (!HaveTool(QStringLiteral("cjpeg")) || !HaveTool(QStringLiteral("djpeg")))
        GTEST_SKIP() << "cjpeg and djpeg (libjpeg-turbo-progs) are not installed";
    QString problem;
    const QByteArray wide = Picture(3000, 750);
    const QByteArray fitted = FitCover(wide, MaxCoverSide, &problem);
    EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
    EXPECT_EQ(Decoded(fitted), std::make_pair(1200, 300));

    const QByteArray small = Picture(500, 500);
    EXPECT_EQ(FitCover(small, MaxCoverSide, &problem), small);

    for (const QByteArray& bad : {small.left(small.size() / 2), QByteArray("\x89PNG\r\n\x1a\n"),
                                  QByteArray(), QByteArray("\xFF\xD8\xFF\xE0", 4)}) {
        problem.clear();
        EXPECT_TRUE(FitCover(bad, MaxCoverSide, &problem).isEmpty());
        EXPECT_FALSE(problem.isEmpty());
    }
}
