// The binding of OpenSSL: the two libraries are loaded on first use and every function the TLS
// layer calls is looked up by name, so the library is never linked and a machine without it
// still runs everything but TLS. Also the process-wide callback locks and the per-session
// application-data accessors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "ko/core/KoThreadSafe.h"

namespace ko::ossl {

// The library's objects are only ever handled through pointers.
struct SSL;
struct SSL_CTX;
struct SSL_METHOD;
struct SSL_CIPHER;
struct SSL_SESSION;
struct X509;
struct X509_NAME;
struct X509_STORE_CTX;
struct X509_VERIFY_PARAM;
struct X509_STORE;
struct X509_LOOKUP;
struct X509_LOOKUP_METHOD;
struct ASN1_TIME;
struct BIO;
struct BIO_METHOD;
struct CA_NAME_LIST;  // a STACK_OF(X509_NAME)
struct EVP_PKEY;
struct EVP_MD;
struct ENGINE;

using TPasswordCallback = int (*)(char* ABuffer, int ASize, int AWriting, void* AUserData);
using TVerifyCallback = int (*)(int APreverifyOk, X509_STORE_CTX* AStoreContext);
using TInfoCallback = void (*)(const SSL* ASession, int AWhere, int AValue);
using TBioWrite = int (*)(BIO* ABio, const char* AData, int ALength);
using TBioRead = int (*)(BIO* ABio, char* ABuffer, int ALength);
using TBioControl = long (*)(BIO* ABio, int ACommand, long ANumber, void* APointer);
using TBioLifecycle = int (*)(BIO* ABio);
using TLockingCallback = void (*)(int AMode, int ALockNumber, const char* AFile, int ALine);
using TThreadIdCallback = unsigned long (*)();

// The library's numbers the TLS layer uses (from its public headers, ABI-stable since 1.1).
inline constexpr int ErrorNone = 0;
inline constexpr int ErrorSsl = 1;
inline constexpr int ErrorWantRead = 2;
inline constexpr int ErrorWantWrite = 3;
inline constexpr int ErrorWantX509Lookup = 4;
inline constexpr int ErrorSyscall = 5;
inline constexpr int ErrorZeroReturn = 6;

inline constexpr int VerifyNone = 0;
inline constexpr int VerifyPeer = 1;
inline constexpr int VerifyFailIfNoPeerCert = 2;
inline constexpr int VerifyClientOnce = 4;

inline constexpr int FileTypePem = 1;
inline constexpr int LookupAddDir = 2;
inline constexpr int ControlSetReadAhead = 41;
inline constexpr int ControlSetTlsExtHostName = 55;
inline constexpr int ControlSetMinProtoVersion = 123;
inline constexpr int ControlSetMaxProtoVersion = 124;
inline constexpr int Tls12Version = 0x0303;
inline constexpr int Tls13Version = 0x0304;
inline constexpr int Sha256DigestLength = 32;
inline constexpr long TlsExtNameTypeHostName = 0;

inline constexpr std::uint64_t InitLoadCryptoStrings = 0x00000002;
inline constexpr std::uint64_t InitLoadSslStrings = 0x00200000;

inline constexpr int BioTypeSourceSink = 0x0400;
inline constexpr int BioFlagsRead = 0x01;
inline constexpr int BioFlagsWrite = 0x02;
inline constexpr int BioFlagsIoSpecial = 0x04;
inline constexpr int BioFlagsShouldRetry = 0x08;
inline constexpr int BioControlFlush = 11;

inline constexpr long VerifyOk = 0;
inline constexpr int VerifyErrorChainTooLong = 22;
inline constexpr int VerifyErrorApplication = 50;
inline constexpr unsigned CheckFlagNoPartialWildcards = 0x4;

/// Error-queue codes: the library in bits 23..30, the reason in bits 0..22; bit 31 marks a
/// system error, whose reason is the errno value.
inline constexpr unsigned long ErrorSystemFlag = 0x80000000UL;
inline constexpr int ErrorLibSsl = 20;
inline constexpr int ReasonUnexpectedEof = 294;
inline constexpr int ReasonCertificateVerifyFailed = 134;
inline constexpr int ErrorLibraryOf(unsigned long ACode) {
    return (ACode & ErrorSystemFlag) != 0 ? 2 : static_cast<int>((ACode >> 23) & 0xFF);
}
inline constexpr int ErrorReasonOf(unsigned long ACode) {
    return static_cast<int>(ACode & ((ACode & ErrorSystemFlag) != 0 ? 0x7FFFFFFFUL : 0x7FFFFFUL));
}

// The one list of entry points: where each lives, whether a start needs it, its signature.
// A missing required entry fails the whole load; an optional one is called only when found.
#define KO_OPENSSL_ENTRIES(X)                                                                    \
    X(Ssl, Required, int, OPENSSL_init_ssl, (std::uint64_t, const void*))                        \
    X(Ssl, Required, const SSL_METHOD*, TLS_method, ())                                          \
    X(Ssl, Required, const SSL_METHOD*, TLS_client_method, ())                                   \
    X(Ssl, Required, const SSL_METHOD*, TLS_server_method, ())                                   \
    X(Ssl, Required, SSL_CTX*, SSL_CTX_new, (const SSL_METHOD*))                                 \
    X(Ssl, Required, void, SSL_CTX_free, (SSL_CTX*))                                             \
    X(Ssl, Required, long, SSL_CTX_ctrl, (SSL_CTX*, int, long, void*))                           \
    X(Ssl, Required, void, SSL_CTX_set_default_passwd_cb, (SSL_CTX*, TPasswordCallback))         \
    X(Ssl, Required, void, SSL_CTX_set_default_passwd_cb_userdata, (SSL_CTX*, void*))            \
    X(Ssl, Required, int, SSL_CTX_use_certificate_chain_file, (SSL_CTX*, const char*))           \
    X(Ssl, Required, int, SSL_CTX_use_PrivateKey_file, (SSL_CTX*, const char*, int))             \
    X(Ssl, Required, int, SSL_CTX_check_private_key, (const SSL_CTX*))                           \
    X(Ssl, Required, int, SSL_CTX_set_cipher_list, (SSL_CTX*, const char*))                      \
    X(Ssl, Required, int, SSL_CTX_set_ciphersuites, (SSL_CTX*, const char*))                     \
    X(Ssl, Required, void, SSL_CTX_set_verify, (SSL_CTX*, int, TVerifyCallback))                 \
    X(Ssl, Required, void, SSL_CTX_set_verify_depth, (SSL_CTX*, int))                            \
    X(Ssl, Required, int, SSL_CTX_set_session_id_context,                                        \
      (SSL_CTX*, const unsigned char*, unsigned))                                                \
    X(Ssl, Required, CA_NAME_LIST*, SSL_load_client_CA_file, (const char*))                      \
    X(Ssl, Required, void, SSL_CTX_set_client_CA_list, (SSL_CTX*, CA_NAME_LIST*))                \
    X(Ssl, Required, void, SSL_CTX_set_info_callback, (SSL_CTX*, TInfoCallback))                 \
    X(Ssl, Required, void, SSL_CTX_set_default_read_buffer_len, (SSL_CTX*, std::size_t))         \
    X(Ssl, Required, void, SSL_CTX_set1_cert_store, (SSL_CTX*, X509_STORE*))                     \
    X(Ssl, Required, SSL*, SSL_new, (SSL_CTX*))                                                  \
    X(Ssl, Required, void, SSL_free, (SSL*))                                                     \
    X(Ssl, Required, void, SSL_set_bio, (SSL*, BIO*, BIO*))                                      \
    X(Ssl, Required, int, SSL_connect, (SSL*))                                                   \
    X(Ssl, Required, int, SSL_accept, (SSL*))                                                    \
    X(Ssl, Required, int, SSL_read, (SSL*, void*, int))                                          \
    X(Ssl, Required, int, SSL_write, (SSL*, const void*, int))                                   \
    X(Ssl, Required, int, SSL_get_error, (const SSL*, int))                                      \
    X(Ssl, Required, int, SSL_shutdown, (SSL*))                                                  \
    X(Ssl, Required, long, SSL_ctrl, (SSL*, int, long, void*))                                   \
    X(Ssl, Required, int, SSL_has_pending, (const SSL*))                                         \
    X(Ssl, Required, int, SSL_set_ex_data, (SSL*, int, void*))                                   \
    X(Ssl, Required, void*, SSL_get_ex_data, (const SSL*, int))                                  \
    X(Ssl, Required, int, SSL_get_ex_data_X509_STORE_CTX_idx, ())                                \
    X(Ssl, Required, const char*, SSL_state_string_long, (const SSL*))                           \
    X(Ssl, Required, const SSL_CIPHER*, SSL_get_current_cipher, (const SSL*))                    \
    X(Ssl, Required, const char*, SSL_CIPHER_get_name, (const SSL_CIPHER*))                      \
    X(Ssl, Required, char*, SSL_CIPHER_description, (const SSL_CIPHER*, char*, int))             \
    X(Ssl, Required, int, SSL_CIPHER_get_bits, (const SSL_CIPHER*, int*))                        \
    X(Ssl, Required, const char*, SSL_CIPHER_get_version, (const SSL_CIPHER*))                   \
    X(Ssl, Required, const char*, SSL_get_version, (const SSL*))                                 \
    X(Ssl, Required, X509*, SSL_get1_peer_certificate, (const SSL*))                             \
    X(Ssl, Required, long, SSL_get_verify_result, (const SSL*))                                  \
    X(Ssl, Required, X509_VERIFY_PARAM*, SSL_get0_param, (SSL*))                                 \
    X(Ssl, Required, SSL_SESSION*, SSL_get1_session, (SSL*))                                     \
    X(Ssl, Required, int, SSL_set_session, (SSL*, SSL_SESSION*))                                 \
    X(Ssl, Required, int, SSL_session_reused, (const SSL*))                                      \
    X(Ssl, Required, int, SSL_SESSION_is_resumable, (const SSL_SESSION*))                        \
    X(Ssl, Required, void, SSL_SESSION_free, (SSL_SESSION*))                                     \
    X(Crypto, Required, char*, X509_NAME_oneline, (const X509_NAME*, char*, int))                \
    X(Crypto, Required, X509_NAME*, X509_get_subject_name, (const X509*))                        \
    X(Crypto, Required, X509_NAME*, X509_get_issuer_name, (const X509*))                         \
    X(Crypto, Required, const ASN1_TIME*, X509_get0_notBefore, (const X509*))                    \
    X(Crypto, Required, const ASN1_TIME*, X509_get0_notAfter, (const X509*))                     \
    X(Crypto, Required, int, ASN1_TIME_to_tm, (const ASN1_TIME*, std::tm*))                      \
    X(Crypto, Required, void, X509_free, (X509*))                                                \
    X(Crypto, Required, EVP_PKEY*, X509_get0_pubkey, (const X509*))                              \
    X(Crypto, Required, int, i2d_PUBKEY, (const EVP_PKEY*, unsigned char**))                     \
    X(Crypto, Required, EVP_PKEY*, d2i_PUBKEY, (EVP_PKEY**, const unsigned char**, long))        \
    X(Crypto, Required, void, EVP_PKEY_free, (EVP_PKEY*))                                        \
    X(Crypto, Required, const EVP_MD*, EVP_sha256, ())                                           \
    X(Crypto, Required, int, EVP_Digest,                                                         \
      (const void*, std::size_t, unsigned char*, unsigned*, const EVP_MD*, ENGINE*))             \
    X(Crypto, Required, X509_STORE*, X509_STORE_new, ())                                         \
    X(Crypto, Required, void, X509_STORE_free, (X509_STORE*))                                    \
    X(Crypto, Required, int, X509_STORE_set_default_paths, (X509_STORE*))                        \
    X(Crypto, Required, int, X509_STORE_load_locations, (X509_STORE*, const char*, const char*)) \
    X(Crypto, Required, X509_LOOKUP*, X509_STORE_add_lookup, (X509_STORE*, X509_LOOKUP_METHOD*)) \
    X(Crypto, Required, X509_LOOKUP_METHOD*, X509_LOOKUP_hash_dir, ())                           \
    X(Crypto, Required, int, X509_LOOKUP_ctrl, (X509_LOOKUP*, int, const char*, long, char**))   \
    X(Crypto, Required, const char*, X509_get_default_cert_dir, ())                              \
    X(Crypto, Required, const char*, X509_get_default_cert_dir_env, ())                          \
    X(Crypto, Required, const char*, X509_get_default_cert_file_env, ())                         \
    X(Crypto, Required, X509*, X509_STORE_CTX_get_current_cert, (const X509_STORE_CTX*))         \
    X(Crypto, Required, void*, X509_STORE_CTX_get_ex_data, (const X509_STORE_CTX*, int))         \
    X(Crypto, Required, int, X509_STORE_CTX_get_error, (const X509_STORE_CTX*))                  \
    X(Crypto, Required, void, X509_STORE_CTX_set_error, (X509_STORE_CTX*, int))                  \
    X(Crypto, Required, int, X509_STORE_CTX_get_error_depth, (const X509_STORE_CTX*))            \
    X(Crypto, Required, const char*, X509_verify_cert_error_string, (long))                      \
    X(Crypto, Required, int, X509_VERIFY_PARAM_set1_host,                                        \
      (X509_VERIFY_PARAM*, const char*, std::size_t))                                            \
    X(Crypto, Required, int, X509_VERIFY_PARAM_set1_ip_asc, (X509_VERIFY_PARAM*, const char*))   \
    X(Crypto, Required, void, X509_VERIFY_PARAM_set_hostflags, (X509_VERIFY_PARAM*, unsigned))   \
    X(Crypto, Required, unsigned long, ERR_get_error, ())                                        \
    X(Crypto, Required, unsigned long, ERR_peek_error, ())                                       \
    X(Crypto, Required, void, ERR_clear_error, ())                                               \
    X(Crypto, Required, void, ERR_error_string_n, (unsigned long, char*, std::size_t))           \
    X(Crypto, Required, const char*, ERR_reason_error_string, (unsigned long))                   \
    X(Crypto, Required, int, BIO_get_new_index, ())                                              \
    X(Crypto, Required, BIO_METHOD*, BIO_meth_new, (int, const char*))                           \
    X(Crypto, Required, void, BIO_meth_free, (BIO_METHOD*))                                      \
    X(Crypto, Required, int, BIO_meth_set_write, (BIO_METHOD*, TBioWrite))                       \
    X(Crypto, Required, int, BIO_meth_set_read, (BIO_METHOD*, TBioRead))                         \
    X(Crypto, Required, int, BIO_meth_set_ctrl, (BIO_METHOD*, TBioControl))                      \
    X(Crypto, Required, int, BIO_meth_set_create, (BIO_METHOD*, TBioLifecycle))                  \
    X(Crypto, Required, int, BIO_meth_set_destroy, (BIO_METHOD*, TBioLifecycle))                 \
    X(Crypto, Required, BIO*, BIO_new, (const BIO_METHOD*))                                      \
    X(Crypto, Required, int, BIO_free, (BIO*))                                                   \
    X(Crypto, Required, void, BIO_set_data, (BIO*, void*))                                       \
    X(Crypto, Required, void*, BIO_get_data, (BIO*))                                             \
    X(Crypto, Required, void, BIO_set_init, (BIO*, int))                                         \
    X(Crypto, Required, void, BIO_set_flags, (BIO*, int))                                        \
    X(Crypto, Required, void, BIO_clear_flags, (BIO*, int))                                      \
    X(Crypto, Optional, void, RAND_screen, ())                                                   \
    X(Crypto, Optional, int, CRYPTO_num_locks, ())                                               \
    X(Crypto, Optional, void, CRYPTO_set_locking_callback, (TLockingCallback))                   \
    X(Crypto, Optional, void, CRYPTO_set_id_callback, (TThreadIdCallback))

/// One slot per entry point, named as the library exports it; empty until bound.
struct TKoOpenSSLEntries {
#define KO_OPENSSL_SLOT(Library, Need, Result, Name, Parameters) Result(*Name) Parameters = nullptr;
    KO_OPENSSL_ENTRIES(KO_OPENSSL_SLOT)
#undef KO_OPENSSL_SLOT
};

/// The bound entry points. Valid to call only after StartTlsLibrary answered true; the slots
/// never change again until StopTlsLibrary.
const TKoOpenSSLEntries& Api();

/// The file names of the crypto and the TLS library, for the system's loader: a bare name is
/// searched as the loader searches, a path is used as it is.
struct TKoTlsLibraryNames {
    std::string Crypto;
    std::string Ssl;
};
/// The pairs a bind tries in order, until one loads whole: by default "libcrypto.so.3" and
/// "libssl.so.3" on Linux; "libcrypto-3.dll" and "libssl-3.dll", then "libeay32.dll" and
/// "ssleay32.dll" on Windows. A process-wide setting, read by the next bind.
std::vector<TKoTlsLibraryNames> TlsLibraryNameChoices();
/// Takes effect on the next BindTlsLibrary; set it before the first TLS context, or after
/// StopTlsLibrary.
void SetTlsLibraryNameChoices(const std::vector<TKoTlsLibraryNames>& AChoices);
/// The first pair of the choices, and a setting of that one pair alone.
TKoTlsLibraryNames TlsLibraryNames();
void SetTlsLibraryNames(const TKoTlsLibraryNames& ANames);
/// The system's own default choices (see TlsLibraryNameChoices).
std::vector<TKoTlsLibraryNames> DefaultTlsLibraryNameChoices();

/// Loads both libraries and resolves every entry. True only when both loaded and every
/// required entry was found; otherwise both are released again, so the next call starts over.
bool BindTlsLibrary();
/// Releases both libraries and empties every slot.
void UnbindTlsLibrary();
/// Binds, then initialises the library and the locks; true at once when already started. False
/// when the bind fails or the library's initialisation reports failure. Threads that call it at
/// once wait for the first, which starts the library for all.
bool StartTlsLibrary();
/// Frees the locks and unbinds. Runs once at process exit; tests call it to start over.
void StopTlsLibrary();
/// Runs AHook at the next StopTlsLibrary, before the libraries are released, so that an object
/// made from this start of the library is freed by it.
void BeforeTlsLibraryStops(std::function<void()> AHook);
/// How many times StartTlsLibrary succeeded in this process: objects made from one start's
/// library (method tables) are made anew for the next.
unsigned TlsLibraryStarts();
/// Whether StartTlsLibrary succeeded and StopTlsLibrary has not run since.
bool TlsLibraryStarted();
/// Which required entries the last failed bind missed, and which libraries it could not load
/// (for messages and tests); empty after a good bind.
const std::string& LastBindFailure();

/// The process-wide locks that keep the password, status and verification callbacks apart.
TKoCriticalSection& PasswordLock();
TKoCriticalSection& StatusLock();
TKoCriticalSection& VerifyLock();

/// The lock table that builds of the library without their own locking ask for through the
/// locking callback: ALockNumber is acquired when bit 0 of AMode is set and released
/// otherwise. Numbers outside the table are ignored.
void LockingCallback(int AMode, int ALockNumber, const char* AFile, int ALine);
/// The number of locks in the table (0 while the library is not started or does its own
/// locking).
int LockCount();
/// Makes the table ACount locks long, replacing what was there. Used by the start; a test may
/// call it to check the callback.
void ResizeLockTable(int ACount);

/// Stores AObject in application-data slot 0 of ASession; the library's result (> 0: stored).
int AttachSessionObject(SSL* ASession, void* AObject);
/// The object stored in slot 0 of ASession, or nullptr.
void* SessionObjectOf(const SSL* ASession);
/// The library session a certificate check belongs to.
SSL* SessionOfStoreContext(X509_STORE_CTX* AStoreContext);

/// The reason of the first error of the calling thread's queue as readable text ("" when the
/// queue is empty); the queue is emptied.
std::string TakeErrorQueueText();

}  // namespace ko::ossl
