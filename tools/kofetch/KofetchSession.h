// One worker of a kofetch run: a client set up from the options (TLS and proxy included),
// fetching one URL after another into the sink it is given, with -i, -D, -v and the progress
// hooked to the client's events. Its connection is kept from one URL to the next.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "KofetchHandler.h"
#include "KofetchOptions.h"
#include "KofetchPlan.h"
#include "KofetchTls.h"
#include "KofetchWriteOut.h"
#include "ko/http/KoHTTP.h"

namespace ko {
class EKoSocketError;
class TKoCookieManager;
class TMemoryStream;
class ProxyRoutes;
}  // namespace ko

namespace ko::kofetch {

class TKofetchDecoder;
class TKofetchLimits;
class TKofetchProgress;
class TKofetchSink;
class TKofetchSocks;
class TOutputChannel;

/// What the workers of one run share; it outlives them.
struct TRunShares {
    TKoCookieManager* Cookies = nullptr;  // null: no cookie engine
    std::string BodyText;                 // the -d parts joined
    bool HasBodyText = false;
    const ProxyRoutes* Routes = nullptr;  // the environment's proxies; null: -x decides
    std::string NoProxy;                  // with -x: --noproxy's list, else the environment's
    std::set<std::string> Schemes;        // --proto
    std::set<std::string> RedirectSchemes;  // --proto-redir
    std::string StandardInputCopy;  // for -T - and -F @-: standard input, read once for the run
    TOutputChannel* HeaderDump = nullptr;   // -D
    std::mutex* HeaderDumpLock = nullptr;
};

/// The request refused an answer of 400 or more under -f (exit code 22).
KO_PLATFORM_EXCEPTION(EKofetchHttpError, Exception);
/// -L ran past --max-redirs (exit code 47).
KO_PLATFORM_EXCEPTION(EKofetchTooManyRedirects, Exception);
/// -C asked for a part and the server sent something else (exit code 33).
KO_PLATFORM_EXCEPTION(EKofetchRangeError, Exception);
/// The URL's scheme, or a redirect's, is not allowed or not spoken (exit code 1).
KO_PLATFORM_EXCEPTION(EKofetchUnsupportedScheme, Exception);
/// The connect to the server or a proxy failed; the message names which (exit code 7).
KO_PLATFORM_EXCEPTION(EKofetchConnectFailed, Exception);
/// The proxy's name could not be resolved (exit code 5).
KO_PLATFORM_EXCEPTION(EKofetchProxyNotResolved, Exception);
/// An upload file or standard input could not be read (exit code 26).
KO_PLATFORM_EXCEPTION(EKofetchReadError, Exception);

class TKofetchSession {
public:
    /// Sets the client up as AOptions say. AShowProgress draws the progress bar on standard
    /// error.
    TKofetchSession(const TKofetchOptions& AOptions, const TRunShares& AShares,
                    bool AShowProgress);
    ~TKofetchSession();
    TKofetchSession(const TKofetchSession&) = delete;
    TKofetchSession& operator=(const TKofetchSession&) = delete;

    /// Fetches AJob into ASink; raises what the client raises, and the EKofetch failures
    /// above.
    void Fetch(const TTransferJob& AJob, TKofetchSink& ASink);
    /// The figures of the last Fetch, also when it failed.
    const TTransferFigures& Figures() const { return figures_; }
    /// Whether the last Fetch went through a proxy (its lookups are the proxy's).
    bool ThroughProxy() const { return route_.has_value(); }

private:
    void ApplySettings();
    void ApplyHeaders();
    void HookEvents();
    void PrepareUrl(const TTransferJob& AJob, const std::string& AUrl,
                    const std::optional<TCredentials>& AInUrl);
    void ApplyCredentials(const std::string& AHost, const std::optional<TCredentials>& AInUrl);
    void ApplyBody(const TTransferJob& AJob);
    void ApplyRoute(const std::string& AScheme, const std::string& AHost);
    void ApplyProxy();
    void Perform(const std::string& AUrl);
    void TranslateConnectFailure(const EKoSocketError& AFailure);
    void HeadArrived();
    void ShowHeads();
    void WriteHeadTo(const std::string& AText);
    void ShowTunnelAnswer(const TKoHeaderList& AHeaders);
    void CheckResume();
    void CheckSize();
    void TakeHeaderName();
    void DecideRedirect(std::string& ALocation, std::int32_t ACount, bool& VHandled);
    void FinishUrl();
    void RecordHead();

    const TKofetchOptions& options_;
    const TRunShares& shares_;
    std::optional<TProxySetting> route_;  // the proxy of the URL under way
    bool routeApplied_ = false;
    TKofetchSink* sink_ = nullptr;  // the sink of the URL under way
    const TTransferJob* job_ = nullptr;
    std::int64_t resumeFrom_ = 0;
    bool refused_ = false;  // -f refuses the answer under way
    bool tooManyRedirects_ = false;
    bool headerContentType_ = false;  // a -H names Content-Type
    bool headerAccept_ = false;
    // Before the handler: a connection the handler closes as it goes still reports to it.
    std::unique_ptr<TKofetchTls> tls_;
    std::unique_ptr<TKofetchLimits> limits_;  // its intercept outlives the handler too
    std::unique_ptr<TKofetchSocks> socks_;    // its proxies outlive the handler's use of them
    // Declared before the client, so the client lets go of them before they are freed.
    TKofetchHandler handler_;
    std::unique_ptr<TKofetchDecoder> decoder_;
    std::unique_ptr<TMemoryStream> bodyText_;
    std::unique_ptr<TStream> body_;  // the upload or form of the URL under way
    TKoHTTP http_{nullptr};
    std::unique_ptr<TKofetchProgress> progress_;
    std::int32_t redirectsFollowed_ = 0;
    double redirectTime_ = 0;
    bool tunnelRefused_ = false;  // the last head read was the proxy's answer to CONNECT
    TTransferFigures figures_;
};

}  // namespace ko::kofetch
