#pragma once

#include <QString>

#include <memory>

class TCoverArt;
class TDiscVerifier;
class TWebClient;
struct TRelease;

// What a rip job asks the checksum databases through, as the settings set it up: the client
// with the user's contact in its User-Agent, and the verifier with the databases' addresses.
struct TJobVerification
{
    TJobVerification();
    ~TJobVerification();
    TJobVerification(TJobVerification&&) noexcept;
    TJobVerification& operator=(TJobVerification&&) noexcept;

    std::unique_ptr<TWebClient> Client;
    std::unique_ptr<TDiscVerifier> Verifier; // none: the rip is not verified
    QString Problem; // a setting that keeps the rip from being verified, in words
};

// Verification is off ("Verify=0"), or on with the databases the settings name. `asked`: the
// user asked for this check in so many words, which the setting does not turn off.
TJobVerification MakeJobVerification(bool asked = false);

// The front cover a rip job asks the Cover Art Archive for, as the settings set it up.
struct TJobCover
{
    TJobCover();
    ~TJobCover();
    TJobCover(TJobCover&&) noexcept;
    TJobCover& operator=(TJobCover&&) noexcept;

    std::unique_ptr<TWebClient> Client;
    std::unique_ptr<TCoverArt> Cover; // none: the files get no cover
    QString Release;                  // the MusicBrainz release id it is asked for
};

// Covers are off ("Cover=0"), or there is no MusicBrainz release to ask for; or the cover of
// `release` from the archive the settings name.
TJobCover MakeJobCover(const TRelease* release);
