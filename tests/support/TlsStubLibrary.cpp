// A stand-in for one of OpenSSL's two libraries, made from the binding's own entry list, for the
// binding's tests: it exports every entry of its library (KO_STUB_SSL or KO_STUB_CRYPTO), each
// answering zero, except what the start calls, which counts and records what it is given and
// answers as the test asks. The build leaves an entry out by renaming it with a definition such
// as SSL_CTX_set_cipher_list=left_out_SSL_CTX_set_cipher_list.
#include <type_traits>

#include "ko/tls/KoSSLOpenSSLHeaders.h"

namespace ko::ossl {

namespace {

template <class TResult>
TResult Nothing() {
    if constexpr (!std::is_void_v<TResult>) return TResult{};
}

}  // namespace

// The entries that do something are written out below; their generated twins step aside.
#define OPENSSL_init_ssl generated_OPENSSL_init_ssl
#define CRYPTO_num_locks generated_CRYPTO_num_locks
#define CRYPTO_set_locking_callback generated_CRYPTO_set_locking_callback
#define CRYPTO_set_id_callback generated_CRYPTO_set_id_callback

#define KO_STUB_DEFINE(Result, Name, Parameters) \
    extern "C" Result Name Parameters {          \
        return Nothing<Result>();                \
    }
#define KO_STUB_SKIP(Result, Name, Parameters)
#ifdef KO_STUB_SSL
#define KO_STUB_IN_Ssl KO_STUB_DEFINE
#define KO_STUB_IN_Crypto KO_STUB_SKIP
#else
#define KO_STUB_IN_Ssl KO_STUB_SKIP
#define KO_STUB_IN_Crypto KO_STUB_DEFINE
#endif
#define KO_STUB_ENTRY(Library, Need, Result, Name, Parameters) \
    KO_STUB_IN_##Library(Result, Name, Parameters)

KO_OPENSSL_ENTRIES(KO_STUB_ENTRY)

#undef OPENSSL_init_ssl
#undef CRYPTO_num_locks
#undef CRYPTO_set_locking_callback
#undef CRYPTO_set_id_callback

#ifdef KO_STUB_SSL

namespace {
int startCount = 0;
int startResult = 1;
}  // namespace

extern "C" int OPENSSL_init_ssl(std::uint64_t, const void*) {
    ++startCount;
    return startResult;
}
static_assert(
    std::is_same_v<decltype(&OPENSSL_init_ssl), decltype(TKoOpenSSLEntries{}.OPENSSL_init_ssl)>);

/// How often the library was initialised since it was loaded.
extern "C" int KoStubStartCount() {
    return startCount;
}

/// What the initialisations from now on answer: 1 success, 0 the library's failure.
extern "C" void KoStubSetStartResult(int AResult) {
    startResult = AResult;
}

#else

namespace {
TLockingCallback installedLockingCallback = nullptr;
TThreadIdCallback installedThreadIdCallback = nullptr;
}  // namespace

// Seven, so that the table the start makes is told apart from an empty or a default one.
extern "C" int CRYPTO_num_locks() {
    return 7;
}
extern "C" void CRYPTO_set_locking_callback(TLockingCallback ACallback) {
    installedLockingCallback = ACallback;
}
extern "C" void CRYPTO_set_id_callback(TThreadIdCallback ACallback) {
    installedThreadIdCallback = ACallback;
}
static_assert(
    std::is_same_v<decltype(&CRYPTO_num_locks), decltype(TKoOpenSSLEntries{}.CRYPTO_num_locks)>);
static_assert(std::is_same_v<decltype(&CRYPTO_set_locking_callback),
                             decltype(TKoOpenSSLEntries{}.CRYPTO_set_locking_callback)>);
static_assert(std::is_same_v<decltype(&CRYPTO_set_id_callback),
                             decltype(TKoOpenSSLEntries{}.CRYPTO_set_id_callback)>);

/// The callbacks the binding handed over last (nullptr: none, or taken back).
extern "C" TLockingCallback KoStubLockingCallback() {
    return installedLockingCallback;
}
extern "C" TThreadIdCallback KoStubThreadIdCallback() {
    return installedThreadIdCallback;
}

#endif

}  // namespace ko::ossl
