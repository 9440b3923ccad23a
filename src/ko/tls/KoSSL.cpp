#include "ko/tls/KoSSL.h"

namespace ko {

TKoSSLIOHandlerSocketBase::TKoSSLIOHandlerSocketBase(TComponent* AOwner)
    : TKoIOHandlerStack(AOwner) {
    SetUpComponent();
}

void TKoSSLIOHandlerSocketBase::SetUpComponent() {
    clearText_ = false;
}

namespace {

std::vector<TKoSSLRegEntry>& Providers() {
    static std::vector<TKoSSLRegEntry> providers;
    return providers;
}

}  // namespace

const std::vector<TKoSSLRegEntry>& TlsProviders() {
    return Providers();
}

bool RegisterTlsProvider(const std::string& AProduct, const std::string& AVendor,
                         const std::string& ALegalNotice, TKoSSLHandlerClass AServerClass,
                         TKoSSLHandlerClass AClientClass, const std::string& AWebAddress,
                         const std::string& ADescription) {
    Providers().push_back(
        {AProduct, AVendor, ALegalNotice, ADescription, AWebAddress, AClientClass, AServerClass});
    return true;
}

}  // namespace ko
