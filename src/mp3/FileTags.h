#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// A loudness correction as ReplayGain 2.0 states it: the gain that brings the audio to the
// reference loudness, in dB, and the audio's peak as a fraction of full scale.
struct TGain
{
    double Gain = 0;
    double Peak = 0;
};

// Everything a finished file is tagged with, in the names music players and taggers read. An
// empty text, a number of 0 or an absent value is left out of the file, never written empty.
struct TFileTags
{
    QString Title;
    QString Artist;
    QString Album;
    QString AlbumArtist;
    QString Date; // "1995", "1995-03" or "1995-03-14"
    QString Genre;
    QString Isrc;
    int TrackNumber = 0;
    int TrackTotal = 0;
    int DiscNumber = 0;
    int DiscTotal = 0;
    // MusicBrainz's identifiers.
    QString ReleaseId;
    QString ReleaseGroupId;
    QString RecordingId;
    QString ReleaseTrackId;
    QStringList ArtistIds;
    QStringList AlbumArtistIds;
    QString Encoder; // the program that made the file, and its version
    std::optional<TGain> TrackGain;
    std::optional<TGain> AlbumGain;
    QByteArray Cover; // the album's front cover, a JPEG
};

// Which kind of tag a file takes, by its name: ID3v2.4 for ".mp3", Vorbis comments for ".flac".
enum class TTagKind
{
    None,
    ID3v2,
    Vorbis
};
TTagKind TagKindOf(const QString& fileName);

// Writes `tags` into the file `fileName` of kind `kind`, replacing any such tag it has. An MP3's
// ID3v2 tag goes at the front and an ID3v1 tag at its end stays byte for byte as it was. Returns
// why it could not, in a user's words; empty when done.
QString WriteFileTags(const QString& fileName, TTagKind kind, const TFileTags& tags);

// Adds the album's gain to the tag WriteFileTags wrote, leaving the rest as it is. The tag keeps
// room for it, so the file is changed in place and its audio is not moved.
QString WriteAlbumGain(const QString& fileName, TTagKind kind, const TGain& album);

// The ReplayGain texts: "-6.52 dB", "0.988831".
QString GainText(double gain);
QString PeakText(double peak);
