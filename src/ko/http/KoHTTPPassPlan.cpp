#include "ko/http/KoHTTPPassPlan.h"

#include "ko/core/KoSys.h"
#include "ko/http/KoHTTPHeaderInfo.h"
#include "ko/http/KoRequestTarget.h"
#include "ko/http/KoURI.h"

namespace ko {

namespace {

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

}  // namespace ko
