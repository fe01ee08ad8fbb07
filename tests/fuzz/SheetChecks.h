// What every parse of a disc image's sheet must give, whatever the bytes: either a refusal that
// names the sheet, or a layout whose every reference stays inside it.
#pragma once

#include "platform/cdrip/ImageSheet.h"

#include <cstdio>
#include <cstdlib>

namespace {

void CheckAt(bool condition, int line)
{
    if (!condition) {
        std::fprintf(stderr, "check failed at %s:%d\n", __FILE__, line);
        std::abort();
    }
}
#define Check(condition) CheckAt((condition), __LINE__)

template <typename TParse>
void FuzzSheet(const uint8_t* bytes, size_t size, TParse parse)
{
    const QByteArray input(reinterpret_cast<const char*>(bytes), qsizetype(size));
    cdrip::TSheet sheet;
    QString error;
    if (!parse(input, "/fuzz/", QStringLiteral("sheet"), sheet, error)) {
        Check(error.startsWith(QStringLiteral("sheet:")));
        return;
    }
    Check(!sheet.Tracks.empty() && sheet.Tracks.size() <= 99);
    for (size_t t = 0; t < sheet.Tracks.size(); ++t) {
        Check(sheet.Tracks[t].StartPiece <= sheet.Pieces.size());
        if (t > 0) {
            Check(sheet.Tracks[t].StartPiece >= sheet.Tracks[t - 1].StartPiece);
            Check(sheet.Tracks[t].Number == sheet.Tracks[t - 1].Number + 1);
        }
    }
    for (const cdrip::TSheetPiece& piece : sheet.Pieces) {
        Check(piece.File >= -1 && piece.File < int(sheet.Files.size()));
        Check(piece.From >= 0 && piece.Frames >= -1 && piece.ByteOffset >= 0);
        Check(piece.File >= 0 || piece.Frames >= 0);
    }
    for (const cdrip::TSheetFile& file : sheet.Files)
        Check(file.Path.rfind("/", 0) == 0 && !file.Name.isEmpty());
}

} // namespace
