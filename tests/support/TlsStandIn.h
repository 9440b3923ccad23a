// A TLS-capable handler without TLS, for tests of what the HTTP client asks of a TLS handler:
// it records every ClearText it is given and sends everything in clear, so a scripted server
// sees what would go through TLS.
#pragma once

#include <memory>
#include <vector>

#include "ko/tls/KoSSL.h"

namespace ko::test {

class TlsStandIn : public TKoSSLIOHandlerSocketBase {
public:
    TlsStandIn() : TKoSSLIOHandlerSocketBase(nullptr) {}
    void SetClearText(bool AValue) override {
        ClearTextLog.push_back(AValue);
        TKoSSLIOHandlerSocketBase::SetClearText(AValue);
    }
    std::unique_ptr<TKoSSLIOHandlerSocketBase> MakeCopy() const override {
        return std::make_unique<TlsStandIn>();
    }
    /// Counts the calls; there is no TLS to start.
    void StartTls() override { ++StartTlsCalls; }
    /// Logged as the ClearText false it stands for; the bytes stay in clear.
    void UpgradeToTls() override { SetClearText(false); }

    std::vector<bool> ClearTextLog;
    int StartTlsCalls = 0;
};

}  // namespace ko::test
