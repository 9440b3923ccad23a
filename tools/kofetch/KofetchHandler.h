// The TLS handler kofetch connects through: the library's, noting the moments curl's -w times
// name (the connect, the TLS handshake's end, the first byte sent and the first byte of the
// answer) and the addresses of each connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "ko/tls/KoSSLOpenSSL.h"

namespace ko::kofetch {

/// The moments of one URL, as seconds since its start; 0 for what did not happen.
struct TTransferMoments {
    double NameLookup = 0;
    double Connect = 0;
    double AppConnect = 0;
    double PreTransfer = 0;
    double StartTransfer = 0;
};

class TKofetchHandler : public TKoSSLIOHandlerSocketOpenSSL {
public:
    TKofetchHandler() : TKoSSLIOHandlerSocketOpenSSL(nullptr) {}

    /// Starts the clock of one URL; the moments and connection count start afresh.
    void BeginUrl();
    const TTransferMoments& Moments() const { return moments_; }
    /// Connections opened since BeginUrl.
    std::int32_t Connects() const { return connects_; }
    /// The name lookup ended: the handler is about to connect to an address.
    void NoteLookupDone();

    void EstablishConnection() override;
    void FireBeforeConnect() override;
    /// TLS through a proxy's tunnel starts here, after the connect.
    void UpgradeToTls() override;
    void TransmitBytes(TBytes& VBytes) override;
    int FillInputBuffer(bool ARaiseExceptionIfDisconnected, int ATimeout,
                        bool ARaiseExceptionOnTimeout) override;

private:
    using TClock = std::chrono::steady_clock;
    double Now() const;

    TClock::time_point start_ = TClock::now();
    TTransferMoments moments_;
    std::int32_t connects_ = 0;
    bool requestSent_ = false;  // since the last connect or answer: the next read starts one
};

}  // namespace ko::kofetch
