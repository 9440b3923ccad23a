// The HTTP client's connection across passes: fitted to each pass's plan (dropped when it leads
// elsewhere), kept while the answers allow it, connected when needed, and the proxy tunnel it may
// carry. It drives the TCP client beneath the HTTP client and calls nothing above it.
#pragma once

#include <cstdint>
#include <string>

#include "ko/http/KoHTTPMessage.h"
#include "ko/http/KoHTTPPassPlan.h"

namespace ko {

class TKoSSLIOHandlerSocketBase;
class TKoTCPClientCustom;

class TKoHTTPConnection {
public:
    explicit TKoHTTPConnection(TKoTCPClientCustom& AClient);
    TKoHTTPConnection(const TKoHTTPConnection&) = delete;
    TKoHTTPConnection& operator=(const TKoHTTPConnection&) = delete;

    /// Fits the connection to APlan before the pass: drops one to another host or port, to the
    /// other IP version, or a tunnel to another server, sets the client's target, and tells the
    /// TLS handler whether the connection starts in clear. Raises EKoIOHandlerPropInvalid for
    /// https without a TLS handler.
    void Prepare(const TKoPassPlan& APlan);
    /// Evaluates whether the connection may carry another exchange after AAnswer to a request
    /// sent in ASent, looking for a close by the peer first.
    bool KeepsAfter(TKoHTTPResponse& AAnswer, TKoHTTPProtocolVersion ASent);
    /// Connects in AIPVersion unless the open connection can carry the next request after
    /// ALast (see KeepsAfter); a failed TLS reply of a SOCKS proxy drops the connection.
    void EnsureConnected(TKoHTTPResponse& ALast, TKoHTTPProtocolVersion ASent,
                         TKoIPVersion AIPVersion);
    /// Whether the open connection still tunnels to ATarget and can carry the next request
    /// after ALast; one that cannot is dropped.
    bool TunnelStillOpen(TKoHTTPResponse& ALast, TKoHTTPProtocolVersion ASent,
                         const std::string& ATarget);
    /// The connection now tunnels to ATarget through the proxy.
    void MarkTunnelOpen(const std::string& ATarget);
    /// Starts TLS in the tunnel just opened, when APlan asks for it.
    void StartTlsInTunnel(const TKoPassPlan& APlan);
    /// On a connection just opened through a proxy that carries the request in clear: raises
    /// EKoProxyDataBeforeRequest, dropping the connection, when bytes already wait on it.
    void RefuseEarlyBytes(const TKoPassPlan& APlan);
    /// Ends the connection and forgets what it received but nobody read.
    void Drop();
    /// The attached handler when it can carry TLS, else nullptr.
    TKoSSLIOHandlerSocketBase* SSLHandler() const;
    /// How many connects EnsureConnected has made.
    std::uint64_t ConnectsMade() const { return connectsMade_; }

private:
    /// Whether the open connection can carry the next request: kept by the last answer, not
    /// closed by the peer, and with nothing unasked waiting on it. One that cannot is dropped.
    bool Reusable(TKoHTTPResponse& ALast, TKoHTTPProtocolVersion ASent);
    void PrepareDirect(const TKoPassPlan& APlan);
    void PrepareProxied(const TKoPassPlan& APlan);
    /// Drops a connection to another host or port, then makes AHost:APort the target.
    void MoveTo(const std::string& AHost, std::int32_t APort);
    /// Raises EKoIOHandlerPropInvalid when APlan starts TLS and the attached handler (if any)
    /// cannot carry it.
    void CheckTlsHandler(const TKoPassPlan& APlan) const;
    /// Tells the TLS handler, when there is one, whether the connection starts in clear.
    void ChooseClearText(const TKoPassPlan& APlan);
    bool ThroughProxy(TKoConnectionKind AKind) const;

    TKoTCPClientCustom& client_;
    // "host:port" the open connection tunnels to through the proxy; empty when it is no tunnel.
    std::string openTunnel_;
    std::uint64_t connectsMade_ = 0;
};

}  // namespace ko
