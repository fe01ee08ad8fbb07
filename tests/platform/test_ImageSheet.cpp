// The sheet parsers on their own: a refusal names the line that caused it, the text comes out in
// its own encoding, and a disc's pieces are laid out where the sheet puts them. (Ripping the
// shapes sample for sample is image_shapes.py's work.)
#include "platform/cdrip/ImageSheet.h"

#include <gtest/gtest.h>

using namespace cdrip;

namespace {

QString Refusal(bool cue, const QByteArray& text)
{
    TSheet sheet;
    QString error;
    const bool ok = cue ? ParseCueSheet(text, "/d/", QStringLiteral("s.cue"), sheet, error)
                        : ParseTocFile(text, "/d/", QStringLiteral("s.toc"), sheet, error);
    return ok ? QStringLiteral("(read)") : error;
}

TEST(ImageSheet, ARefusalNamesTheSheetsLineAndWhy)
{
    const QByteArray head = "FILE \"a.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:10\n";
    const std::pair<QByteArray, const char*> cues[] = {
        {head + " TRACK 02 AUDIO\n  INDEX 01 00:00:05\n",
         "s.cue:5: INDEX 01 of track 2 lies before the index above it"},
        {head + " TRACK 03 AUDIO\n", "s.cue:4: TRACK 3 follows track 1"},
        {head + " TRACK 02 AUDIO\n", "s.cue:4: track 2 has no INDEX 01"},
        {head + " TRACK 02 AUDIO\n  INDEX 01 00:60:00\n", "s.cue:5: INDEX needs a time"},
        {head + " TRACK 02 CDG\n", "s.cue:4: track 2 has the mode CDG"},
        {"TRACK 01 AUDIO\n", "s.cue:1: TRACK comes before any FILE line"},
        {"REM x\nFILE \"a.mp3\" MP3\n", "s.cue:2: a.mp3 is MP3"},
        {"FILE \"a.bin\" BINARY\n", "s.cue: it lists no tracks"},
    };
    for (const auto& [text, told] : cues)
        EXPECT_TRUE(Refusal(true, text).startsWith(QString::fromUtf8(told)))
            << qPrintable(Refusal(true, text));
    const std::pair<QByteArray, const char*> tocs[] = {
        {"TRACK AUDIO\nFILE \"a.raw\" 0 00:00:10\nSTART 00:00:20\n",
         "s.toc:1: START lies beyond the track's end"},
        {"TRACK AUDIO\n\nFIFO \"p\" 00:01:00\n", "s.toc:3: FIFO"},
        {"CD_DA\nTRACK AUDIO\nFILE \"a.raw\n", "s.toc:3: a quoted text is not closed"},
        {"TRACK AUDIO\nSILENCE 00:01:00\nPREGAP 00:00:02\n", "s.toc:3: PREGAP must come first"},
    };
    for (const auto& [text, told] : tocs)
        EXPECT_TRUE(Refusal(false, text).startsWith(QString::fromUtf8(told)))
            << qPrintable(Refusal(false, text));
}

TEST(ImageSheet, TextIsReadInTheSheetsOwnEncoding)
{
    TSheet sheet;
    QString error;
    // Windows-1252, lower-case keywords, CRLF.
    ASSERT_TRUE(ParseCueSheet("title \"Caf\xe9 \x93Noir\x94\"\r\nfile a.bin binary\r\n"
                              "track 01 audio\r\nindex 01 00:00:00\r\n",
                              "/d/", QStringLiteral("s.cue"), sheet, error))
        << qPrintable(error);
    EXPECT_EQ(sheet.Title, QStringLiteral("Caf\u00e9 \u201cNoir\u201d"));
    EXPECT_EQ(sheet.Files[0].Path, "/d/a.bin");
    // The English block of a TOC file's CD-Text, its octal escapes as bytes.
    ASSERT_TRUE(ParseTocFile("CD_TEXT { LANGUAGE_MAP { 0 : 8 1 : EN }\n"
                             "LANGUAGE 0 { TITLE \"Autre\" } LANGUAGE 1 { TITLE \"Caf\\351\" } }\n"
                             "TRACK AUDIO\nFILE \"a.raw\" 0\n",
                             "/d/", QStringLiteral("s.toc"), sheet, error))
        << qPrintable(error);
    EXPECT_EQ(sheet.Title, QStringLiteral("Caf\u00e9"));
    EXPECT_EQ(sheet.Files[0].Type, TSheetFileType::RawBig);
}

TEST(ImageSheet, APregapInThePreviousFileStaysThereAndTheTrackStartsInItsOwn)
{
    TSheet sheet;
    QString error;
    ASSERT_TRUE(ParseCueSheet("FILE \"1.wav\" WAVE\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n"
                              " TRACK 02 AUDIO\n  INDEX 00 00:03:00\n"
                              "FILE \"2.wav\" WAVE\n  INDEX 01 00:00:00\n",
                              "/d/", QStringLiteral("s.cue"), sheet, error))
        << qPrintable(error);
    ASSERT_EQ(sheet.Pieces.size(), 3u);
    // Track 1 to its end, track 2's pregap to the end of the first file, then the second file.
    EXPECT_EQ(sheet.Pieces[0].Frames, 3 * 75 * FramesPerImageSector);
    EXPECT_EQ(sheet.Pieces[1].File, 0);
    EXPECT_EQ(sheet.Pieces[1].Frames, -1);
    EXPECT_EQ(sheet.Pieces[2].File, 1);
    EXPECT_EQ(sheet.Tracks[1].StartPiece, 2u);
}

} // namespace
