/*
 * Builds the rip log's text and the per-track summary lines, picks the log's file name, writes the
 * log into a folder without replacing anything there, and checks a log's closing checksum. The
 * caller puts the lines from RipLogSettings into TRipLogJob::Settings, which RipLogText copies
 * into the header before the table of contents, disc identity, verification state and one section
 * per track outcome. RipLogText closes with a SHA-256 line over the UTF-8 bytes before it, and
 * CheckRipLog finds and recomputes that line. Both use ChecksumKey, so the two must stay in step.
 */
#include "app/RipLog.h"

#include "app/OutputFiles.h"
#include "cd/CDRIP.h"
#include "cd/DiscIdentity.h"
#include "mp3/LameCoder.h"
#include "net/DiscVerifier.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The first line names the layout, so a reader can tell a later one.
const QString FirstLine = u"Tarvik rip log, layout 1"_s;
// The checksum line's prefix, written by RipLogText and searched for by CheckRipLog; changing it
// makes every earlier log fail CheckRipLog.
const QByteArray ChecksumKey = "Log checksum: SHA-256 ";

QString Hex(uint32_t value)
{
    // Eight lowercase hexadecimal digits, zero-padded, so 0x1a2b prints as 00001a2b.
    return u"%1"_s.arg(value, 8, 16, QLatin1Char('0'));
}

// 4:07.31: minutes, seconds and sectors, as the disc counts time.
QString Length(int64_t sectors)
{
    // At 75 sectors a second and 4500 a minute, 18556 sectors give 18556/4500 = 4 minutes,
    // 18556/75 = 247 seconds (7 after 60s are taken out) and 18556 % 75 = 31 sectors.
    return u"%1:%2.%3"_s.arg(sectors / 4500)
        .arg(sectors / 75 % 60, 2, 10, QLatin1Char('0'))
        .arg(sectors % 75, 2, 10, QLatin1Char('0'));
}

QString FormatName(TOutputFormat format)
{
    switch (format) {
    case STEREO44100:
        return u"44100 Hz stereo"_s;
    case MONO44100:
        return u"44100 Hz mono"_s;
    case STEREO22050:
        return u"22050 Hz stereo"_s;
    case MONO22050:
        return u"22050 Hz mono"_s;
    case STEREO11025:
        return u"11025 Hz stereo"_s;
    case MONO11025:
        break;
    }
    // MONO11025 and any value no case names end up here.
    return u"11025 Hz mono"_s;
}

QString ModeName(TLameMode mode)
{
    switch (mode) {
    case STEREO:
        return u"stereo"_s;
    case JSTEREO:
        return u"joint stereo"_s;
    case DUALCHANNEL:
        return u"dual channel"_s;
    case MONO:
        break;
    }
    // MONO and any value no case names end up here.
    return u"mono"_s;
}

QString Signed(int32_t value)
{
    // Only positive values gain a sign: 6 gives +6, -6 keeps its own minus, 0 stays 0.
    return (value > 0 ? u"+"_s : QString()) + QString::number(value);
}

QString DatabaseState(bool answered, const QString& problem, const QString& unverified)
{
    // A reason for not asking wins over the verifier's own answered state, so this check comes
    // first.
    if (!unverified.isEmpty())
        return u"not asked: "_s + unverified;
    if (answered)
        return u"answered"_s;
    return u"could not be asked: "_s + problem;
}

QString Jitter(const TTrackOutcome& outcome)
{
    // JitterLog entries have their spaces turned into hyphens, so "1200 1212" prints as 1200-1212.
    // A nonzero count with no entries prints "(not reported)".
    if (outcome.JitterErrors == 0 && outcome.JitterLog.isEmpty())
        return u"no corrections or skips"_s;
    QStringList sectors;
    for (const QString& line : outcome.JitterLog)
        sectors << QString(line).replace(u' ', u'-');
    return u"%1 chunks with corrections or skips, at sectors %2"_s.arg(outcome.JitterErrors)
        .arg(sectors.isEmpty() ? u"(not reported)"_s : sectors.join(u", "_s));
}

QString TrackNumber(const TCDRIP& ripper, int tocIndex)
{
    // An index outside the table of contents falls back to its position plus one, so index 2
    // prints 03. A TrackNo of 0 prints 00.
    const int number = tocIndex >= 0 && size_t(tocIndex) < ripper.Tracks.size()
                           ? ripper.Tracks[size_t(tocIndex)].second->TrackNo
                           : tocIndex + 1;
    return u"%1"_s.arg(number, 2, 10, QLatin1Char('0'));
}

