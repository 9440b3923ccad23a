// One TLS session over one connected socket: the library's session object made from a context,
// its handshake, and the encryption of what the TLS handler sends and receives. The session
// reaches the network through the socket handle, so socket failures keep their error numbers.
// Also the cipher view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ko/tls/KoSSLContext.h"
#include "ko/tls/KoSSLOptions.h"

namespace ko {

class TKoSocketHandle;
class TKoSSLSocket;
struct TKoSSLSocketLink;

namespace ossl {
struct SSL;
struct SSL_SESSION;
}  // namespace ossl

/// Frees a library session kept for resumption.
struct TKoSSLSessionFree {
    void operator()(ossl::SSL_SESSION* ASession) const;
};
using TKoSSLSessionHandle = std::unique_ptr<ossl::SSL_SESSION, TKoSSLSessionFree>;

/// The cipher a session's handshake agreed on, read from the library on each request.
class TKoSSLCipher {
public:
    explicit TKoSSLCipher(const TKoSSLSocket* ASession) : session_(ASession) {}
    std::string CipherName() const;
    std::string CipherDescription() const;
    std::int32_t CipherBits() const;
    std::string CipherVersion() const;

private:
    const TKoSSLSocket* session_;
};

/// What a failed receive or send of a session means to its handler.
enum TKoSSLTransferEnd {
    steData,       // bytes were moved
    steWantRead,   // nothing yet: wait until the socket is readable, then try again
    steClosed,     // the peer ended the TLS connection with its close_notify
    steTruncated,  // the connection ended without close_notify
    steFailed      // a socket or protocol failure (RaiseFailure says which)
};

class TKoSSLSocket {
public:
    /// AOwner (not owned) hears the status texts and checks the peer; nullptr for none.
    explicit TKoSSLSocket(TKoSSLEventTarget* AOwner);
    /// Sends close_notify after a completed handshake, then frees the library session.
    ~TKoSSLSocket();
    TKoSSLSocket(const TKoSSLSocket&) = delete;
    TKoSSLSocket& operator=(const TKoSSLSocket&) = delete;

    /// The client handshake over ASocket. AServerName (a host name or an IP text) is what the
    /// server's certificate must be issued for; a host name is also sent as the server name.
    /// AResume, when not nullptr, is offered for resumption. The whole handshake keeps within
    /// ATimeout ms (0: each wait for the server looks once; WaitInfinite: no limit). With the
    /// context's pinned keys, the server's key is checked right after the handshake, before
    /// anything is sent. Raises EKoReadTimeout, EKoOSSLDataBindingError, EKoOSSLConnectError
    /// (with the reason on its second line), EKoOSSLPinnedKeyMismatch.
    void ConnectSession(TKoSocketHandle* ASocket, TKoSSLContext* AContext,
                        const std::string& AServerName, std::int32_t ATimeout,
                        ossl::SSL_SESSION* AResume = nullptr);
    /// The server handshake; raises EKoOSSLAcceptError where ConnectSession raises the connect
    /// error.
    void AcceptSession(TKoSocketHandle* ASocket, TKoSSLContext* AContext, std::int32_t ATimeout);

    /// Decrypts into ABuffer (ALength above 0) what can be had without waiting for the socket;
    /// the library's result: above 0 the bytes placed, otherwise ClassifyTransfer tells.
    int SecureRead(std::uint8_t* ABuffer, std::size_t ALength);
    /// Encrypts and sends all ALength bytes (above 0); the library's result, as SecureRead.
    int SecureWrite(const std::uint8_t* ABuffer, std::size_t ALength);
    /// What the result of the last SecureRead or SecureWrite means.
    TKoSSLTransferEnd ClassifyTransfer(int AResult);
    /// Raises what ended the last steFailed transfer: the socket's own error when the socket
    /// failed, else EKoOpenSSLError "TLS failure: <the library's reason>".
    [[noreturn]] void RaiseFailure();
    /// What RaiseFailure raises, kept for later.
    std::exception_ptr FailureAsException();
    /// The library's error class of AResult (SSL_get_error).
    int ClassifyError(int AResult) const;

    /// Whether the library holds bytes it read ahead of the socket (decrypted or not yet), so
    /// a read may need no socket wait.
    bool HasPendingData() const;
    /// Nullptr while there is no library session.
    TKoSSLCipher* Cipher();
    /// The negotiated protocol ("TLSv1.3"), "" before a handshake.
    std::string ProtocolVersion() const;
    /// Whether the handshake resumed an earlier session.
    bool SessionReused() const;
    /// The library's verification result of the peer's chain (0: verified).
    long VerifyResult() const;
    /// The peer's certificate as a view with its subject, issuer and validity; calls AVisit while
    /// the view is valid. Nothing happens without one.
    void VisitPeerCertificate(const std::function<void(TKoX509&)>& AVisit) const;
    /// The session to offer the next connection to the same server, or nothing when it cannot
    /// be resumed.
    TKoSSLSessionHandle TakeResumableSession() const;

    TKoSSLEventTarget* OwnerHandler() const { return owner_; }
    TKoSSLContext* Context() const { return context_; }
    ossl::SSL* LibrarySession() const { return session_; }
    bool HandshakeDone() const { return handshakeDone_; }

private:
    void CreateLibrarySession(TKoSocketHandle* ASocket, TKoSSLContext* AContext);
    void RunHandshake(bool AConnecting, std::int32_t ATimeout);
    void SetExpectedServer(const std::string& AServerName);
    [[noreturn]] void RaiseHandshakeFailure(bool AConnecting, int AResult, int AClass);
    std::string HandshakeFailureReason(int AResult, int AClass);
    void ReportCipher();
    void CheckPinnedPublicKey(const std::string& AServerName);

    TKoSSLEventTarget* owner_;
    TKoSSLContext* context_ = nullptr;
    ossl::SSL* session_ = nullptr;
    std::unique_ptr<TKoSSLSocketLink> link_;
    TKoSSLSessionListener listener_;  // what the library's callbacks reach of this session
    std::unique_ptr<TKoSSLCipher> cipher_;
    std::string failureReason_;
    bool handshakeDone_ = false;
    bool failed_ = false;
};

}  // namespace ko
