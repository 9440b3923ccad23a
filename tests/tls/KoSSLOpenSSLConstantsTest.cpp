// The binding's copies of OpenSSL's numbers and signatures against OpenSSL's own headers. Only
// this source sees those headers, and only at compile time: nothing here links the libraries.
// OpenSSL's headers come first, so that their macros are in force when the binding's header is
// read; the two share the translation unit because the binding's names are CamelCase or live in
// ko::ossl, where no macro or type of the library reaches them.
#if __has_include(<openssl/ssl.h>)
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#define KO_HAVE_OPENSSL_HEADERS 1
#endif

#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <type_traits>

#include "ko/tls/KoSSLOpenSSLHeaders.h"

#ifdef KO_HAVE_OPENSSL_HEADERS

namespace ko::ossl {
namespace {

// The binding's stand-ins for the library's types, mapped onto the library's own, so that an
// entry's signature can be compared with the library's declaration of it.
template <class T>
struct Real {
    using type = T;
};
template <class T>
struct Real<T*> {
    using type = typename Real<T>::type*;
};
template <class T>
struct Real<const T> {
    using type = const typename Real<T>::type;
};
template <class TResult, class... TParameters>
struct Real<TResult(TParameters...)> {
    using type = typename Real<TResult>::type(typename Real<TParameters>::type...);
};
#define KO_REAL_TYPE(Ours, Theirs) \
    template <>                    \
    struct Real<Ours> {            \
        using type = Theirs;       \
    };
KO_REAL_TYPE(SSL, ::SSL)
KO_REAL_TYPE(SSL_CTX, ::SSL_CTX)
KO_REAL_TYPE(SSL_METHOD, ::SSL_METHOD)
KO_REAL_TYPE(SSL_CIPHER, ::SSL_CIPHER)
KO_REAL_TYPE(SSL_SESSION, ::SSL_SESSION)
KO_REAL_TYPE(X509, ::X509)
KO_REAL_TYPE(X509_NAME, ::X509_NAME)
KO_REAL_TYPE(X509_STORE_CTX, ::X509_STORE_CTX)
KO_REAL_TYPE(X509_VERIFY_PARAM, ::X509_VERIFY_PARAM)
KO_REAL_TYPE(X509_STORE, ::X509_STORE)
KO_REAL_TYPE(X509_LOOKUP, ::X509_LOOKUP)
KO_REAL_TYPE(X509_LOOKUP_METHOD, ::X509_LOOKUP_METHOD)
KO_REAL_TYPE(ASN1_TIME, ::ASN1_TIME)
KO_REAL_TYPE(BIO, ::BIO)
KO_REAL_TYPE(BIO_METHOD, ::BIO_METHOD)
KO_REAL_TYPE(CA_NAME_LIST, STACK_OF(X509_NAME))
KO_REAL_TYPE(EVP_PKEY, ::EVP_PKEY)
KO_REAL_TYPE(EVP_MD, ::EVP_MD)
KO_REAL_TYPE(ENGINE, ::ENGINE)
#undef KO_REAL_TYPE

template <class TOurs, class TTheirs>
struct SameParameter : std::is_same<typename Real<TOurs>::type, TTheirs> {};
// The binding passes the start's settings as an untyped pointer: it only ever passes null.
template <class TTheirs>
struct SameParameter<const void*, const TTheirs*> : std::true_type {};

template <class... T>
struct TypeList {};

template <class TOurs, class TTheirs, class = void>
struct SameParameters : std::false_type {};
template <class... TOurs, class... TTheirs>
struct SameParameters<TypeList<TOurs...>, TypeList<TTheirs...>,
                      std::enable_if_t<sizeof...(TOurs) == sizeof...(TTheirs)>>
    : std::bool_constant<(SameParameter<TOurs, TTheirs>::value && ...)> {};

template <class TOurs, class TTheirs>
struct SameSignature : std::false_type {};
template <class TOurResult, class... TOurs, class TTheirResult, class... TTheirs>
struct SameSignature<TOurResult(TOurs...), TTheirResult(TTheirs...)>
    : std::bool_constant<std::is_same_v<typename Real<TOurResult>::type, TTheirResult> &&
                         SameParameters<TypeList<TOurs...>, TypeList<TTheirs...>>::value> {};

struct TSignatureRow {
    const char* Name;
    bool Matches;
};

// Optional entries are the ones current libraries no longer declare (or only as macros).
#define KO_SIGNATURE_Required(Result, Name, Parameters) \
    {#Name, SameSignature<Result Parameters, decltype(::Name)>::value},
#define KO_SIGNATURE_Optional(Result, Name, Parameters)
#define KO_SIGNATURE(Library, Need, Result, Name, Parameters) \
    KO_SIGNATURE_##Need(Result, Name, Parameters)

const TSignatureRow Signatures[] = {KO_OPENSSL_ENTRIES(KO_SIGNATURE)};

#undef KO_SIGNATURE
#undef KO_SIGNATURE_Optional
#undef KO_SIGNATURE_Required

TEST(TlsBindingAgainstHeaders, EveryRequiredEntryHasTheLibrarysSignature) {
    for (const TSignatureRow& row : Signatures) EXPECT_TRUE(row.Matches) << row.Name;
}

struct TNumberRow {
    const char* Name;
    long long Ours;
    long long Theirs;
};

#define KO_NUMBER(Ours, Theirs) \
    { #Ours, static_cast < long long>(Ours), static_cast < long long>(Theirs) }

const TNumberRow Numbers[] = {
    KO_NUMBER(ErrorNone, SSL_ERROR_NONE),
    KO_NUMBER(ErrorSsl, SSL_ERROR_SSL),
    KO_NUMBER(ErrorWantRead, SSL_ERROR_WANT_READ),
    KO_NUMBER(ErrorWantWrite, SSL_ERROR_WANT_WRITE),
    KO_NUMBER(ErrorWantX509Lookup, SSL_ERROR_WANT_X509_LOOKUP),
    KO_NUMBER(ErrorSyscall, SSL_ERROR_SYSCALL),
    KO_NUMBER(ErrorZeroReturn, SSL_ERROR_ZERO_RETURN),
    KO_NUMBER(VerifyNone, SSL_VERIFY_NONE),
    KO_NUMBER(VerifyPeer, SSL_VERIFY_PEER),
    KO_NUMBER(VerifyFailIfNoPeerCert, SSL_VERIFY_FAIL_IF_NO_PEER_CERT),
    KO_NUMBER(VerifyClientOnce, SSL_VERIFY_CLIENT_ONCE),
    KO_NUMBER(FileTypePem, SSL_FILETYPE_PEM),
    KO_NUMBER(LookupAddDir, X509_L_ADD_DIR),
    KO_NUMBER(ControlSetReadAhead, SSL_CTRL_SET_READ_AHEAD),
    KO_NUMBER(ControlSetTlsExtHostName, SSL_CTRL_SET_TLSEXT_HOSTNAME),
    KO_NUMBER(TlsExtNameTypeHostName, TLSEXT_NAMETYPE_host_name),
    KO_NUMBER(ControlSetMinProtoVersion, SSL_CTRL_SET_MIN_PROTO_VERSION),
    KO_NUMBER(ControlSetMaxProtoVersion, SSL_CTRL_SET_MAX_PROTO_VERSION),
    KO_NUMBER(Tls12Version, TLS1_2_VERSION),
    KO_NUMBER(Tls13Version, TLS1_3_VERSION),
    KO_NUMBER(Sha256DigestLength, SHA256_DIGEST_LENGTH),
    KO_NUMBER(InitLoadCryptoStrings, OPENSSL_INIT_LOAD_CRYPTO_STRINGS),
    KO_NUMBER(InitLoadSslStrings, OPENSSL_INIT_LOAD_SSL_STRINGS),
    KO_NUMBER(BioTypeSourceSink, BIO_TYPE_SOURCE_SINK),
    KO_NUMBER(BioFlagsRead, BIO_FLAGS_READ),
    KO_NUMBER(BioFlagsWrite, BIO_FLAGS_WRITE),
    KO_NUMBER(BioFlagsIoSpecial, BIO_FLAGS_IO_SPECIAL),
    KO_NUMBER(BioFlagsShouldRetry, BIO_FLAGS_SHOULD_RETRY),
    KO_NUMBER(BioControlFlush, BIO_CTRL_FLUSH),
    KO_NUMBER(VerifyOk, X509_V_OK),
    KO_NUMBER(VerifyErrorChainTooLong, X509_V_ERR_CERT_CHAIN_TOO_LONG),
    KO_NUMBER(VerifyErrorApplication, X509_V_ERR_APPLICATION_VERIFICATION),
    KO_NUMBER(CheckFlagNoPartialWildcards, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS),
    KO_NUMBER(ErrorSystemFlag, ERR_SYSTEM_FLAG),
    KO_NUMBER(ErrorLibSsl, ERR_LIB_SSL),
    KO_NUMBER(ReasonUnexpectedEof, SSL_R_UNEXPECTED_EOF_WHILE_READING),
    KO_NUMBER(ReasonCertificateVerifyFailed, SSL_R_CERTIFICATE_VERIFY_FAILED),
};

#undef KO_NUMBER

TEST(TlsBindingAgainstHeaders, EveryNumberIsTheLibrarysOwn) {
    for (const TNumberRow& row : Numbers) EXPECT_EQ(row.Ours, row.Theirs) << row.Name;
}

TEST(TlsBindingAgainstHeaders, ErrorCodesSplitIntoLibraryAndReasonAsTheLibrarySplitsThem) {
    const unsigned long codes[] = {
        0,
        ERR_PACK(ERR_LIB_SSL, 0, SSL_R_UNEXPECTED_EOF_WHILE_READING),
        ERR_PACK(ERR_LIB_SSL, 0, SSL_R_CERTIFICATE_VERIFY_FAILED),
        ERR_PACK(ERR_LIB_X509, 0, ERR_R_INTERNAL_ERROR),  // a reason with the fatal flag
        ERR_PACK(ERR_LIB_MASK, 0, ERR_REASON_MASK),       // every bit of both fields
        ERR_SYSTEM_FLAG | ECONNRESET,
        ERR_SYSTEM_FLAG | ERR_SYSTEM_MASK,
    };
    for (unsigned long code : codes) {
        EXPECT_EQ(ErrorLibraryOf(code), ERR_GET_LIB(code)) << std::hex << code;
        EXPECT_EQ(ErrorReasonOf(code), ERR_GET_REASON(code)) << std::hex << code;
    }
}

}  // namespace
}  // namespace ko::ossl

#else

TEST(TlsBindingAgainstHeaders, NeedsOpenSslsHeaders) {
#ifdef _WIN32
    GTEST_SKIP() << "the target's libraries (scripts/windows-deps.sh) hold OpenSSL's DLLs but "
                    "not its headers";
#else
    GTEST_SKIP() << "OpenSSL's headers are not installed (libssl-dev; scripts/install-deps.sh)";
#endif
}

#endif
