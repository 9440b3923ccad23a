// The TLS context: one library context built from a handler's TKoSSLOptions (method,
// certificates, trusted roots, ciphers, verification), shared by the sessions of one
// connection's life, and the callbacks it hands the library: the password callback, which asks
// the handler for a key's password, and the status and verification callbacks of its sessions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ko/core/KoException.h"
#include "ko/tls/KoSSLOptions.h"

namespace ko {

class TKoSSLTrustStore;

namespace ossl {
struct SSL;
struct SSL_CTX;
struct SSL_METHOD;
struct X509_STORE_CTX;
}  // namespace ossl

/// The suites a context allows when CipherList is empty: strong ones only, so a server can
/// neither skip its certificate (anonymous suites) nor fall back to broken ciphers.
inline constexpr char DefaultCipherList[] = "HIGH:!aNULL:!eNULL:!EXPORT:!RC4:!LOW:!MD5";

/// TLS 1.3 suites the library refuses: it knows none of them. A cipher failure, as the list's.
KO_DECLARE_EXCEPTION(EKoOSSLSettingCipherSuitesError, EKoOSSLSettingCipherError);
/// A version bound that is no version, or a minimum above the maximum, which leaves nothing any
/// server could agree on.
KO_DECLARE_EXCEPTION(EKoOSSLSettingVersionError, EKoOpenSSLError);


/// The role a context is built for.
enum TKoSSLContextRole { ctxClient, ctxServer };

class TKoSSLContext;

/// Who the status and verification callbacks reach for one library session: the handler that
/// hears of it (nullptr for none) and the context the session was made from. A session attaches
/// its listener to its library session for as long as that lives.
struct TKoSSLSessionListener {
    TKoSSLEventTarget* Owner = nullptr;
    const TKoSSLContext* Context = nullptr;
};

class TKoSSLContext {
public:
    /// Starts the library on the first context of the process (or the first after a failed
    /// start). Raises EKoOSSLCouldNotLoadSSLLibrary "Could not load SSL library." when it cannot.
    TKoSSLContext();
    /// Frees the library context.
    ~TKoSSLContext();
    TKoSSLContext(const TKoSSLContext&) = delete;
    TKoSSLContext& operator=(const TKoSSLContext&) = delete;

    /// Copies the settings and notes which events AOwner wants; AOwner (not owned) is who
    /// the callbacks ask.
    void FillFrom(const TKoSSLOptions& AOptions, TKoSSLEventTarget* AOwner);
    /// Makes the library context, replacing any earlier one. Raises, by the first failing step:
    /// EKoOSSLModeNotSet, EKoOSSLGetMethodError, EKoOSSLCreatingContextError,
    /// EKoOSSLLoadingRootCertError, EKoOSSLLoadingCertError, EKoOSSLLoadingKeyError,
    /// EKoOSSLSettingVersionError, EKoOSSLSettingCipherError, EKoOSSLSettingCipherSuitesError,
    /// EKoOSSLPinnedKeyError.
    void BuildContext(TKoSSLContextRole ARole);
    /// The library's method for Method and Mode. Raises EKoOSSLModeNotSet for sslmUnassigned.
    const ossl::SSL_METHOD* ChooseMethod() const;
    /// Sets the verification flags (with SessionVerifyCallback when AWithCallback) and
    /// VerifyDepth when it is above 0; nothing without a library context.
    void ApplyVerifyMode(TKoSSLVerifyModeSet AFlags, bool AWithCallback);
    /// Frees the library context, when there is one.
    void ReleaseContext();

    ossl::SSL_CTX* LibraryContext() const { return context_; }
    const TKoSSLOptions& Settings() const { return settings_; }
    TKoSSLMode Mode() const { return settings_.Mode(); }
    std::int32_t VerifyDepth() const { return settings_.VerifyDepth(); }
    bool WantsStatusInfo() const { return wantsStatusInfo_; }
    bool WantsPeerCheck() const { return wantsPeerCheck_; }
    std::int32_t SessionContextId() const { return sessionContextId_; }
    TKoSSLEventTarget* OwnerHandler() const { return owner_; }
    /// The SHA-256 hashes PinnedPublicKey stands for, read by BuildContext; empty pins nothing.
    const std::vector<std::string>& PinnedKeyHashes() const { return pinnedKeyHashes_; }
    /// The size OpenSSL reads ahead into with every receive (0: the library's default). Set
    /// before BuildContext.
    void SetReadAheadSize(std::size_t ABytes) { readAheadSize_ = ABytes; }
    /// Where BuildContext takes its trusted roots from, already loaded (not owned); nullptr
    /// (the default) loads them for this context alone. Set before BuildContext.
    void SetTrustStore(TKoSSLTrustStore* AStore) { trustStore_ = AStore; }

private:
    void LoadTrust();
    void LoadOwnCertificate();
    void ApplyVersionRange();
    void ApplyCiphers();
    void ApplyVerification(TKoSSLContextRole ARole);
    void ApplyReadAhead();

    TKoSSLOptions settings_;
    ossl::SSL_CTX* context_ = nullptr;
    TKoSSLEventTarget* owner_ = nullptr;
    bool wantsStatusInfo_ = false;
    bool wantsPeerCheck_ = false;
    std::int32_t sessionContextId_ = 1;
    std::size_t readAheadSize_ = 0;
    TKoSSLTrustStore* trustStore_ = nullptr;
    std::vector<std::string> pinnedKeyHashes_;
};

/// The library's password callback: asks the context's owner and copies at most ASize - 1
/// characters, NUL-terminated, into ABuffer; answers the count. Runs under the password lock;
/// an exception from the event is caught and gives an empty password.
int PasswordCallback(char* ABuffer, int ASize, int AWriting, void* AContext);
/// The library's status callback: "SSL status: "<state>"" to the owner of the session's
/// listener, under the status lock.
void SessionStatusCallback(const ossl::SSL* ASession, int AWhere, int AValue);
/// The library's verification callback: the listener's owner checks each certificate, under the
/// verification lock; a certificate deeper than the context's VerifyDepth is refused.
int SessionVerifyCallback(int APreverifyOk, ossl::X509_STORE_CTX* AStoreContext);

}  // namespace ko
