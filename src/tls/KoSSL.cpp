/*
 * Starts a handler in clear text, so TLS begins only when switched on.
 */
#include "tls/KoSSL.h"

namespace ko {

TKoSSLIOHandlerSocketBase::TKoSSLIOHandlerSocketBase(TComponent* AOwner)
    : TKoIOHandlerStack(AOwner) {
    SetUpComponent();
}

void TKoSSLIOHandlerSocketBase::SetUpComponent() {
    clearText_ = true;
}

}  // namespace ko
