// One run of kofetch: a client set up from the options (TLS and proxy included), fetching each
// URL into the sink, with the -i, -v and progress output hooked to the client's events.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "KofetchOptions.h"
#include "KofetchTls.h"
#include "KofetchWriteOut.h"
#include "ko/http/KoHTTP.h"

namespace ko {
class TKoZLibCompressor;
class TMemoryStream;
}  // namespace ko

namespace ko::kofetch {

class TKofetchLimits;
class TKofetchProgress;
class TKofetchSink;
class TKofetchSocks;

class TKofetchSession {
public:
    /// Sets the client up as AOptions say; reads a body file now (raises EFOpenError).
    /// AShowProgress draws the progress bar on standard error.
    TKofetchSession(const TKofetchOptions& AOptions, TKofetchSink& ASink, bool AShowProgress);
    ~TKofetchSession();
    TKofetchSession(const TKofetchSession&) = delete;
    TKofetchSession& operator=(const TKofetchSession&) = delete;

    /// Fetches AUrl into the sink; raises what the client raises, and EKofetchTunnelRefused
    /// when the proxy refused the tunnel of an https URL.
    void Fetch(const std::string& AUrl);
    /// The figures of the last Fetch, also when it failed.
    const TTransferFigures& Figures() const { return figures_; }

private:
    void ApplySettings();
    void ApplyServerCredentials(const std::optional<TCredentials>& AInUrl);
    void ApplyProxy();
    void ApplyHeader(const std::string& ALine);
    void LoadBody();
    void HookEvents();
    void Perform(const std::string& AUrl);
    void ShowHeads();
    void ShowTunnelAnswer(const TKoHeaderList& AHeaders);
    void DecideRedirect(std::int32_t ACount, bool& VHandled);
    void RecordFigures(double ASeconds, std::int64_t ABodyBytes);

    const TKofetchOptions& options_;
    TKofetchSink& sink_;
    // Before the handler: a connection the handler closes as it goes still reports to it.
    std::unique_ptr<TKofetchTls> tls_;
    std::unique_ptr<TKofetchLimits> limits_;  // its intercept outlives the handler too
    std::unique_ptr<TKofetchSocks> socks_;    // its proxies outlive the handler's use of them
    // Declared before the client, so the client lets go of them before they are freed.
    TKoSSLIOHandlerSocketOpenSSL handler_{nullptr};
    std::unique_ptr<TKoZLibCompressor> compressor_;
    std::unique_ptr<TMemoryStream> body_;
    TKoHTTP http_{nullptr};
    std::unique_ptr<TKofetchProgress> progress_;
    std::int32_t redirectsFollowed_ = 0;
    bool tunnelRefused_ = false;  // the last head read was the proxy's answer to CONNECT
    TTransferFigures figures_;
};

}  // namespace ko::kofetch
