// The TLS I/O handler over OpenSSL: a TCP handler whose transport steps, receive and send, pass
// through a TLS session once the socket is connected, unless ClearText says otherwise. It owns the
// TLS settings, the context built from them for each connection and the session of the current
// connection, keeps sessions for resumption, and turns the library's callbacks into events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "ko/tls/KoSSL.h"
#include "ko/tls/KoSSLContext.h"
#include "ko/tls/KoSSLOptions.h"
#include "ko/tls/KoSSLSessionCache.h"
#include "ko/tls/KoSSLSocket.h"
#include "ko/tls/KoSSLTrustStore.h"

namespace ko {

class TKoSSLIOHandlerSocketOpenSSL;

/// Fired after the socket connected and before TLS starts.
using TKoBeforeConnectEvent = std::function<void(TKoSSLIOHandlerSocketOpenSSL* AHandler)>;

/// The HTTPS handler. A new handler expects TLS (ClearText false), checks the server's
/// certificate chain against the system's roots and RootCertFile, and the certificate's name
/// against the host of TargetUri (else Host).
class TKoSSLIOHandlerSocketOpenSSL : public TKoSSLIOHandlerSocketBase, public TKoSSLEventTarget {
public:
    explicit TKoSSLIOHandlerSocketOpenSSL(TComponent* AOwner);
    /// Frees the session and, unless ServerSide, the context and the options.
    ~TKoSSLIOHandlerSocketOpenSSL() override;

    /// The settings the next connection's context is built from.
    TKoSSLOptions* SSLOptions() const { return sslOptions_.get(); }
    /// Whether this handler plays the accepting role (set by a server-side component).
    bool ServerSide() const { return serverSide_; }
    void SetServerSide(bool AValue) { serverSide_ = AValue; }
    /// The roots this handler's connections trust, loaded once and shared with other handlers
    /// (borrowed, outliving the handler; a session's connections share one); nullptr, the
    /// default, for the handler's own.
    void SetTrustStore(TKoSSLTrustStore* AShared) { sharedTrustStore_ = AShared; }
    /// The context of the current connection, nullptr before StartTls and after a close.
    TKoSSLContext* SSLContext() const { return context_.get(); }
    /// The session of the current connection, nullptr until TLS runs on it.
    TKoSSLSocket* SSLSocket() const { return session_.get(); }
    /// Whether a new connection offers the session of the last one to the same server (on by
    /// default).
    bool ResumeSessions() const { return resumeSessions_; }
    void SetResumeSessions(bool AValue);

    const TCallbackEvent& OnStatusInfo() const { return onStatusInfo_; }
    void SetOnStatusInfo(TCallbackEvent AHandler) { onStatusInfo_ = std::move(AHandler); }
    const TPasswordEvent& OnGetPassword() const { return onGetPassword_; }
    void SetOnGetPassword(TPasswordEvent AHandler) { onGetPassword_ = std::move(AHandler); }
    /// Decides on each certificate of the server's chain; without it the library's verdict
    /// stands. A handler that accepts what the library refused turns the check off.
    const TVerifyPeerEvent& OnVerifyPeer() const { return onVerifyPeer_; }
    void SetOnVerifyPeer(TVerifyPeerEvent AHandler) { onVerifyPeer_ = std::move(AHandler); }
    /// Fired right before each handshake of a client, once the socket is open and the context
    /// is ready, also one in a proxy's tunnel; what it raises fails the handshake. A caller that
    /// bounds a whole exchange sets the time-outs there to what is left of its time.
    const std::function<void()>& OnBeforeHandshake() const { return onBeforeHandshake_; }
    void SetOnBeforeHandshake(std::function<void()> AHandler) {
        onBeforeHandshake_ = std::move(AHandler);
    }
    const TKoBeforeConnectEvent& BeforeConnectHook() const { return beforeConnect_; }
    void SetBeforeConnectHook(TKoBeforeConnectEvent AHandler) {
        beforeConnect_ = std::move(AHandler);
    }

    // --- The TLS base's operations. ---

    /// Setting false on an open connection is UpgradeToTls; setting true bypasses the session.
    void SetClearText(bool AValue) override;
    /// An unconnected handler with equal SSLOptions and the same events.
    std::unique_ptr<TKoSSLIOHandlerSocketBase> MakeCopy() const override;
    /// Outside clear text: builds the context when there is none (raising
    /// EKoOSSLCouldNotLoadSSLLibrary or the settings' own errors) and, when connected, runs the
    /// handshake. A server whose key matches none of the PinnedPublicKey pins is disconnected
    /// at once and raises EKoOSSLPinnedKeyMismatch. In clear text it does nothing.
    void StartTls() override;
    /// Builds the context when there is none (raising as StartTls does) and, unless the
    /// connection already carries TLS, runs the handshake, refusing clear bytes that wait
    /// unread (EKoOSSLDataBeforeHandshake, the handler closed).
    void UpgradeToTls() override;

    // --- The socket handler's operations, passing through TLS. ---

