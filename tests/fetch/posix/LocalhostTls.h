// The TLS that the session tests' nginx speaks: the test authority's certificate for localhost,
// 127.0.0.1 and ::1 (support/TestPki.h), which a session trusts once given ca.pem.
#pragma once

#include "support/NginxServer.h"
#include "support/TestPki.h"

namespace ko::test {

inline NginxServer::Tls LocalhostTls() {
    return {.Certificate = TestPki::Path("server.pem"), .Key = TestPki::Path("server.key")};
}

}  // namespace ko::test
