// The files of the distribution's OpenSSL 3.
#include "ko/tls/KoSSLOpenSSLHeaders.h"

namespace ko::ossl {

std::vector<TKoTlsLibraryNames> DefaultTlsLibraryNameChoices() {
    return {{"libcrypto.so.3", "libssl.so.3"}};
}

}  // namespace ko::ossl
