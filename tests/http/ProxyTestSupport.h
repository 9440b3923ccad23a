// The client of the proxy tests: bounded reads, the proxy it goes through, and the proxy
// credentials that the scripted and the real proxies expect.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ko/http/KoHTTP.h"

namespace ko::test::proxy {

inline const std::string kProxyUser = "puser";
inline const std::string kProxyPassword = "ppass";
// Base64 of "puser:ppass".
inline const std::string kProxyBasic = "Basic cHVzZXI6cHBhc3M=";

inline std::unique_ptr<TKoHTTP> NewClient(TKoHTTPProtocolVersion AVersion = pv1_1) {
    auto http = std::make_unique<TKoHTTP>(nullptr);
    http->SetReadTimeout(10000);
    http->SetProtocolVersion(AVersion);
    return http;
}

inline void UseProxy(TKoHTTP& AHttp, const std::string& AHost, std::uint16_t APort) {
    AHttp.ProxyParams()->SetProxyServer(AHost);
    AHttp.ProxyParams()->SetProxyPort(APort);
}

/// Proxy credentials sent with every request to the proxy, without waiting for a challenge.
inline void GiveProxyCredentials(TKoHTTP& AHttp, const std::string& APassword = kProxyPassword) {
    AHttp.ProxyParams()->SetProxyUsername(kProxyUser);
    AHttp.ProxyParams()->SetProxyPassword(APassword);
    AHttp.ProxyParams()->SetBasicAuthentication(true);
}

inline const char* VersionText(TKoHTTPProtocolVersion AVersion) {
    return AVersion == pv1_0 ? "HTTP/1.0" : "HTTP/1.1";
}

}  // namespace ko::test::proxy
