/*
 * Fetches a release's front cover from the Cover Art Archive and brings it down to at most
 * MaxCoverSide pixels on its longer side. Start sends one request through the web client. Its
 * callback sets FDone and either FJpeg or FProblem, and WaitReady pumps the event loop until that
 * happens. FitCover decodes with libjpeg, scaled down when it can be, averages the pixels down
 * with Shrink and encodes again, and keeps the original bytes when no shrinking is needed.
 */
#include "net/CoverArt.h"

#include "net/Release.h"
#include "net/WebClient.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <vector>

#include <jpeglib.h>

using namespace Qt::StringLiterals;

namespace {

// Every failure reason is wrapped in this, so FProblem always reads "no cover: ...".
const QString NoCover = u"no cover: %1"_s;
const QString NotKnown = u"the Cover Art Archive has no front cover for this release"_s;
const QString Unreadable = u"the cover the Cover Art Archive sent cannot be read (%1)"_s;
const QString NotAsked = u"the Cover Art Archive could not be asked (%1)"_s;
const QString BadStatus = u"the Cover Art Archive answered with status %1"_s;

// A damaged or hostile header can claim 65500 x 65500 pixels; no cover is that large.
constexpr qint64 kMaxPixels = 64LL * 1024 * 1024;
constexpr int kQuality = 90;

// libjpeg ends a failed call through error_exit, which must not return: it jumps back to the
// caller's setjmp. A warning means it patched the picture up (grey where data was missing); such a
// picture is refused, as a half-grey cover is worse than none.
struct TJpegError
{
    // Mgr must stay first: ErrorExit casts the error manager's address back to the whole
    // TJpegError.
    jpeg_error_mgr Mgr;
    std::jmp_buf Jump;
};

// Jumping with 1 makes the setjmp in Decode or Encode take its failure branch.
[[noreturn]] void ErrorExit(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<TJpegError*>(cinfo->err)->Jump, 1);
}

void EmitMessage(j_common_ptr cinfo, int level)
{
    if (level < 0)
        cinfo->err->num_warnings++;
}

void OutputMessage(j_common_ptr) {}

// Info.err must point at Mgr before jpeg_create_* runs, as Decode and Encode arrange.
void Install(TJpegError& err)
{
    jpeg_std_error(&err.Mgr);
    err.Mgr.error_exit = ErrorExit;
    err.Mgr.emit_message = EmitMessage;
    err.Mgr.output_message = OutputMessage;
}

struct TPixels
{
    int Width = 0;
    int Height = 0;
    std::vector<unsigned char> Rgb;
};

// Everything a longjmp must find intact lives on the heap behind a pointer set before setjmp.
struct TDecode
{
    jpeg_decompress_struct Info{};
    TJpegError Err{};
    TPixels Out;
    bool Created = false;
};

