// What the tests through real SOCKS servers share: why they cannot run here, and the two origin
// servers they reach through the proxies, nginx over HTTP and over HTTPS (the test authority's
// certificate for localhost), each serving /a.txt.
#pragma once

#include <string>

#include "support/DanteServer.h"
#include "support/MicrosocksServer.h"
#include "support/NginxServer.h"
#include "support/PerlSocksServer.h"
#include "support/TestPki.h"

namespace ko::test {

/// "" when nginx with TLS, the test authority and all three SOCKS servers are here; else why
/// not, for GTEST_SKIP.
inline std::string WhySocksServersUnavailable() {
    for (const std::string& why : {NginxServer::WhyTlsUnavailable(), DanteServer::WhyUnavailable(),
                                   MicrosocksServer::WhyUnavailable(),
                                   PerlSocksServer::WhyUnavailable(), TestPki::WhyUnavailable()})
        if (!why.empty()) return why;
    return {};
}

struct SocksOrigins {
    /// Starts both servers, APlainBody and ASecureBody as their /a.txt, each with
    /// AServerDirectives (nginx's, such as a location of its own).
    SocksOrigins(const std::string& APlainBody, const std::string& ASecureBody,
                 const std::string& AServerDirectives = "")
        : Plain(AServerDirectives),
          Secure(AServerDirectives, "",
                 NginxServer::Tls{.Certificate = TestPki::Path("server.pem"),
                                  .Key = TestPki::Path("server.key")}) {
        Plain.WriteDocument("a.txt", APlainBody);
        Secure.WriteDocument("a.txt", ASecureBody);
    }

    /// By name, so that a proxy that resolves names is seen doing so.
    std::string PlainUrl() const {
        return "http://localhost:" + std::to_string(Plain.Port()) + "/a.txt";
    }
    std::string SecureUrl() const { return Secure.HttpsUrl("/a.txt"); }

    NginxServer Plain;
    NginxServer Secure;
};

}  // namespace ko::test
