// Where a request goes: a URL reference resolved against the URI that answered last, the
// scheme, host and port credentials are bound to, and the keeper that withholds the caller's
// credentials from every other target.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ko/http/KoHTTPMessage.h"
#include "ko/platform/StringList.h"

namespace ko {

class TKoAuthentication;
class TKoURI;

/// Whether AProtocol names https, in any letter case.
bool IsHttps(const std::string& AProtocol);

/// Where a request goes, as far as credentials care: scheme, host and port.
struct TKoRequestTarget {
    std::string Protocol;
    std::string Host;
    std::int32_t Port = 0;
};

/// The target of AUri: scheme and host in lower case, the port as a number (-1 for none).
TKoRequestTarget TargetOf(const TKoURI& AUri);
bool SameTarget(const TKoRequestTarget& A, const TKoRequestTarget& B);

/// What a pass does with the caller's credentials.
enum TKoCredentialChoice { ccKeep, ccWithhold, ccRestore };

/// Where the passes of one cycle have gone, for choosing whose credentials the next one carries:
/// the caller's go to the target the cycle started with, and to none once a redirect left https.
class TKoCycleRoute {
public:
    /// Records ATarget as the next pass's; AAfterRedirect tells a pass that follows a redirect
    /// from one that sends the same request again (which keeps what it carried).
    TKoCredentialChoice Enter(const TKoRequestTarget& ATarget, bool AAfterRedirect);

private:
    bool hasOrigin_ = false;
    TKoRequestTarget origin_;
    TKoRequestTarget previous_;
    bool leftHttps_ = false;
};

/// The reference without its fragment, which names a part of the answer and never goes to the
/// server; a network-path reference ("//host/path") gets the scheme of the URL it is resolved
/// against, so that it parses as the URL it stands for. Raises EKoUnknownProtocol for a scheme
/// other than http and https: a "file:" or "ftp:" URL must not turn into an HTTP request.
std::string ReferenceText(const std::string& AUrl, const std::string& ABaseProtocol);

/// Resolves the path and query of AReference against ABase as RFC 3986 section 5.2.2 does: an
/// empty path keeps the base's path and document (and its query, unless the reference has one),
/// a relative path merges with the base's directory, and dot segments go. What a request target
/// may not carry raw is percent-encoded on the way.
void ResolveAgainst(TKoURI& ABase, const TKoURI& AReference);

/// Makes ARequest's RequestUrl, resolved against ACurrent (the URI that answered last), the new
/// ACurrent and fills the request's target fields: RequestUrl in origin form ("*" for a
/// server-wide OPTIONS), HostIPVersion, ContentLength of the body source and Host; credentials in
/// the URL become the request's. Raises EKoUnknownProtocol for a scheme other than http and
/// https or none to resolve against, what CheckUrlAuthority raises before anything is looked up,
/// and EKoException for a method that needs HTTP/1.1 when AVersion is pv1_0.
void ResolveRequestTarget(TKoHTTPRequest& ARequest, TKoURI& ACurrent,
                          TKoHTTPProtocolVersion AVersion);

/// Host and port of AUri as a tunnel names them ("[::1]:8080" for an IPv6 literal).
std::string TunnelTargetOf(const TKoURI& AUri);
/// The "Host" value for AUri: its TunnelTargetOf without the port when that is 80.
std::string HostLineValueOf(const TKoURI& AUri);

/// Keeps the caller's credentials out of requests to targets other than the one the cycle
/// started with, and gives them back when the cycle ends or comes back to that target.
class TKoCredentialKeeper {
public:
    explicit TKoCredentialKeeper(TKoHTTPRequest* ARequest);
    /// Restores what is withheld.
    ~TKoCredentialKeeper();
    TKoCredentialKeeper(const TKoCredentialKeeper&) = delete;
    TKoCredentialKeeper& operator=(const TKoCredentialKeeper&) = delete;

    /// Takes every credential out of the request; what another target's challenge put there
    /// since the last call is dropped.
    void Withhold();
    /// Puts the caller's credentials back in place of whatever the request holds now.
    void Restore();

private:
    TKoHTTPRequest* request_;
    bool withheld_ = false;
    std::string username_;
    std::string password_;
    bool basicAuthentication_ = false;
    std::unique_ptr<TKoAuthentication> authenticator_;
    TStringList customHeaders_;
};

}  // namespace ko
