// The DLLs of OpenSSL 3 as its Windows builds name them, then those of the older builds.
#include "ko/tls/KoSSLOpenSSLHeaders.h"

namespace ko::ossl {

std::vector<TKoTlsLibraryNames> DefaultTlsLibraryNameChoices() {
    return {{"libcrypto-3.dll", "libssl-3.dll"}, {"libeay32.dll", "ssleay32.dll"}};
}

}  // namespace ko::ossl
