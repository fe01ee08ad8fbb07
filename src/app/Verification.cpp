/*
 * Turns the lookup settings into the network objects one rip job uses: a checksum verifier and a
 * cover-art fetcher, each with its own web client whose User-Agent carries the configured contact.
 * When the settings or the release rule a service out, the factory returns an empty holder; only
 * the verification holder gives a reason, and only for a bad address. Verifier and cover are built
 * on a reference to the client in the same holder. The client is declared first, so it is
 * destroyed after them.
 */
#include "app/Verification.h"

#include "app/globals.h"
#include "net/CoverArt.h"
#include "net/DiscVerifier.h"
#include "net/Release.h"
#include "net/WebClient.h"

// Defaulted here, where the included headers make the pointed-to types complete, because
// destroying a unique_ptr needs its type complete.
TJobVerification::TJobVerification() = default;
TJobVerification::~TJobVerification() = default;
TJobVerification::TJobVerification(TJobVerification&&) noexcept = default;
TJobVerification& TJobVerification::operator=(TJobVerification&&) noexcept = default;

TJobVerification MakeJobVerification(bool asked)
{
    TJobVerification made;
    if (!LookupSettings.Verify && !asked)
        return made;
    // AccurateRip is checked before CTDB. The first bad address sets Problem and returns before
    // any client is made.
    for (const auto& [key, address] :
         {std::pair{QStringLiteral("AccurateRip"), LookupSettings.AccurateRip},
          std::pair{QStringLiteral("CTDB"), LookupSettings.CTDB}}) {
        if (const QString problem = ServerAddressProblem(address); !problem.isEmpty()) {
            made.Problem = QStringLiteral("the rip is not verified: %1=%2 in the settings is not "
                                          "a server address (%3)")
                               .arg(key, address, problem);
            return made;
        }
    }
    made.Client = std::make_unique<TWebClient>();
    made.Client->UserAgent = TWebClient::DefaultUserAgent(LookupSettings.Contact);
    made.Verifier = std::make_unique<TDiscVerifier>(*made.Client);
    made.Verifier->AccurateRipBase = LookupSettings.AccurateRip;
    made.Verifier->CtdbBase = LookupSettings.CTDB;
    return made;
}

TJobCover::TJobCover() = default;
TJobCover::~TJobCover() = default;
TJobCover::TJobCover(TJobCover&&) noexcept = default;
TJobCover& TJobCover::operator=(TJobCover&&) noexcept = default;

TJobCover MakeJobCover(const TRelease* release)
{
    TJobCover made;
    // A cover is asked for only for a non-stub MusicBrainz release with an id. A GnuDB release has
    // no id the archive knows.
    if (!LookupSettings.Cover || release == nullptr || release->Stub ||
        release->Source != QStringLiteral("MusicBrainz") || release->Id.isEmpty())
        return made;
    made.Client = std::make_unique<TWebClient>();
    made.Client->UserAgent = TWebClient::DefaultUserAgent(LookupSettings.Contact);
    made.Cover = std::make_unique<TCoverArt>(*made.Client);
    made.Cover->Base = LookupSettings.CoverArt;
    made.Release = release->Id;
    return made;
}