QString Status(const TTrackOutcome& outcome)
{
    // A non-empty Cause is added in parentheses after the status text.
    return outcome.Cause.isEmpty() ? outcome.StatusText()
                                   : outcome.StatusText() + u" ("_s + outcome.Cause + u")"_s;
}

} // namespace

QStringList RipLogSettings(const TCDRIP& ripper, TFileFormat format)
{
    const bool mp3 = format == TFileFormat::MP3;
    QStringList lines;
    // Any format that is neither MP3 nor FLAC is named WAV.
    const QString name = mp3 ? u"MP3"_s : format == TFileFormat::FLAC ? u"FLAC"_s : u"WAV"_s;
    lines << u"Format: %1, %2, 16-bit"_s.arg(name, FormatName(ripper.OutputFormat()));
    if (format == TFileFormat::FLAC)
        lines << u"FLAC: compression level %1"_s.arg(ripper.FlacLevel);
    // The MP3 line needs both the MP3 format and a coder. VBR shows its quality and bitrate range,
    // and constant bitrate shows only the bitrate.
    if (const TLameCoder* coder = ripper.Coder(); mp3 && coder != nullptr) {
        lines << u"MP3: %1, %2, quality setting %3%4"_s
                     .arg(coder->EnableVBR() != 0
                              ? u"VBR quality %1, %2-%3 kbit/s"_s.arg(coder->VBRQuality())
                                    .arg(coder->Bitrate())
                                    .arg(coder->MaxBitrate())
                              : u"%1 kbit/s"_s.arg(coder->Bitrate()),
                          ModeName(coder->Mode()))
                     .arg(int(coder->Quality()))
                     .arg(coder->CRC() != 0 ? u", CRC"_s : QString());
    }
    lines << u"Paranoia: %1"_s.arg(ripper.JitterCorrect() ? u"full checking, skips allowed"_s
                                                          : u"off"_s);
    return lines;
}

