// One connection of a session's pool: an HTTP client with its TLS handler, decoder and proxy,
// set up from the session's settings, running one request at a time and keeping its
// connection open for the next one to the same origin.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ko/fetch/ProxyRoutes.h"
#include "ko/fetch/Request.h"
#include "ko/fetch/RequestDeadline.h"
#include "ko/fetch/Response.h"
#include "ko/fetch/SessionSettings.h"
#include "ko/fetch/TargetUrl.h"
#include "ko/http/KoHTTP.h"
#include "ko/platform/Component.h"
#include "ko/tls/KoSSLOpenSSL.h"
#include "ko/tls/KoSSLTrustStore.h"

namespace ko {

class BodyTarget;
class TKoCookieManager;
class TKoSocksInfo;
class TKoZLibCompressor;

/// What a pooled connection is kept for: the origin and the proxy on the way to it.
std::string PoolKey(const TargetUrl& ATarget, const std::optional<ProxyAddress>& ARoute);

/// What the clients of one session share; it outlives them.
struct ClientShares {
    TKoCookieManager& cookies;
    /// Counts each connection a client opens.
    std::atomic<std::uint64_t>& connects;
    /// The trusted roots, loaded once for every client's connections.
    TKoSSLTrustStore& roots;
};

class PooledClient {
public:
    /// A client for the requests of ASettings' generation, using what AShares holds.
    PooledClient(const SessionSettings& ASettings, const ClientShares& AShares);
    ~PooledClient();
    PooledClient(const PooledClient&) = delete;
    PooledClient& operator=(const PooledClient&) = delete;

    /// Runs ARequest (read into ATarget) under ASettings, writing the body into ABody, by
    /// ADeadline when there is one. Raises FetchError for every failure but an HTTP status;
    /// the connection is then closed.
    Response Perform(const Request& ARequest, const TargetUrl& ATarget, BodyTarget& ABody,
                     const SessionSettings& ASettings,
                     std::optional<RequestDeadline::Clock::time_point> ADeadline);

    /// The PoolKey of the open connection; "" when none is open.
    const std::string& OpenKey() const { return openKey_; }
    std::uint64_t Generation() const { return generation_; }
    /// Ends the open connection, if any.
    void Close();

private:
    void ApplyTls(const SessionSettings& ASettings);
    void HookEvents();
    void PrepareRequest(const Request& ARequest, const TargetUrl& ATarget,
                        const SessionSettings& ASettings);
    void ApplyHeader(const HeaderField& AField);
    void ApplyRoute(const std::optional<ProxyAddress>& ARoute);
    void FollowTo(const std::string& ALocation, std::int32_t ACount);
    void RefuseIfNoHttp(TKoHTTPResponse& AResponse) const;
    Response ResponseOf(const std::string& AUrl);
    [[noreturn]] void RaiseTranslated(const std::exception& AFailure, const std::string& AUrl);

    TKoSSLIOHandlerSocketOpenSSL handler_{nullptr};
    std::unique_ptr<TKoZLibCompressor> compressor_;
    TComponent socksOwner_{nullptr};  // owns the SOCKS proxy, so the handler refers to it
    TKoSocksInfo* socks_ = nullptr;
    TKoHTTP http_{nullptr};
    RequestDeadline deadline_{http_};
    std::uint64_t generation_;
    std::chrono::milliseconds timeout_{0};
    // The request under way: where it goes now, and the settings its redirects are routed by.
    const SessionSettings* running_ = nullptr;
    std::optional<ProxyAddress> route_;
    std::string currentKey_;
    std::string openKey_;
    int redirects_ = 0;
    bool tooManyRedirects_ = false;
    BodyTarget* body_ = nullptr;
    std::atomic<std::uint64_t>& connects_;
};

}  // namespace ko
