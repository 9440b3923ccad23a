// The TLS settings a user edits on a TLS handler, the certificate view the peer check sees, and
// the events through which the TLS layer asks its handler for a password, reports progress and
// lets it decide on a peer certificate.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ko/platform/DateTime.h"
#include "ko/platform/EnumSet.h"
#include "ko/platform/Persistent.h"

namespace ko {

namespace ossl {
struct X509;
}

/// The protocol family asked for. Current libraries speak TLS 1.2 and newer only, so every value
/// selects the version-flexible method of its role, bounded below by the library's own minimum.
/// The fixed type makes any number a valid value, so that an unknown one (from a stored setting,
/// say) reaches the context's check instead of being undefined.
enum TKoSSLVersion : int { sslvSSLv2, sslvSSLv23, sslvSSLv3, sslvTLSv1 };
/// The role; sslmUnassigned lets the context's role decide.
enum TKoSSLMode { sslmUnassigned, sslmClient, sslmServer, sslmBoth };
enum TKoSSLVerifyMode { sslvrfPeer, sslvrfFailIfNoPeerCert, sslvrfClientOnce };
using TKoSSLVerifyModeSet = TSet<TKoSSLVerifyMode>;
/// A bound of the TLS versions a context may agree on; tlsvDefault leaves the library's own
/// bound (for the minimum, the system's: TLS 1.2 on current distributions). The fixed type lets
/// an unknown number reach the context's check, as for TKoSSLVersion.
enum TKoTLSVersion : int { tlsvDefault, tlsvTLSv1_2, tlsvTLSv1_3 };

/// The TLS settings of a handler. All fields are plain values; assigning copies all fourteen.
class TKoSSLOptions : public TPersistent {
public:
    TKoSSLOptions() = default;

    /// Trusted roots (PEM), used beside the system's; for a server also the client CAs it names.
    const std::string& RootCertFile() const { return rootCertFile_; }
    void SetRootCertFile(const std::string& AValue) { rootCertFile_ = AValue; }
    /// Whether the system's bundle file of trusted roots (the library's default file, or the one
    /// SSL_CERT_FILE names) may be read; on by default. Off, the system's roots are those of its
    /// hashed folder alone (the library's default, or SSL_CERT_DIR), each read when a chain asks
    /// for it, beside RootCertFile and VerifyDirs: a caller that brings its own roots need not
    /// pay for parsing a bundle of a hundred or more it will not use.
    bool UseSystemBundle() const { return useSystemBundle_; }
    void SetUseSystemBundle(bool AValue) { useSystemBundle_ = AValue; }
    /// Own certificate (PEM); intermediates may follow it in the same file.
    const std::string& CertFile() const { return certFile_; }
    void SetCertFile(const std::string& AValue) { certFile_ = AValue; }
    /// Own private key (PEM), encrypted or not.
    const std::string& KeyFile() const { return keyFile_; }
    void SetKeyFile(const std::string& AValue) { keyFile_ = AValue; }
    TKoSSLVersion Method() const { return method_; }
    void SetMethod(TKoSSLVersion AValue) { method_ = AValue; }
    TKoSSLMode Mode() const { return mode_; }
    void SetMode(TKoSSLMode AValue) { mode_ = AValue; }
    TKoSSLVerifyModeSet VerifyMode() const { return verifyMode_; }
    void SetVerifyMode(TKoSSLVerifyModeSet AValue) { verifyMode_ = AValue; }
    /// The deepest chain position accepted; 0 keeps the library's limit.
    std::int32_t VerifyDepth() const { return verifyDepth_; }
    void SetVerifyDepth(std::int32_t AValue) { verifyDepth_ = AValue; }
    /// A folder of trusted roots in the library's hashed layout (c_rehash), used beside
    /// RootCertFile.
    const std::string& VerifyDirs() const { return verifyDirs_; }
    void SetVerifyDirs(const std::string& AValue) { verifyDirs_ = AValue; }
    /// The library's cipher-list text for TLS 1.2 and older; empty selects a safe default.
    const std::string& CipherList() const { return cipherList_; }
    void SetCipherList(const std::string& AValue) { cipherList_ = AValue; }
    /// The TLS 1.3 suites, in the library's SSL_CTX_set_ciphersuites text
    /// ("TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384"); empty keeps the library's own.
    const std::string& CipherSuites() const { return cipherSuites_; }
    void SetCipherSuites(const std::string& AValue) { cipherSuites_ = AValue; }
    /// The oldest and the newest TLS version a connection may agree on.
    TKoTLSVersion MinimumVersion() const { return minimumVersion_; }
    void SetMinimumVersion(TKoTLSVersion AValue) { minimumVersion_ = AValue; }
    TKoTLSVersion MaximumVersion() const { return maximumVersion_; }
    void SetMaximumVersion(TKoTLSVersion AValue) { maximumVersion_ = AValue; }
    /// The server's public key must be one of these, checked right after each client handshake
    /// (whatever the certificate check said): "sha256//BASE64" hashes of the key's
    /// SubjectPublicKeyInfo separated by ';', or the path of a public key file (PEM or DER), as
    /// curl's --pinnedpubkey. Empty pins nothing.
    const std::string& PinnedPublicKey() const { return pinnedPublicKey_; }
    void SetPinnedPublicKey(const std::string& AValue) { pinnedPublicKey_ = AValue; }