// Decodes `data` to RGB, at 1/2, 1/4 or 1/8 size when that still leaves at least `atLeast`
// pixels on the longer side (the cheapest way down from a huge picture). False when libjpeg
// cannot read it whole.
bool Decode(const QByteArray& data, int atLeast, TPixels& out, bool* larger)
{
    // The state is on the heap so longjmp finds it intact, and job frees it on every return.
    auto job = std::make_unique<TDecode>();
    TDecode* const d = job.get();
    d->Info.err = &d->Err.Mgr;
    Install(d->Err);
    // Any libjpeg error after this point lands here. Destroying Info releases what libjpeg had
    // allocated.
    if (setjmp(d->Err.Jump)) {
        jpeg_destroy_decompress(&d->Info);
        return false;
    }
    jpeg_create_decompress(&d->Info);
    d->Created = true;
    jpeg_mem_src(&d->Info, reinterpret_cast<const unsigned char*>(data.constData()),
                 static_cast<unsigned long>(data.size()));
    // A header claiming more than 64 Mi pixels, such as 10000 x 10000, is refused before any pixel
    // memory is taken.
    if (jpeg_read_header(&d->Info, TRUE) != JPEG_HEADER_OK ||
        qint64(d->Info.image_width) * d->Info.image_height > kMaxPixels) {
        jpeg_destroy_decompress(&d->Info);
        return false;
    }
    // A longer side equal to atLeast counts as small enough, and FitCover then keeps the original
    // bytes.
    const unsigned longer = std::max(d->Info.image_width, d->Info.image_height);
    *larger = longer > unsigned(atLeast);
    unsigned denom = 1;
    // Halves the scale while the halved side still reaches atLeast. With atLeast 1200, 4800 px
    // gives denom 4 (1200 px). 4000 px stops at denom 2 (2000 px), as 1000 < 1200.
    while (denom < 8 && longer / (denom * 2) >= unsigned(atLeast))
        denom *= 2;
    d->Info.scale_num = 1;
    d->Info.scale_denom = denom;
    d->Info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d->Info);
    d->Out.Width = int(d->Info.output_width);
    d->Out.Height = int(d->Info.output_height);
    d->Out.Rgb.resize(size_t(d->Out.Width) * size_t(d->Out.Height) * 3);
    while (d->Info.output_scanline < d->Info.output_height) {
        JSAMPROW row = d->Out.Rgb.data() + size_t(d->Info.output_scanline) * d->Out.Width * 3;
        jpeg_read_scanlines(&d->Info, &row, 1);
    }
    jpeg_finish_decompress(&d->Info);
    // A picture libjpeg patched up still decodes, but any counted warning makes it a failure. out
    // is only written on success.
    const bool clean = d->Err.Mgr.num_warnings == 0;
    jpeg_destroy_decompress(&d->Info);
    if (clean)
        out = std::move(d->Out);
    return clean;
}

// Each output pixel the average of the source pixels it covers, so text and fine lines on a
// cover stay legible.
TPixels Shrink(const TPixels& in, int width, int height)
{
    TPixels out{width, height, std::vector<unsigned char>(size_t(width) * height * 3)};
    for (int y = 0; y < height; ++y) {
        // Output row y averages source rows from y*H/h up to (y+1)*H/h. For 1600 rows into 1200, y
        // = 0, 1, 2 take row 0, row 1, then rows 2 and 3. 64-bit products keep large sizes from
        // overflowing.
        const int y0 = int(int64_t(y) * in.Height / height);
        // The max keeps at least one source row, so n below is never zero.
        const int y1 = std::max(y0 + 1, int(int64_t(y + 1) * in.Height / height));
        for (int x = 0; x < width; ++x) {
            const int x0 = int(int64_t(x) * in.Width / width);
            const int x1 = std::max(x0 + 1, int(int64_t(x + 1) * in.Width / width));
            unsigned sum[3] = {};
            for (int sy = y0; sy < y1; ++sy)
                for (int sx = x0; sx < x1; ++sx)
                    for (int c = 0; c < 3; ++c)
                        sum[c] += in.Rgb[(size_t(sy) * in.Width + sx) * 3 + c];
            const unsigned n = unsigned((y1 - y0) * (x1 - x0));
            for (int c = 0; c < 3; ++c)
                out.Rgb[(size_t(y) * width + x) * 3 + c] = (unsigned char)((sum[c] + n / 2) / n);
        }
    }
    return out;
}

struct TEncode
{
    jpeg_compress_struct Info{};
    TJpegError Err{};
    unsigned char* Buffer = nullptr;
    unsigned long Size = 0;
};

