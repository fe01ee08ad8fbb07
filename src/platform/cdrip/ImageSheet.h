#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace cdrip {

// What a disc image's sheet (a CUE sheet or a cdrdao TOC file) says of the disc, before any of
// its files is opened: the files, the disc as a row of pieces taken from them or made of
// silence, and where each track starts in that row. Positions are in frames (one left and one
// right sample, 588 to a sector).

constexpr int64_t FramesPerImageSector = 588;
// Between the sessions of a disc: the first session's lead-out (90 s), the next session's
// lead-in (60 s) and its first track's pre-gap (2 s).
constexpr int64_t ImageSessionGapSectors = 6750 + 4500 + 150;

enum class TSheetFileType
{
    RawLittle, // raw CD audio, little-endian, unless the file turns out to be a WAV or FLAC
    RawBig,    // raw CD audio, big-endian, with the same exception
    Decoded    // must be a WAV, FLAC or AIFF file
};

struct TSheetFile
{
    std::string Path; // as bytes, resolved from the sheet's folder
    // The name in the sheet's own bytes, when the sheet is not UTF-8 and they differ: a file
    // named on an older system may carry them.
    std::string LegacyPath;
    QString Name; // as the sheet writes it, for messages
    TSheetFileType Type = TSheetFileType::RawLittle;
    int SectorBytes = 0; // bytes a sector takes in a raw file: 2352, or a data mode's size
    bool Data = false;   // a data track's sectors are in it
    int Line = 0;
};

struct TSheetPiece
{
    int File = -1;           // -1: silence
    int64_t From = 0;        // first frame in the file
    int64_t Frames = -1;     // -1: to the end of the file
    int64_t ByteOffset = 0;  // where a raw file's first sector starts
    bool Audio = true;       // of an audio track (a data track's pieces read as silence)
    bool SessionGap = false; // the sectors between two sessions, in no file
    int Line = 0;
};

struct TSheetTrack
{
    int Number = 0;
    bool Audio = true;
    bool NewSession = false; // the first track of a session after the first
    size_t StartPiece = 0;   // the track's index 1 is where this piece begins
    QString Title, Performer;
    QByteArray Isrc;
    int Line = 0;
};

struct TSheet
{
    std::vector<TSheetFile> Files;
    std::vector<TSheetPiece> Pieces;
    std::vector<TSheetTrack> Tracks;
    QString Title, Performer;
    QByteArray Catalog;
};

// A sheet's bytes as text: UTF-8 with or without a byte-order mark, UTF-16 with one, and
// Windows-1252 for anything that is not valid UTF-8.
QString DecodeSheetText(const QByteArray& bytes);

// Parse a CUE sheet or a cdrdao TOC file. `folder` (ending in '/') is where the names of its
// files are taken from; `name` names the sheet in refusals. False with `error` as
// "name:line: reason" when the sheet cannot be read exactly.
bool ParseCueSheet(const QByteArray& bytes, const std::string& folder, const QString& name,
                   TSheet& sheet, QString& error);
bool ParseTocFile(const QByteArray& bytes, const std::string& folder, const QString& name,
                  TSheet& sheet, QString& error);

} // namespace cdrip