    /// The socket part, then BeforeConnectHook, then StartTls.
    void EstablishConnection() override;
    /// The inherited accept, then StartTls; the handler is closed when either fails.
    void CompleteAccept() override;
    /// Frees the session (sending close_notify after a good handshake, keeping it for
    /// resumption) and, unless ServerSide, the context; then closes the socket.
    void CloseHandler() override;
    /// The TCP handler's, reading through the session; outside clear text an open connection
    /// without a finished handshake raises EKoException "Not Connected". A close without
    /// close_notify raises EKoOSSLConnectionTruncated where a clean close would raise
    /// EKoConnClosedGracefully.
    int FillInputBuffer(bool ARaiseExceptionIfDisconnected, int ATimeout,
                        bool ARaiseExceptionOnTimeout) override;
    void DetectDisconnect(bool ARaiseExceptionIfDisconnected, bool AIgnoreBuffer) override;
    /// Raises what ended the connection when that was no orderly end: a close without
    /// close_notify (EKoOSSLConnectionTruncated) or a failure met while bytes were buffered.
    void CheckOrderlyEnd() override;
    /// The TCP handler's, sending through the session; outside clear text it raises
    /// EKoException "Not Connected" unless the handshake is done.
    void TransmitBytes(TBytes& VBytes) override;

    // --- Operations this class adds. ---

    virtual void FireBeforeConnect();
    void ReportStatusInfo(const std::string& AMsg) override;
    void AskPassword(std::string& VPassword) override;
    bool CheckPeer(TKoX509* ACertificate, bool AOk) override;
    bool WantsStatusInfo() const override { return static_cast<bool>(onStatusInfo_); }
    bool WantsPeerCheck() const override { return static_cast<bool>(onVerifyPeer_); }
    /// The session's SecureRead and SecureWrite: the library's result (above 0 the bytes moved;
    /// otherwise the session's ClassifyTransfer tells what happened).
    virtual int ReceiveEncrypted(std::uint8_t* ABuffer, std::size_t ALength);
    virtual int SendEncrypted(const std::uint8_t* ABuffer, std::size_t ALength);
    /// Runs the handshake on the open socket when there is no session yet.
    virtual void OpenSecureConnection();

    /// The name the server's certificate must carry: the host of TargetUri, else Host.
    std::string ExpectedServerName() const;

protected:
    void SetUpComponent();

    // --- The transport steps: the socket's in clear text, the session's otherwise. ---

    /// Decrypts what the session can hand on without waiting, up to ALength: the count, -1
    /// while it holds no whole record, 0 at the end of the input (which stays the answer).
    /// A close without close_notify, or a failure behind buffered bytes, is kept for
    /// DetectDisconnect; a failure with nothing buffered closes the handler and raises.
    std::int32_t ReceiveFromTransport(std::uint8_t* ABuffer, std::size_t ALength,
                                      bool AWithoutWaiting) override;
    /// Encrypts and sends all ALength bytes; a failure closes the handler and raises.
    std::int32_t SendToTransport(const std::uint8_t* AData, std::size_t ALength) override;
    /// Decrypted bytes, or whole records, held by the session.
    bool TransportHoldsInput() const override;

private:
    void PrepareContext();
    void RefuseClearBytesBeforeHandshake();
    bool ThroughTls() const;
    std::int32_t HandshakeTimeout() const;
    std::string SessionKey() const;
    void KeepSessionForResumption();
    std::size_t DecryptInto(std::uint8_t* ABuffer, std::size_t ALength);
    std::int32_t EndOfInput(TKoSSLTransferEnd AEnd);
    [[noreturn]] void FailTransfer(TKoSSLTransferEnd AEnd);

    std::unique_ptr<TKoSSLOptions> sslOptions_;
    std::unique_ptr<TKoSSLContext> context_;
    std::unique_ptr<TKoSSLSocket> session_;
    TKoSSLSessionCache sessions_;
    TKoSSLTrustStore trustStore_;  // the trusted roots, loaded once for every connection
    TKoSSLTrustStore* sharedTrustStore_ = nullptr;
    std::string sessionKey_;  // "host:port" of the current connection's server
    TCallbackEvent onStatusInfo_;
    TPasswordEvent onGetPassword_;
    TVerifyPeerEvent onVerifyPeer_;
    TKoBeforeConnectEvent beforeConnect_;
    std::function<void()> onBeforeHandshake_;
    bool serverSide_;  // SetUpComponent sets the default
    bool resumeSessions_ = true;
    std::exception_ptr endFailure_;  // what cut the connection's input short, raised once read
    bool mustWait_ = false;          // the session asked for more from the socket
    TKoSSLTransferEnd inputEnd_ = steData;  // the end the session met, once met
};

/// Host and port of an absolute URI ("https://[::1]:8443/a" gives "::1" and "8443"); empty
/// texts for what the URI lacks.
void SplitUriTarget(const std::string& AUri, std::string& VHost, std::string& VPort);

}  // namespace ko
