// Paints the main window's skin and the list and program icons into res/, and checks that every
// lit twin differs from the face under it inside its own rectangle only.
//
//   tarvik-skin RESDIR                 writes RESDIR/skin/*.jpg, RESDIR/icons/*.png and the
//                                      program icon's theme folders in RESDIR/hicolor
//   tarvik-skin --preview RESDIR DIR   decodes what RESDIR holds and writes, into DIR, the face
//                                      at rest and with each twin shown in place (PNG)
#include "SkinArt.h"

#include "platform/jpeg/Jpeg.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <cstdio>

namespace {

// JPEG quality of the shipped pictures: high enough that a twin and the face under it, encoded
// on different block grids, cannot be told apart outside the lighting.
constexpr int SkinQuality = 98;

int Fail(const QString& message)
{
    std::fprintf(stderr, "tarvik-skin: %s\n", qPrintable(message));
    return 1;
}

// Whatever a button lights must stay inside its twin's rectangle, one window pixel clear of its
// edge: then a twin shown in place meets the face around it without a seam, and lights no
// neighbour. `rect` is in the pictures' own pixels, `scale` of them a window pixel.
bool LightingStaysInside(const QImage& rest, const QImage& lit, const QRect& rect, int scale)
{
    const QRect inner = rect.adjusted(scale, scale, -scale, -scale);
    for (int y = 0; y < rest.height(); ++y)
        for (int x = 0; x < rest.width(); ++x)
            if (!inner.contains(x, y) && rest.pixel(x, y) != lit.pixel(x, y)) {
                std::fprintf(stderr, "tarvik-skin: first stray pixel at %d,%d\n", x, y);
                return false;
            }
    return rest.copy(rect) != lit.copy(rect);
}

// "name.jpg" at the plain scale, "name@2x.jpg" at twice: the names the window looks for.
QString SkinFile(const QString& name, int scale)
{
    return scale == 1 ? QStringLiteral("skin/%1.jpg").arg(name)
                      : QStringLiteral("skin/%1@%2x.jpg").arg(name).arg(scale);
}

bool SaveSkin(const QImage& image, const QDir& res, const QString& file)
{
    QImage plain = image;
    plain.setDevicePixelRatio(1);
    return SaveJpegImage(plain, res.filePath(file), SkinQuality);
}

int Generate(const QString& resDir)
{
    const QDir res(resDir);
    if (!res.mkpath(QStringLiteral("skin")) || !res.mkpath(QStringLiteral("icons")))
        return Fail(QStringLiteral("cannot create the folders in %1").arg(resDir));

    const QList<TSkinButton>& buttons = SkinButtons();
    for (const int scale : FaceScales) {
        const QImage rest = PaintFace(-1, scale);
        const QString face = SkinFile(QStringLiteral("background"), scale);
        if (!SaveSkin(rest, res, face))
            return Fail(QStringLiteral("cannot write %1").arg(face));
        for (int i = 0; i < buttons.size(); ++i) {
            const QImage lit = PaintFace(i, scale);
            const QRect rect(buttons[i].Rect.topLeft() * scale, buttons[i].Rect.size() * scale);
            if (!LightingStaysInside(rest, lit, rect, scale))
                return Fail(QStringLiteral("%1 lights outside its rectangle, or not at all, at %2x")
                                .arg(buttons[i].Name)
                                .arg(scale));
            const QString file = SkinFile(buttons[i].Name, scale);
            if (!SaveSkin(lit.copy(rect), res, file))
                return Fail(QStringLiteral("cannot write %1").arg(file));
        }
    }
    const char* icons[] = {"audio", "data", "playing"};
    for (int i = 0; i < 3; ++i) {
        const QString file = QStringLiteral("icons/%1.png").arg(QLatin1String(icons[i]));
        if (!PaintListIcon(i).save(res.filePath(file), "PNG"))
            return Fail(QStringLiteral("cannot write %1").arg(file));
    }
    // The window's own icon beside the program, and the desktop's icon theme at every size it
    // looks up, with the scalable drawing for the rest.
    if (!PaintAppIcon(256).save(res.filePath(QStringLiteral("icons/tarvik.png")), "PNG"))
        return Fail(QStringLiteral("cannot write icons/tarvik.png"));
    for (const int size : AppIconSizes) {
        const QString folder = QStringLiteral("hicolor/%1x%1/apps").arg(size);
        if (!res.mkpath(folder) ||
            !PaintAppIcon(size).save(res.filePath(folder + QStringLiteral("/tarvik.png")), "PNG"))
            return Fail(QStringLiteral("cannot write %1/tarvik.png").arg(folder));
    }
    QFile svg(res.filePath(QStringLiteral("hicolor/scalable/apps/tarvik.svg")));
    if (!res.mkpath(QStringLiteral("hicolor/scalable/apps")) || !svg.open(QIODevice::WriteOnly) ||
        svg.write(AppIconSvg()) < 0 || !svg.flush())
        return Fail(QStringLiteral("cannot write hicolor/scalable/apps/tarvik.svg"));
    return 0;
}

int Preview(const QString& resDir, const QString& outDir)
{
    const QDir res(resDir);
    QDir out(outDir);
    if (!out.mkpath(QStringLiteral(".")))
        return Fail(QStringLiteral("cannot create %1").arg(outDir));
    const QImage face = LoadJpegImage(res.filePath(QStringLiteral("skin/background.jpg")));
    if (face.isNull())
        return Fail(QStringLiteral("cannot decode background.jpg"));
    // The window shows 638 of the picture's 640 columns.
    face.copy(0, 0, 638, 480).save(out.filePath(QStringLiteral("skin-rest.png")));
    for (const TSkinButton& b : SkinButtons()) {
        const QImage twin = LoadJpegImage(res.filePath(QStringLiteral("skin/%1.jpg").arg(b.Name)));
        if (twin.isNull() || twin.size() != b.Rect.size())
            return Fail(QStringLiteral("%1.jpg is missing or has the wrong size").arg(b.Name));
        QImage shown = face.copy(0, 0, 638, 480);
        QPainter p(&shown);
        p.drawImage(b.Rect.topLeft(), twin);
        p.end();
        shown.save(out.filePath(QStringLiteral("skin-%1.png").arg(b.Name)));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    QString missing;
    if (!LoadSkinFonts(&missing))
        return Fail(QStringLiteral("font file %1 is not installed").arg(missing));
    if (args.size() == 1)
        return Generate(args[0]);
    if (args.size() == 3 && args[0] == QLatin1String("--preview"))
        return Preview(args[1], args[2]);
    return Fail(QStringLiteral("usage: tarvik-skin RESDIR | --preview RESDIR DIR"));
}
