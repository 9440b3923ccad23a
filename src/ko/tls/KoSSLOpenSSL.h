// The TLS I/O handler over OpenSSL: a TCP handler whose reads and writes pass through a TLS
// session once the socket is connected, unless ClearText says otherwise. It owns the TLS
// settings, the context built from them for each connection and the session of the current
// connection, keeps sessions for resumption, and turns the library's callbacks into events.
#pragma once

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
    const TKoBeforeConnectEvent& BeforeConnectHook() const { return beforeConnect_; }
    void SetBeforeConnectHook(TKoBeforeConnectEvent AHandler) {
        beforeConnect_ = std::move(AHandler);
    }

    // --- The TLS base's operations. ---

    /// Setting false on an open connection builds the context when there is none (raising as
    /// StartTls does) and runs the handshake there; setting true bypasses the session.
    void SetClearText(bool AValue) override;
    /// An unconnected handler with equal SSLOptions and the same three events.
    std::unique_ptr<TKoSSLIOHandlerSocketBase> MakeCopy() const override;
    /// Outside clear text: builds the context when there is none (raising
    /// EKoOSSLCouldNotLoadSSLLibrary or the settings' own errors) and, when connected, runs the
    /// handshake. In clear text it does nothing.
    void StartTls() override;

    // --- The socket handler's operations, passing through TLS. ---

    /// The socket part, then BeforeConnectHook, then StartTls.
    void EstablishConnection() override;
    /// The inherited accept, then StartTls; the handler is closed when either fails.
    void CompleteAccept() override;
    /// Frees the session (sending close_notify after a good handshake, keeping it for
    /// resumption) and, unless ServerSide, the context; then closes the socket.
    void CloseHandler() override;
    /// As the TCP handler's, reading through the session: decrypted bytes land straight in
    /// PendingInput. A close without close_notify raises EKoOSSLConnectionTruncated where a
    /// clean close would raise EKoConnClosedGracefully.
    int FillInputBuffer(bool ARaiseExceptionIfDisconnected, int ATimeout,
                        bool ARaiseExceptionOnTimeout) override;
    void DetectDisconnect(bool ARaiseExceptionIfDisconnected, bool AIgnoreBuffer) override;
    /// Raises what ended the connection when that was no orderly end: a close without
    /// close_notify (EKoOSSLConnectionTruncated) or a failure met while bytes were buffered.
    void CheckOrderlyEnd() override;
    /// Bytes waiting inside the session count as readable.
    bool WaitForData(int ATimeout) override;
    /// Encrypts and sends all of VBytes (after the intercept), counting wmWrite work.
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

private:
    void PrepareContext();
    void RefuseClearBytesBeforeHandshake();
    bool ThroughTls() const;
    std::int32_t HandshakeTimeout() const;
    std::string SessionKey() const;
    void KeepSessionForResumption();
    TKoSSLTransferEnd ReceiveDecrypted(std::int32_t& VCount);
    std::size_t DecryptInto(std::uint8_t* ABuffer, std::size_t ALength, TKoSSLTransferEnd& VEnd);
    int EndOfInput(TKoSSLTransferEnd AEnd, bool ARaiseExceptionIfDisconnected);
    [[noreturn]] void FailTransfer(TKoSSLTransferEnd AEnd);

    std::unique_ptr<TKoSSLOptions> sslOptions_;
    std::unique_ptr<TKoSSLContext> context_;
    std::unique_ptr<TKoSSLSocket> session_;
    TKoSSLSessionCache sessions_;
    TKoSSLTrustStore trustStore_;  // the trusted roots, loaded once for every connection
    std::string sessionKey_;       // "host:port" of the current connection's server
    TCallbackEvent onStatusInfo_;
    TPasswordEvent onGetPassword_;
    TVerifyPeerEvent onVerifyPeer_;
    TKoBeforeConnectEvent beforeConnect_;
    TBytes receiveScratch_;  // what an intercept sees of each receive, kept between receives
    bool serverSide_;        // SetUpComponent sets the default
    bool resumeSessions_ = true;
    std::exception_ptr endFailure_;  // what cut the connection's input short, raised once read
    bool mustWait_ = false;          // the session asked for more from the socket
    TKoSSLTransferEnd deferredEnd_ = steData;  // an end met after bytes were taken
};

/// Host and port of an absolute URI ("https://[::1]:8443/a" gives "::1" and "8443"); empty
/// texts for what the URI lacks.
void SplitUriTarget(const std::string& AUri, std::string& VHost, std::string& VPort);

}  // namespace ko
