#include "ko/http/KoHTTPConnection.h"

#include "ko/core/KoException.h"
#include "ko/core/KoResourceStrings.h"
#include "ko/core/KoSys.h"
#include "ko/net/KoIOHandler.h"
#include "ko/net/KoIOHandlerSocket.h"
#include "ko/net/KoTCPClient.h"
#include "ko/platform/SysUtils.h"
#include "ko/sockets/KoSocketHandle.h"
#include "ko/tls/KoSSL.h"

namespace ko {

TKoHTTPConnection::TKoHTTPConnection(TKoTCPClientCustom& AClient) : client_(AClient) {}

void TKoHTTPConnection::Prepare(const TKoPassPlan& APlan) {
    if (APlan.Kind == ckDirect || APlan.Kind == ckDirectTls) {
        PrepareDirect(APlan);
    } else {
        PrepareProxied(APlan);
    }
    ChooseClearText(APlan);
}

void TKoHTTPConnection::PrepareDirect(const TKoPassPlan& APlan) {
    TKoIOHandlerSocket* socket = client_.SocketHandler();
    // A name reached over IPv6 after its IPv4 address failed is still the same server; so is
    // one whose address a resolve hook chose, which chooses it again for the same name.
    const bool fellBack = socket != nullptr && socket->FallbackToIPv6() &&
                          socket->IPVersion() == Ko_IPv6 && APlan.ConnectIPVersion == Ko_IPv4;
    const bool steered = socket != nullptr && static_cast<bool>(socket->OnResolveTarget());
    if (socket != nullptr && socket->HasOpenSocket() && !fellBack && !steered &&
        socket->SocketHandle()->IPVersion() != APlan.ConnectIPVersion && client_.IsConnected())
        Drop();
    MoveTo(APlan.ConnectHost, APlan.ConnectPort);
    CheckTlsHandler(APlan);
}

void TKoHTTPConnection::PrepareProxied(const TKoPassPlan& APlan) {
    MoveTo(APlan.ConnectHost, APlan.ConnectPort);
    const bool tunnel = APlan.Kind == ckProxyTunnel;
    // An open tunnel leads to its server, not to the proxy: only a request for that same server
    // may go down it.
    if (client_.IsConnected() && !openTunnel_.empty() &&
        (!tunnel || openTunnel_ != APlan.TunnelTarget))
        Drop();
    CheckTlsHandler(APlan);
}

void TKoHTTPConnection::CheckTlsHandler(const TKoPassPlan& APlan) const {
    // Without a handler the client makes a plain one at the connect: a tunnel would then carry an
    // https request in clear, so a missing handler is as wrong as one without TLS.
    if (APlan.Tls != tsNone)
        EKoIOHandlerPropInvalid::RaiseIfUnset(SSLHandler(), RSIOHandlerPropInvalid);
}

void TKoHTTPConnection::ChooseClearText(const TKoPassPlan& APlan) {
    TKoSSLIOHandlerSocketBase* ssl = SSLHandler();
    if (ssl == nullptr) return;
    if (APlan.Tls == tsAtConnect) return ssl->SetClearText(false);
    // The "CONNECT" goes in clear; an open tunnel stays as it is.
    if (APlan.Kind == ckProxyTunnel && client_.IsConnected() && !openTunnel_.empty()) return;
    ssl->SetClearText(true);
}

void TKoHTTPConnection::MoveTo(const std::string& AHost, std::int32_t APort) {
    if (client_.IsConnected() && (!TextEquals(client_.Host(), AHost) || client_.Port() != APort))
        Drop();
    client_.SetHost(AHost);
    client_.SetPort(APort);
}

bool TKoHTTPConnection::KeepsAfter(TKoHTTPResponse& AAnswer, TKoHTTPProtocolVersion ASent) {
    if (client_.IsConnected())
        client_.IOHandler()->DetectDisconnect(TKoIOHandler::QuietIfDisconnected,
                                              TKoIOHandler::UnlessBuffered);
    return AAnswer.KeepConnection(ASent, client_.IsConnected());
}

bool TKoHTTPConnection::Reusable(TKoHTTPResponse& ALast, TKoHTTPProtocolVersion ASent) {
    if (!KeepsAfter(ALast, ASent)) Drop();
    constexpr bool raiseIfClosed = false;
    client_.CheckPeerClosed(raiseIfClosed);
    // One look: it also takes in what waits on the connection.
    if (!client_.IsConnected()) return false;
    // Bytes before the request is sent answer nothing that was asked, yet read after it they
    // would pass for its answer: the connection is out of step and a fresh one carries it.
    if (client_.IOHandler()->HasNoInput()) return true;
    Drop();
    return false;
}

void TKoHTTPConnection::EnsureConnected(TKoHTTPResponse& ALast, TKoHTTPProtocolVersion ASent,
                                        TKoIPVersion AIPVersion) {
    if (Reusable(ALast, ASent)) return;
    openTunnel_.clear();  // a new connection is no tunnel until a "CONNECT" makes it one
    ++connectsMade_;
    client_.SetIPVersion(AIPVersion);
    try {
        client_.ConnectToServer();
    } catch (const EKoSSLProtocolReplyError&) {
        Drop();
        throw;
    }
}

bool TKoHTTPConnection::TunnelStillOpen(TKoHTTPResponse& ALast, TKoHTTPProtocolVersion ASent,
                                        const std::string& ATarget) {
    return !openTunnel_.empty() && Reusable(ALast, ASent) && openTunnel_ == ATarget;
}

void TKoHTTPConnection::MarkTunnelOpen(const std::string& ATarget) {
    openTunnel_ = ATarget;
}

void TKoHTTPConnection::StartTlsInTunnel(const TKoPassPlan& APlan) {
    TKoSSLIOHandlerSocketBase* ssl = SSLHandler();
    if (ssl != nullptr && APlan.Tls == tsAfterTunnel) ssl->UpgradeToTls();
}

void TKoHTTPConnection::RefuseEarlyBytes(const TKoPassPlan& APlan) {
    // Over TLS the handshake has already refused what came before it, and what the server sends
    // after it is its own; a proxy addressed in absolute form is the peer itself.
    const bool clear = APlan.Tls == tsNone && APlan.Kind != ckProxy;
    if (!clear || !ThroughProxy(APlan.Kind)) return;
    // One look, so that what the proxy sent with its answer is taken in as well.
    constexpr bool raiseIfClosed = false;
    client_.CheckPeerClosed(raiseIfClosed);
    TKoIOHandler* io = client_.IOHandler();
    if (io == nullptr || io->HasNoInput()) return;
    const std::int64_t count = io->PendingInput()->ByteCount();
    Drop();
    EKoProxyDataBeforeRequest::RaiseNew(
        FormatText(RSHTTPProxyDataBeforeRequest, static_cast<int>(count)));
}

bool TKoHTTPConnection::ThroughProxy(TKoConnectionKind AKind) const {
    if (AKind == ckProxyTunnel) return true;
    const TKoIOHandlerSocket* socket = client_.SocketHandler();
    return socket != nullptr && socket->ProxyToGoThrough() != nullptr;
}

void TKoHTTPConnection::Drop() {
    openTunnel_.clear();
    client_.EndConnection();
    if (client_.IOHandler() != nullptr) client_.IOHandler()->TakeInputText();
}

TKoSSLIOHandlerSocketBase* TKoHTTPConnection::SSLHandler() const {
    return dynamic_cast<TKoSSLIOHandlerSocketBase*>(client_.IOHandler());
}

}  // namespace ko
