// Noting the moments of a transfer as the connection goes through them.
#include "KofetchHandler.h"

#include <algorithm>

namespace ko::kofetch {

void TKofetchHandler::BeginUrl() {
    start_ = TClock::now();
    moments_ = TTransferMoments{};
    connects_ = 0;
    requestSent_ = false;
}

double TKofetchHandler::Now() const {
    // Never 0, which stands for "did not happen".
    return std::max(std::chrono::duration<double>(TClock::now() - start_).count(), 1e-6);
}

void TKofetchHandler::NoteLookupDone() {
    if (moments_.NameLookup == 0) moments_.NameLookup = Now();
}

void TKofetchHandler::EstablishConnection() {
    TKoSSLIOHandlerSocketOpenSSL::EstablishConnection();
    // The handshake, if any, is over; a clear connection has none to wait for.
    if (!ClearText()) moments_.AppConnect = Now();
}

void TKofetchHandler::UpgradeToTls() {
    TKoSSLIOHandlerSocketOpenSSL::UpgradeToTls();
    moments_.AppConnect = Now();
}

void TKofetchHandler::FireBeforeConnect() {
    // The socket is connected (through the proxies, if any): curl counts a connection from here.
    ++connects_;
    NoteLookupDone();
    moments_.Connect = Now();
    TKoSSLIOHandlerSocketOpenSSL::FireBeforeConnect();
}

void TKofetchHandler::TransmitBytes(TBytes& VBytes) {
    if (moments_.PreTransfer == 0) moments_.PreTransfer = Now();
    requestSent_ = true;
    TKoSSLIOHandlerSocketOpenSSL::TransmitBytes(VBytes);
}

int TKofetchHandler::FillInputBuffer(bool ARaiseExceptionIfDisconnected, int ATimeout,
                                     bool ARaiseExceptionOnTimeout) {
    const int filled = TKoSSLIOHandlerSocketOpenSSL::FillInputBuffer(
        ARaiseExceptionIfDisconnected, ATimeout, ARaiseExceptionOnTimeout);
    if (filled > 0 && requestSent_ && moments_.StartTransfer == 0)
        moments_.StartTransfer = Now();
    return filled;
}

}  // namespace ko::kofetch