    /// Copies a TKoSSLOptions; any other source raises EAssignError.
    void Assign(const TPersistent* ASource) override;
    bool operator==(const TKoSSLOptions& AOther) const;

private:
    std::string rootCertFile_;
    std::string certFile_;
    std::string keyFile_;
    TKoSSLVersion method_ = sslvSSLv2;
    TKoSSLMode mode_ = sslmUnassigned;
    TKoSSLVerifyModeSet verifyMode_;
    std::int32_t verifyDepth_ = 0;
    std::string verifyDirs_;
    std::string cipherList_;
    bool useSystemBundle_ = true;
    std::string cipherSuites_;
    TKoTLSVersion minimumVersion_ = tlsvDefault;
    TKoTLSVersion maximumVersion_ = tlsvDefault;
    std::string pinnedPublicKey_;
};

/// A certificate as the peer check sees it: a view of the library's object, valid only while
/// the event that received it runs.
class TKoX509 {
public:
    /// AVerifyError and ADepth: the library's verdict on this certificate and its place in the
    /// chain (0: the peer's own).
    explicit TKoX509(ossl::X509* ACertificate, int AVerifyError = 0, int ADepth = 0);

    ossl::X509* Certificate() const { return certificate_; }
    /// The subject and issuer in the library's one-line form ("/CN=localhost/O=...").
    std::string Subject() const;
    std::string Issuer() const;
    /// The validity period in UTC; 0 when the certificate's text cannot be read.
    TDateTime NotBefore() const;
    TDateTime NotAfter() const;
    /// The library's verification result number for this certificate (0: none found).
    int VerifyError() const { return verifyError_; }
    int Depth() const { return depth_; }

private:
    ossl::X509* certificate_;
    int verifyError_;
    int depth_;
};

/// Handshake progress and the cipher text after a handshake.
using TCallbackEvent = std::function<void(const std::string& AMsg)>;
/// Asked while an encrypted key is loaded; the handler sets VPassword.
using TPasswordEvent = std::function<void(std::string& VPassword)>;
/// Asked for each certificate of the peer's chain; AOk is the library's verdict. True accepts.
using TVerifyPeerEvent = std::function<bool(TKoX509* ACertificate, bool AOk)>;

/// What the library's callbacks reach: the TLS handler that made a context or a session.
class TKoSSLEventTarget {
public:
    virtual void ReportStatusInfo(const std::string& AMsg) = 0;
    virtual void AskPassword(std::string& VPassword) = 0;
    virtual bool CheckPeer(TKoX509* ACertificate, bool AOk) = 0;
    virtual bool WantsStatusInfo() const = 0;
    virtual bool WantsPeerCheck() const = 0;

protected:
    ~TKoSSLEventTarget() = default;
};

}  // namespace ko