QString RipLogText(const TCDRIP& ripper, const TRipLogJob& job,
                   const std::vector<TTrackOutcome>& outcomes)
{
    QStringList out;
    out << FirstLine;
    out << u"Program: Tarvik %1"_s.arg(QStringLiteral(TARVIK_VERSION));
    out << u"Date: %1"_s.arg(job.When.toUTC().toString(Qt::ISODate));
    out << u"Drive: %1"_s.arg(job.Drive);
    out << u"Read offset: %1 samples"_s.arg(Signed(job.ReadOffset));
    // Copied as given: the settings reach the log only through the caller.
    out << job.Settings;

    out << QString() << u"Table of contents"_s;
    out << u"  Track  Type    Start      End  Length"_s;
    for (int i = 0; i < int(ripper.Tracks.size()); ++i) {
        const TTrack& track = *ripper.Tracks[size_t(i)].second;
        // A positive field width right-aligns, and -5 left-aligns "audio" and pads "data" to five
        // characters.
        out << u"  %1  %2 %3 %4  %5"_s.arg(TrackNumber(ripper, i), 5)
                   .arg(ripper.IsAudioTrack(i) ? u"audio"_s : u"data"_s, -5)
                   .arg(track.StartSector, 8)
                   .arg(track.EndSector, 8)
                   .arg(Length(int64_t(track.EndSector) - track.StartSector + 1));
    }
    const TDiscToc toc = DiscTocOf(ripper.Tracks);
    out << u"  Lead-out: %1"_s.arg(toc.LeadOut);

    const TDiscIdentity id = IdentifyDisc(toc);
    out << QString() << u"Disc"_s;
    out << u"  MusicBrainz: %1"_s.arg(id.MusicBrainz);
    out << u"  freedb: %1"_s.arg(id.FreeDBText());
    out << u"  AccurateRip: %1"_s.arg(id.AccurateRipText());
    out << u"  CTDB TOC: %1"_s.arg(id.CtdbToc);
    out << u"  Section: %1"_s.arg(ripper.GetDiscID());

    out << QString() << u"Verification"_s;
    // Without a verifier, both databases share one reason: Unverified, or "verification is off"
    // when it is empty.
    if (job.Verifier == nullptr) {
        const QString why = job.Unverified.isEmpty() ? u"verification is off"_s : job.Unverified;
        out << u"  AccurateRip: not asked: %1"_s.arg(why) << u"  CTDB: not asked: %1"_s.arg(why);
    } else {
        out << u"  AccurateRip: "_s + DatabaseState(job.Verifier->AccurateRipAnswered(),
                                                    job.Verifier->AccurateRipProblem(),
                                                    job.Unverified);
        out << u"  CTDB: "_s + DatabaseState(job.Verifier->CtdbAnswered(),
                                             job.Verifier->CtdbProblem(), job.Unverified);
    }
    // The disc CRC line needs both the disc verdict and its CRC. With only one of them it reads as
    // not checked.
    if (job.DiscCtdb && job.DiscCtdbCrc)
        out << u"  CTDB disc CRC: %1, %2"_s.arg(Hex(*job.DiscCtdbCrc), job.DiscCtdb->Text());
    else
        out << u"  CTDB disc CRC: not checked (it needs every audio track ripped and the "
               "database's answer)"_s;

    for (const TTrackOutcome& outcome : outcomes) {
        out << QString() << u"Track %1"_s.arg(TrackNumber(ripper, outcome.Track.TocIndex));
        out << u"  File: %1"_s.arg(outcome.FileName);
        out << u"  Title: %1"_s.arg(outcome.Track.Title);
        // A track without checksums gets no length, peak, CRC or database lines. It still gets its
        // file, title, extras and outcome.
        if (const auto& sums = outcome.Checksums) {
            // At 588 samples a sector, 10910928 samples are 18556 sectors (4:07.31). Integer
            // division drops a partial last sector.
            out << u"  Length: %1 (%2 samples)"_s.arg(Length(sums->Samples() / 588))
                       .arg(sums->Samples());
            out << u"  Peak: %1"_s.arg(sums->Peak(), 0, 'f', 6);
            out << u"  CRC32: %1"_s.arg(Hex(sums->Crc32()));
            out << u"  AccurateRip v1: %1"_s.arg(Hex(sums->AccurateRipV1()));
            out << u"  AccurateRip v2: %1"_s.arg(Hex(sums->AccurateRipV2()));
            out << u"  AccurateRip frame 450: %1"_s.arg(
                sums->Samples() > 450 * 588 ? Hex(sums->Frame450())
                                            : u"none (the track is 450 sectors or shorter)"_s);
            out << u"  AccurateRip result: %1"_s.arg(
                outcome.AccurateRip ? outcome.AccurateRip->Detail() : u"not checked"_s);
            out << u"  CTDB CRC: %1"_s.arg(Hex(sums->CtdbCrc()));
            out << u"  CTDB result: %1"_s.arg(outcome.Ctdb ? outcome.Ctdb->Text()
                                                           : u"not checked"_s);
        }
        // Only tracks whose status is OK report their paranoia corrections.
        if (outcome.Status == TTrackStatus::OK)
            out << u"  Paranoia: %1"_s.arg(Jitter(outcome));
        for (const auto& [key, value] : outcome.LogExtras)
            out << u"  %1: %2"_s.arg(key, value);
        out << u"  Outcome: %1"_s.arg(Status(outcome));
    }

    int made = 0;
    for (const TTrackOutcome& outcome : outcomes)
        made += outcome.Status == TTrackStatus::OK ? 1 : 0;
    QString summary = u"Summary: %1 of %2 tracks extracted"_s.arg(made).arg(outcomes.size());
    if (const QString counts = TRipJob::VerdictCounts(outcomes); !counts.isEmpty())
        summary += u"; "_s + counts;
    out << QString() << summary;

    // The hash covers exactly these bytes, final newline included. CheckRipLog recomputes it over
    // the same span.
    QByteArray body = (out.join(u'\n') + u'\n').toUtf8();
    body += ChecksumKey + QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex() + '\n';
    // Valid UTF-8 decoded and encoded again gives the same bytes. So WriteRipLog's toUtf8 writes
    // exactly what the hash covered.
    return QString::fromUtf8(body);
}

QStringList RipLogTrackLines(const std::vector<TTrackOutcome>& outcomes)
{
    QStringList lines;
    for (const TTrackOutcome& outcome : outcomes) {
        // One entry per outcome. When checksums exist, two more lines indented by four spaces are
        // joined to the same entry with embedded newlines.
        QString line = u"%1: %2"_s.arg(outcome.Track.Title.trimmed(), outcome.StatusText());
        if (const auto& sums = outcome.Checksums) {
            line += u"\n    CRC32 %1  AccurateRip v1 %2 v2 %3: %4\n    CTDB %5: %6"_s.arg(
                Hex(sums->Crc32()), Hex(sums->AccurateRipV1()), Hex(sums->AccurateRipV2()),
                outcome.AccurateRip ? outcome.AccurateRip->Detail() : u"not checked"_s,
                Hex(sums->CtdbCrc()), outcome.Ctdb ? outcome.Ctdb->Text() : u"not checked"_s);
        }
        lines << line;
    }
    return lines;
}

