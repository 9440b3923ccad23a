// The plan of one pass of the request cycle, decided before anything is sent: how the request
// reaches its server, where the client connects, the form of the request line's target, and
// when TLS starts. Deciding it reads settings only; acting on it is the client's.
#pragma once

#include <cstdint>
#include <string>

#include "ko/core/KoGlobal.h"
#include "ko/http/KoHTTPMessage.h"

namespace ko {

class TKoProxyConnectionInfo;
class TKoURI;

/// When a pass's connection starts TLS.
enum TKoTlsStart {
    tsNone,        // the request goes in clear
    tsAtConnect,   // right after the connect (after a SOCKS proxy's reply, when there is one)
    tsAfterTunnel  // once a proxy's "CONNECT" tunnel is open
};

struct TKoPassPlan {
    TKoConnectionKind Kind = ckDirect;
    /// Where the client connects: the server, or the proxy.
    std::string ConnectHost;
    std::int32_t ConnectPort = 0;
    TKoIPVersion ConnectIPVersion = Ko_IPv4;
    /// The request line's target: the origin form, or the absolute URL for a proxy.
    std::string RequestTarget;
    /// The server's host and port as a "CONNECT" names them ("[::1]:8080" for an IPv6 literal).
    std::string TunnelTarget;
    TKoTlsStart Tls = tsNone;
};

/// Plans the pass to ATarget (resolved, with its port) whose origin-form target is AOriginForm:
/// through AProxy when it names a server, in absolute form for http unless ATunnelHttp, else
/// through a "CONNECT" tunnel; directly otherwise.
TKoPassPlan PlanPass(TKoURI& ATarget, const std::string& AOriginForm,
                     const TKoProxyConnectionInfo& AProxy, bool ATunnelHttp);

/// Makes AConnect the "CONNECT" that opens APlan's tunnel for the request AFor: addressed to the
/// proxy, with AFor's "User-Agent" and "Host", and asking the proxy to keep the connection.
void PlanTunnelRequest(TKoHTTPRequest& AConnect, const TKoHTTPRequest& AFor,
                       const TKoPassPlan& APlan);
/// Sets the "Connection" or "Proxy-Connection" of ARequest for a pass of AKind in AVersion: an
/// HTTP/1.0 request to a server in clear, or to a proxy, asks for "keep-alive" unless the caller
/// chose; over TLS the client's own "keep-alive" goes again. VAddedKeepAlive carries from pass to
/// pass whether the request's "Connection" is the client's own.
void ChooseConnectionHeaders(TKoHTTPRequest& ARequest, TKoConnectionKind AKind,
                             TKoHTTPProtocolVersion AVersion, bool& VAddedKeepAlive);
/// Sets ARequest's "Accept-Encoding": "deflate, gzip" first when ACanDecode and the caller named
/// neither, and "identity" at the end unless named.
void ChooseAcceptEncoding(TKoHTTPRequest& ARequest, bool ACanDecode);
/// Whether ARequest's "Connection" names "close": the connection ends with its answer.
bool AsksToClose(const TKoHTTPRequest& ARequest);

}  // namespace ko
