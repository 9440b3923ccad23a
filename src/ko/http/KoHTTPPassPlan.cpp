#include "ko/http/KoHTTPPassPlan.h"

#include "ko/core/KoSys.h"
#include "ko/http/KoHTTPHeaderInfo.h"
#include "ko/http/KoRequestTarget.h"
#include "ko/http/KoURI.h"

namespace ko {

namespace {

/// The "Connection" value the client adds for an HTTP/1.0 server that would otherwise close.
constexpr char KeepAlive[] = "keep-alive";

/// The proxy's own address decides the IP version, not the server's behind it.
TKoIPVersion ProxyIPVersion(const TKoProxyConnectionInfo& AProxy) {
    return AProxy.ProxyServer().find(':') != std::string::npos ? Ko_IPv6 : Ko_IPv4;
}

}  // namespace

TKoPassPlan PlanPass(TKoURI& ATarget, const std::string& AOriginForm,
                     const TKoProxyConnectionInfo& AProxy, bool ATunnelHttp) {
    const bool https = IsHttps(ATarget.Protocol());
    TKoPassPlan plan;
    plan.TunnelTarget = TunnelTargetOf(ATarget);
    plan.RequestTarget = AOriginForm;
    if (AProxy.ProxyServer().empty()) {
        plan.Kind = https ? ckDirectTls : ckDirect;
        plan.ConnectHost = ATarget.Host();
        plan.ConnectPort = ParseIntDef(ATarget.Port(), 80);
        plan.ConnectIPVersion = ATarget.IPVersion();
        plan.Tls = https ? tsAtConnect : tsNone;
        return plan;
    }
    plan.ConnectHost = AProxy.ProxyServer();
    plan.ConnectPort = AProxy.ProxyPort();
    plan.ConnectIPVersion = ProxyIPVersion(AProxy);
    if (https || ATunnelHttp) {
        plan.Kind = ckProxyTunnel;
        plan.Tls = https ? tsAfterTunnel : tsNone;
    } else {
        plan.Kind = ckProxy;
        plan.RequestTarget = ATarget.PlainText();
    }
    return plan;
}

void PlanTunnelRequest(TKoHTTPRequest& AConnect, const TKoHTTPRequest& AFor,
                       const TKoPassPlan& APlan) {
    AConnect.SetUserAgent(AFor.UserAgent());
    AConnect.SetHost(AFor.Host());
    AConnect.SetPragma("no-cache");
    AConnect.SetRequestUrl(APlan.TunnelTarget);
    AConnect.SetRequestMethod("CONNECT");
    AConnect.SetConnectionKind(ckProxy);  // the CONNECT itself is addressed to the proxy
    AConnect.SetProxyConnection(KeepAlive);
}

void ChooseConnectionHeaders(TKoHTTPRequest& ARequest, TKoConnectionKind AKind,
                             TKoHTTPProtocolVersion AVersion, bool& VAddedKeepAlive) {
    const bool version10 = AVersion == pv1_0;
    switch (AKind) {
        case ckDirect:
            if (version10 && ARequest.Connection().empty()) {
                ARequest.SetConnection(KeepAlive);
                VAddedKeepAlive = true;
            }
            break;
        case ckProxy:
            if (version10 && ARequest.Connection().empty()) ARequest.SetProxyConnection(KeepAlive);
            break;
        case ckDirectTls:
        case ckProxyTunnel:
            // Only the client's own "keep-alive", meant for a plain HTTP/1.0 server, goes; a value
            // the caller set stays, and a "close" among them is kept to after the answer.
            if (VAddedKeepAlive && ARequest.Connection() == KeepAlive) ARequest.SetConnection("");
            VAddedKeepAlive = false;
            break;
    }
}

bool AsksToClose(const TKoHTTPRequest& ARequest) {
    for (std::string options = ARequest.Connection(); !options.empty();)
        if (TextEquals(TrimText(TakeToken(options, ",")), "close")) return true;
    return false;
}

void ChooseAcceptEncoding(TKoHTTPRequest& ARequest, bool ACanDecode) {
    std::string encoding = ARequest.AcceptEncoding();
    const bool namesCoding =
        encoding.find("deflate") != std::string::npos || encoding.find("gzip") != std::string::npos;
    if (ACanDecode && !namesCoding) encoding = "deflate, gzip, ";
    if (encoding.find("identity") == std::string::npos) {
        // A list of the caller's own gets a separator before the added coding.
        const bool open = encoding.empty() || encoding.back() == ' ' || encoding.back() == ',';
        encoding += open ? "identity" : ", identity";
    }
    ARequest.SetAcceptEncoding(encoding);
}

}  // namespace ko