QByteArray Encode(const TPixels& pixels)
{
    auto job = std::make_unique<TEncode>();
    TEncode* const e = job.get();
    e->Info.err = &e->Err.Mgr;
    Install(e->Err);
    // Releases the compressor and whatever buffer libjpeg had already allocated. The empty array
    // tells FitCover the encode failed.
    if (setjmp(e->Err.Jump)) {
        jpeg_destroy_compress(&e->Info);
        std::free(e->Buffer);
        return {};
    }
    jpeg_create_compress(&e->Info);
    // libjpeg allocates and grows Buffer with malloc. The bytes are copied into a QByteArray
    // before free.
    jpeg_mem_dest(&e->Info, &e->Buffer, &e->Size);
    e->Info.image_width = JDIMENSION(pixels.Width);
    e->Info.image_height = JDIMENSION(pixels.Height);
    e->Info.input_components = 3;
    e->Info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&e->Info);
    jpeg_set_quality(&e->Info, kQuality, TRUE);
    e->Info.optimize_coding = TRUE;
    jpeg_start_compress(&e->Info, TRUE);
    while (e->Info.next_scanline < e->Info.image_height) {
        auto row = const_cast<JSAMPROW>(pixels.Rgb.data() +
                                        size_t(e->Info.next_scanline) * pixels.Width * 3);
        jpeg_write_scanlines(&e->Info, &row, 1);
    }
    jpeg_finish_compress(&e->Info);
    jpeg_destroy_compress(&e->Info);
    QByteArray out(reinterpret_cast<const char*>(e->Buffer), qsizetype(e->Size));
    std::free(e->Buffer);
    return out;
}

} // namespace

// problem receives the reason only on failure and may be null.
QByteArray FitCover(const QByteArray& picture, int maxSide, QString* problem)
{
    const auto fail = [problem](const QString& why) {
        if (problem)
            *problem = why;
        return QByteArray();
    };
    if (!picture.startsWith("\xFF\xD8\xFF"))
        return fail(u"it is not a JPEG picture"_s);
    TPixels pixels;
    bool larger = false;
    if (!Decode(picture, maxSide, pixels, &larger))
        return fail(u"the picture is damaged or incomplete"_s);
    if (!larger)
        return picture;
    // The longer side becomes maxSide and the other side keeps the ratio. A decoded 1600 x 1200
    // with maxSide 500 gives scale 0.3125 and 500 x 375.
    const double scale = double(maxSide) / std::max(pixels.Width, pixels.Height);
    const int width = std::clamp(int(pixels.Width * scale + 0.5), 1, maxSide);
    const int height = std::clamp(int(pixels.Height * scale + 0.5), 1, maxSide);
    QByteArray smaller = Encode(Shrink(pixels, width, height));
    if (smaller.isEmpty())
        return fail(u"the picture could not be made smaller"_s);
    return smaller;
}

TCoverArt::TCoverArt(TWebClient& client) : Base(u"https://coverartarchive.org"_s), FClient(client)
{
}

// A second call does nothing, even after a failure. FDone is set on every outcome: here when the
// base address is refused, else in the callback.
void TCoverArt::Start(const QString& releaseId)
{
    if (FStarted)
        return;
    FStarted = true;
    const TServiceUrl base = ServiceBase(Base, u"CoverArt"_s);
    if (!base.Error.isEmpty()) {
        FProblem = NoCover.arg(NotAsked.arg(base.Error));
        FDone = true;
        return;
    }
    // The id is trimmed and percent-encoded, so a '/' in it cannot add path segments.
    QUrl url = base.Url;
    QString path = url.path();
    if (!path.endsWith(u'/'))
        path += u'/';
    // The archive's own 1200-pixel thumbnail, which it makes for every cover; a larger
    // original would be fetched only to be made smaller here.
    url.setPath(path + u"release/%1/front-1200"_s.arg(
                           QString::fromLatin1(QUrl::toPercentEncoding(releaseId.trimmed()))));
    // The callback uses this, so the object must outlive the request.
    FClient.Get(url, [this](const TWebAnswer& answer) {
        FDone = true;
        if (!answer.Error.isEmpty()) {
            FProblem = NoCover.arg(NotAsked.arg(answer.Error));
            return;
        }
        if (answer.Status == 404) {
            FProblem = NoCover.arg(NotKnown);
            return;
        }
        if (answer.Status != 200) {
            FProblem = NoCover.arg(BadStatus.arg(answer.Status));
            return;
        }
        QString why;
        FJpeg = FitCover(answer.Body, MaxCoverSide, &why);
        if (FJpeg.isEmpty())
            FProblem = NoCover.arg(Unreadable.arg(why));
    });
}

// Each wait lasts at most 50 ms, so FDone and the deadline are rechecked often. A negative ms
// never expires.
bool TCoverArt::WaitReady(int ms)
{
    const QDeadlineTimer deadline(ms);
    while (!FDone && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return FDone;
}
