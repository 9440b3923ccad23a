#include "ko/tls/KoSSLOpenSSL.h"

#include <algorithm>

#include "ko/core/KoException.h"
#include "ko/core/KoResourceStrings.h"
#include "ko/core/KoSys.h"
#include "ko/platform/ScopeGuard.h"
#include "ko/sockets/KoHostAndPort.h"
#include "ko/sockets/KoSocketList.h"
#include "ko/tls/KoSSLPinnedKey.h"

namespace ko {

namespace {

[[maybe_unused]] const bool registeredProvider = RegisterTlsProvider(
    "OpenSSL", "The OpenSSL Project", "Licensed under the Apache License 2.0", TKoSSLHandlerClass(),
    TKoSSLHandlerClass::Of<TKoSSLIOHandlerSocketOpenSSL>(), "https://www.openssl.org/",
    "TLS through the system's OpenSSL, loaded at run time");

}  // namespace

void SplitUriTarget(const std::string& AUri, std::string& VHost, std::string& VPort) {
    const std::size_t scheme = AUri.find("://");
    const std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    std::string authority = AUri.substr(start, AUri.find_first_of("/?#", start) - start);
    authority =
        authority.substr(authority.rfind('@') == std::string::npos ? 0 : authority.rfind('@') + 1);
    const TKoHostAndPort parts = SplitHostAndPort(authority);
    VHost = parts.Host;
    VPort = parts.Port;
}

TKoSSLIOHandlerSocketOpenSSL::TKoSSLIOHandlerSocketOpenSSL(TComponent* AOwner)
    : TKoSSLIOHandlerSocketBase(AOwner) {
    SetUpComponent();
}

TKoSSLIOHandlerSocketOpenSSL::~TKoSSLIOHandlerSocketOpenSSL() {
    session_.reset();
    // A server-side component shares its context and options with its handlers and frees them
    // itself.
    if (serverSide_) {
        (void)context_.release();
        (void)sslOptions_.release();
    }
}

void TKoSSLIOHandlerSocketOpenSSL::SetUpComponent() {
    serverSide_ = false;
    sslOptions_ = std::make_unique<TKoSSLOptions>();
}

void TKoSSLIOHandlerSocketOpenSSL::SetResumeSessions(bool AValue) {
    resumeSessions_ = AValue;
    if (!AValue) sessions_.Clear();
}

// --- The TLS base's operations. ---

void TKoSSLIOHandlerSocketOpenSSL::SetClearText(bool AValue) {
    if (AValue == ClearText()) return;
    if (!AValue && HasOpenSocket()) return UpgradeToTls();
    StoreClearText(AValue);
}

void TKoSSLIOHandlerSocketOpenSSL::UpgradeToTls() {
    if (!HasOpenSocket()) EKoException::RaiseNew(RSNotConnected);
    if (ThroughTls()) return;
    PrepareContext();
    OpenSecureConnection();
}

std::unique_ptr<TKoSSLIOHandlerSocketBase> TKoSSLIOHandlerSocketOpenSSL::MakeCopy() const {
    auto copy = std::make_unique<TKoSSLIOHandlerSocketOpenSSL>(nullptr);
    copy->SSLOptions()->Assign(sslOptions_.get());
    copy->SetOnStatusInfo(onStatusInfo_);
    copy->SetOnGetPassword(onGetPassword_);
    copy->SetOnVerifyPeer(onVerifyPeer_);
    copy->SetOnBeforeHandshake(onBeforeHandshake_);
    return copy;
}

void TKoSSLIOHandlerSocketOpenSSL::StartTls() {
    // A clear connection needs no context: building one would load the trusted roots for
    // nothing, and fail a plain fetch for a TLS setting it never uses. It is made when TLS
    // starts on the connection.
    if (ClearText()) return;
    PrepareContext();
    if (HasOpenSocket()) OpenSecureConnection();
}

void TKoSSLIOHandlerSocketOpenSSL::PrepareContext() {
    if (context_) return;
    auto context = std::make_unique<TKoSSLContext>();
    context->FillFrom(*sslOptions_, this);
    // The library reads ahead as much as one receive takes, but no more than a bound: its
    // buffer lives as long as the connection.
    constexpr int MaxReadAhead = 1024 * 1024;
    context->SetReadAheadSize(
        static_cast<std::size_t>(std::clamp(RecvBufferSize(), 0, MaxReadAhead)));
    context->SetTrustStore(sharedTrustStore_ != nullptr ? sharedTrustStore_ : &trustStore_);
    context->BuildContext(serverSide_ ? ctxServer : ctxClient);
    context_ = std::move(context);
}

void TKoSSLIOHandlerSocketOpenSSL::OpenSecureConnection() {
    EKoOSSLCouldNotLoadSSLLibrary::RaiseIfUnset(context_.get(), RSOSSLCouldNotLoadSSLLibrary);
    if (serverSide_) {
        if (!session_) session_ = std::make_unique<TKoSSLSocket>(nullptr);
        session_->AcceptSession(SocketHandle(), context_.get(), HandshakeTimeout());
    } else if (!session_) {
        if (onBeforeHandshake_) onBeforeHandshake_();
        RefuseClearBytesBeforeHandshake();
        session_ = std::make_unique<TKoSSLSocket>(this);
        // The server of this connection: by its close TargetUri may name the next one.
        sessionKey_ = SessionKey();
        // Taken out of the cache: a session that fails to resume is not offered again.
        TKoSSLSessionHandle offered;
        if (resumeSessions_)
            offered = sessions_.Take(sessionKey_, context_->Settings(), WantsPeerCheck());
        try {
            session_->ConnectSession(SocketHandle(), context_.get(), ExpectedServerName(),
                                     HandshakeTimeout(), offered.get());
        } catch (const EKoOSSLPinnedKeyMismatch&) {
            // Whoever answered may not be the server meant: not one byte more goes to it.
            CloseHandler();
            throw;
        }
    }
    StoreClearText(false);
}

void TKoSSLIOHandlerSocketOpenSSL::RefuseClearBytesBeforeHandshake() {
    // The handshake reads the socket, not what was read ahead of it: bytes a proxy sent behind
    // its answer would wait here and be served after the handshake as if the server had sent
    // them through TLS.
    if (HasNoInput()) return;
    const std::int64_t count = PendingInput()->ByteCount();
    TakeInputText();
    CloseHandler();
    throw EKoOSSLDataBeforeHandshake(
        RSOSSLConnectError + std::string("\r\n") +
        FormatText(RSOSSLDataBeforeHandshake, static_cast<int>(count)));
}

std::string TKoSSLIOHandlerSocketOpenSSL::ExpectedServerName() const {
    if (TargetUri().empty()) return Host();
    std::string host, port;
    SplitUriTarget(TargetUri(), host, port);
    return host.empty() ? Host() : host;
}

std::string TKoSSLIOHandlerSocketOpenSSL::SessionKey() const {
    std::string host, port;
    SplitUriTarget(TargetUri(), host, port);
    if (host.empty()) host = Host();
    if (port.empty()) port = std::to_string(Port());
    return host + ":" + port;
}

std::int32_t TKoSSLIOHandlerSocketOpenSSL::HandshakeTimeout() const {
    return FillTimeout(-1);
}

// --- Connecting and closing. ---

void TKoSSLIOHandlerSocketOpenSSL::EstablishConnection() {
    endFailure_ = nullptr;
    mustWait_ = false;
    inputEnd_ = steData;
    {
        // A transparent proxy opens its tunnel in clear; TLS starts at its far end.
        const TScopeExit restoreClearText(
            [this, wasClear = ClearText()] { StoreClearText(wasClear); });
        StoreClearText(true);
        TKoSSLIOHandlerSocketBase::EstablishConnection();
    }
    FireBeforeConnect();
    StartTls();
}

void TKoSSLIOHandlerSocketOpenSSL::CompleteAccept() {
    // The handler closes whichever step fails; the failure goes on to the caller.
    const TScopeFail closeOnFailure([this] { CloseHandler(); });
    TKoSSLIOHandlerSocketBase::CompleteAccept();
    StartTls();
}

void TKoSSLIOHandlerSocketOpenSSL::CloseHandler() {
    KeepSessionForResumption();
    session_.reset();
    if (!serverSide_) context_.reset();
    TKoSSLIOHandlerSocketBase::CloseHandler();
}

void TKoSSLIOHandlerSocketOpenSSL::KeepSessionForResumption() {
    if (!resumeSessions_ || serverSide_ || !session_ || !context_) return;
    TKoSSLSessionHandle kept = session_->TakeResumableSession();
    if (kept) sessions_.Keep(sessionKey_, context_->Settings(), WantsPeerCheck(), std::move(kept));
}

// --- Reading. ---

bool TKoSSLIOHandlerSocketOpenSSL::ThroughTls() const {
    return !ClearText() && session_ && session_->HandshakeDone();
}

bool TKoSSLIOHandlerSocketOpenSSL::TransportHoldsInput() const {
    // Once the session asked for more from the socket, what it holds is no whole record. An end
    // the session met behind the last bytes it handed on is input too: a peer that sent
    // close_notify may wait for ours before it closes, so the socket would never turn readable.
    if (!ThroughTls()) return false;
    return inputEnd_ != steData || (!mustWait_ && session_->HasPendingData());
}

int TKoSSLIOHandlerSocketOpenSSL::FillInputBuffer(bool ARaiseExceptionIfDisconnected, int ATimeout,
                                                  bool ARaiseExceptionOnTimeout) {
    // Clear bytes must never pass for what the session would have decrypted.
    if (!ClearText() && HasOpenSocket() && !ThroughTls()) EKoException::RaiseNew(RSNotConnected);
    return TKoSSLIOHandlerSocketBase::FillInputBuffer(ARaiseExceptionIfDisconnected, ATimeout,
                                                      ARaiseExceptionOnTimeout);
}

std::int32_t TKoSSLIOHandlerSocketOpenSSL::ReceiveFromTransport(std::uint8_t* ABuffer,
                                                                std::size_t ALength,
                                                                bool AWithoutWaiting) {
    if (ClearText())
        return TKoSSLIOHandlerSocketBase::ReceiveFromTransport(ABuffer, ALength, AWithoutWaiting);
    // The session never waits for the socket (the fill has waited already), so
    // AWithoutWaiting changes nothing here.
    const std::size_t taken = inputEnd_ == steData ? DecryptInto(ABuffer, ALength) : 0;
    mustWait_ = taken == 0 && inputEnd_ == steData;
    if (taken > 0) return static_cast<std::int32_t>(taken);
    if (mustWait_) return -1;  // no whole record yet
    return EndOfInput(inputEnd_);
}

std::size_t TKoSSLIOHandlerSocketOpenSSL::DecryptInto(std::uint8_t* ABuffer, std::size_t ALength) {
    // One record per library read: take what the session holds, up to one receive's size, so
    // a read that brought many records is handed on at once.
    std::size_t taken = 0;
    do {
        const int result = ReceiveEncrypted(ABuffer + taken, ALength - taken);
        const TKoSSLTransferEnd end = session_->ClassifyTransfer(result);
        if (end != steData) {
            // Bytes taken before an end go first. The end stays, so whichever receive comes
            // next meets it, even one that a fill ends without looking at.
            if (end != steWantRead) inputEnd_ = end;
            break;
        }
        taken += static_cast<std::size_t>(result);
    } while (taken < ALength && session_->HasPendingData());
    return taken;
}

std::int32_t TKoSSLIOHandlerSocketOpenSSL::EndOfInput(TKoSSLTransferEnd AEnd) {
    if (AEnd == steFailed && HasNoInput()) FailTransfer(AEnd);
    // What is buffered stays readable; the end that cut it is raised once it has been read,
    // so it can never pass for the connection's orderly end.
    if (AEnd == steFailed) endFailure_ = session_->FailureAsException();
    if (AEnd == steTruncated)
        endFailure_ =
            std::make_exception_ptr(EKoOSSLConnectionTruncated(RSOSSLConnectionTruncated));
    return 0;  // the fill takes it for the peer's close
}

void TKoSSLIOHandlerSocketOpenSSL::FailTransfer(TKoSSLTransferEnd AEnd) {
    // The session outlives the close, so its failure can still be raised.
    std::unique_ptr<TKoSSLSocket> failed = std::move(session_);
    CloseHandler();
    if (AEnd == steFailed) failed->RaiseFailure();
    RaisePeerClosed();
}

void TKoSSLIOHandlerSocketOpenSSL::DetectDisconnect(bool ARaiseExceptionIfDisconnected,
                                                    bool AIgnoreBuffer) {
    const bool drained = PendingInput() && (PendingInput()->ByteCount() == 0 || AIgnoreBuffer);
    if (endFailure_ && ARaiseExceptionIfDisconnected && drained) {
        if (HasOpenSocket()) {
            CloseHandler();
            ReportStatus(hsDisconnected);
        }
        std::rethrow_exception(endFailure_);
    }
    TKoSSLIOHandlerSocketBase::DetectDisconnect(ARaiseExceptionIfDisconnected, AIgnoreBuffer);
}

void TKoSSLIOHandlerSocketOpenSSL::CheckOrderlyEnd() {
    if (endFailure_) std::rethrow_exception(endFailure_);
}

// --- Writing. ---

void TKoSSLIOHandlerSocketOpenSSL::TransmitBytes(TBytes& VBytes) {
    // Without a finished handshake nothing may go out: it would go in clear.
    if (!ClearText() && (!HasOpenSocket() || !ThroughTls())) EKoException::RaiseNew(RSNotConnected);
    TKoSSLIOHandlerSocketBase::TransmitBytes(VBytes);
}

std::int32_t TKoSSLIOHandlerSocketOpenSSL::SendToTransport(const std::uint8_t* AData,
                                                           std::size_t ALength) {
    if (ClearText()) return TKoSSLIOHandlerSocketBase::SendToTransport(AData, ALength);
    const int sent = SendEncrypted(AData, ALength);
    const TKoSSLTransferEnd end = session_->ClassifyTransfer(sent);
    if (end != steData) {
        MarkPeerClosed();
        // Sends block, so a session that still wants to read is not to be retried: it failed.
        FailTransfer(end == steWantRead ? steFailed : end);
    }
    return sent;
}

int TKoSSLIOHandlerSocketOpenSSL::ReceiveEncrypted(std::uint8_t* ABuffer, std::size_t ALength) {
    return session_->SecureRead(ABuffer, ALength);
}

int TKoSSLIOHandlerSocketOpenSSL::SendEncrypted(const std::uint8_t* ABuffer, std::size_t ALength) {
    return session_->SecureWrite(ABuffer, ALength);
}

// --- Events. ---

void TKoSSLIOHandlerSocketOpenSSL::FireBeforeConnect() {
    if (beforeConnect_) beforeConnect_(this);
}

void TKoSSLIOHandlerSocketOpenSSL::ReportStatusInfo(const std::string& AMsg) {
    if (onStatusInfo_) onStatusInfo_(AMsg);
}

void TKoSSLIOHandlerSocketOpenSSL::AskPassword(std::string& VPassword) {
    if (onGetPassword_) onGetPassword_(VPassword);
}

bool TKoSSLIOHandlerSocketOpenSSL::CheckPeer(TKoX509* ACertificate, bool AOk) {
    // Without the event the library's verdict stands: a handler that dropped its event must
    // not turn the check off.
    return onVerifyPeer_ ? onVerifyPeer_(ACertificate, AOk) : AOk;
}

}  // namespace ko
