#pragma once

#include <QByteArray>
#include <QString>

class TWebClient;

// The largest side a cover is kept at: enough for any player's full-screen view, small enough
// that a dozen copies in a dozen files stay a small part of an album.
inline constexpr int MaxCoverSide = 1200;

// A picture from a server made into the cover the files carry: a JPEG at most `maxSide` pixels
// on its longer side, re-encoded smaller when it is larger, else kept byte for byte. Anything
// libjpeg cannot read whole (not a JPEG, truncated, corrupt, absurdly large) gives no cover
// and, in `problem`, why.
QByteArray FitCover(const QByteArray& picture, int maxSide, QString* problem);

// The front cover of a MusicBrainz release from the Cover Art Archive, asked for as a job
// starts and awaited only when the first file is tagged, so the network never holds up the
// read. The request goes through the web client and its manners.
class TCoverArt
{
public:
    explicit TCoverArt(TWebClient& client);

    // The archive's address, "https://coverartarchive.org"; a mirror's or a test's server.
    QString Base;

    // Asks for the front cover of release `releaseId`; a second Start is ignored.
    void Start(const QString& releaseId);
    bool Ready() const { return FDone; }
    // Runs the event loop until Ready() or `ms` passed; true when ready.
    bool WaitReady(int ms);
    // The cover, a JPEG; empty when there is none.
    const QByteArray& Jpeg() const { return FJpeg; }
    // Why there is no cover, in a user's words; empty when there is one, or before Ready().
    const QString& Problem() const { return FProblem; }

private:
    TWebClient& FClient;
    bool FStarted = false;
    bool FDone = false;
    QByteArray FJpeg;
    QString FProblem;
};