QString RipLogTitle(const TCDRIP& ripper, const std::vector<TTrackOutcome>& outcomes)
{
    QString album;
    for (const TTrackOutcome& outcome : outcomes)
        if (album.isEmpty())
            album = outcome.Track.Album.Album.trimmed();
    if (album.isEmpty())
        album = ripper.CDTextAlbum.trimmed();
    QString title = SafeFileTitle(album);
    // When the album title is unusable as a file name, the disc's section is tried, and then the
    // fixed "Rip".
    if (!TitleFileNameProblem(title).isEmpty())
        title = SafeFileTitle(ripper.GetDiscID());
    if (!TitleFileNameProblem(title).isEmpty())
        title = u"Rip"_s;
    return title;
}

QString WriteRipLog(const QString& folder, const QString& title, const QString& text,
                    QString& error)
{
    const QByteArray data = text.toUtf8();
    // The temporary file sits in the target folder, so the later rename never crosses file
    // systems. Its leading dot hides it while it is incomplete.
    QTemporaryFile temporary(QDir(folder).filePath(u".tarvik-log-XXXXXX"_s));
    // Any failure path removes the temporary file when it goes out of scope. This is switched off
    // only after the log has its final name.
    temporary.setAutoRemove(true);
    // The data is flushed and synced to disk before any name appears. A crash then cannot leave a
    // named log that is empty or truncated.
    if (!temporary.open() || temporary.write(data) != data.size() || !temporary.flush() ||
        ::fsync(temporary.handle()) != 0) {
        error = temporary.errorString();
        return QString();
    }
    temporary.close();
    const QByteArray from = QFile::encodeName(temporary.fileName());
    // Tries "title.log", then "title (2).log" up to "title (999).log".
    for (int n = 1; n < 1000; ++n) {
        const QString name =
            QDir(folder).filePath(n == 1 ? title + u".log"_s : u"%1 (%2).log"_s.arg(title).arg(n));
        const QByteArray to = QFile::encodeName(name);
        // The name is taken only while free: a log, or anything else, of that name stays.
        int result =
            ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
        // These errors mean the kernel or file system lacks RENAME_NOREPLACE. link fails with
        // EEXIST on a taken name, so it refuses to replace too, and the temporary name is then
        // unlinked.
        if (result != 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
            result = ::link(from.constData(), to.constData());
            if (result == 0) {
                ::unlink(from.constData());
            } else if (errno != EEXIST) {
                // A file system without links either (FAT): a short window remains between
                // the look and the rename.
                struct stat st = {};
                // An existing target is turned into EEXIST so the next number is tried. Otherwise
                // a plain rename is done, which could replace a file created in between.
                if (::lstat(to.constData(), &st) == 0)
                    errno = EEXIST;
                else
                    result = ::rename(from.constData(), to.constData());
            }
        }
        if (result == 0) {
            // The temporary path no longer holds the log, so the destructor must not act on it.
            temporary.setAutoRemove(false);
            return name;
        }
        // Only a taken name moves on to the next number. Any other error ends the attempt, and
        // auto-remove deletes the temporary file.
        if (errno != EEXIST) {
            error = QString::fromLocal8Bit(std::strerror(errno));
            return QString();
        }
    }
    error = u"too many logs of that name"_s;
    return QString();
}

bool CheckRipLog(const QByteArray& text, QString& why)
{
    QByteArray body = text;
    // A log ends with the newline after its checksum line. Without it, the last line cannot be the
    // checksum line.
    if (!body.endsWith('\n')) {
        why = u"it does not end in its checksum line"_s;
        return false;
    }
    body.chop(1);
    // Dropping the final newline first makes lastIndexOf find the newline before the checksum
    // line. When there is none, -1 + 1 gives 0 and the whole body is taken.
    const qsizetype at = body.lastIndexOf('\n') + 1;
    const QByteArray last = body.mid(at);
    if (!last.startsWith(ChecksumKey)) {
        why = u"it does not end in its checksum line"_s;
        return false;
    }
    // Compared byte for byte with lowercase hex. Uppercase digits, or a trailing \r from CRLF line
    // ends, fail the check.
    const QByteArray stated = last.mid(ChecksumKey.size());
    const QByteArray actual =
        QCryptographicHash::hash(text.left(at), QCryptographicHash::Sha256).toHex();
    if (stated != actual) {
        why = u"its text is not the text its checksum was made of: it was changed after it was "
              "written"_s;
        return false;
    }
    return true;
}
