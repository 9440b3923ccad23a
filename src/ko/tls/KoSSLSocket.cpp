#include "ko/tls/KoSSLSocket.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <mutex>

#include "ko/core/KoException.h"
#include "ko/core/KoResourceStrings.h"
#include "ko/core/KoSys.h"
#include "ko/sockets/KoSocketHandle.h"
#include "ko/sockets/KoStack.h"
#include "ko/tls/KoSSLContext.h"
#include "ko/tls/KoSSLOpenSSLHeaders.h"
#include "ko/tls/KoSSLPinnedKey.h"

namespace ko {

namespace {

int ClampedLength(std::size_t ALength) {
    return static_cast<int>(std::min<std::size_t>(ALength, INT_MAX));
}

// The message of an exception as one line, for the second line of a handshake failure.
std::string OneLine(const std::string& AText) {
    std::string line;
    for (char c : AText) {
        if (c == '\n') continue;
        line += c == '\r' ? ' ' : c;
    }
    return line;
}

using TClock = std::chrono::steady_clock;

// What is left of ADeadline in milliseconds, rounded up so that a wait never ends before it: 0
// once it has passed.
std::int32_t MillisecondsLeft(TClock::time_point ADeadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(ADeadline - TClock::now());
    return left.count() > 0 ? static_cast<std::int32_t>(left.count()) : 0;
}

// Waits for the peer's next handshake bytes, up to ADeadline, the end of the whole handshake, when
// ATimeout is positive: a bound on each wait alone would let a peer that sends a byte just inside
// it stretch the handshake without end. 0 (look once) and below (no limit) hold for each wait.
// Raises EKoReadTimeout, at once when nothing is left.
void AwaitHandshakeBytes(TKoSocketHandle* ASocket, std::int32_t ATimeout,
                         TClock::time_point ADeadline) {
    const std::int32_t wait = ATimeout > 0 ? MillisecondsLeft(ADeadline) : ATimeout;
    if ((ATimeout > 0 && wait == 0) || !ASocket->WaitReadable(wait))
        EKoReadTimeout::RaiseNew(RSReadTimeout);
}

}  // namespace

// What the library's I/O calls reach: the socket, and the failure of the socket call that made
// the library's call fail (it must not unwind through the library's frames).
struct TKoSSLSocketLink {
    TKoSocketHandle* Socket;
    std::exception_ptr Failure;
};

namespace {

TKoSSLSocketLink* LinkOf(ossl::BIO* ABio) {
    return static_cast<TKoSSLSocketLink*>(ossl::Api().BIO_get_data(ABio));
}

void ClearRetry(ossl::BIO* ABio) {
    ossl::Api().BIO_clear_flags(ABio, ossl::BioFlagsRead | ossl::BioFlagsWrite |
                                          ossl::BioFlagsIoSpecial | ossl::BioFlagsShouldRetry);
}

// Reads never wait: "nothing yet" goes back to the library as a retry, and the handler waits
// for the socket with its own time-out.
int LinkRead(ossl::BIO* ABio, char* ABuffer, int ALength) {
    ClearRetry(ABio);
    TKoSSLSocketLink* link = LinkOf(ABio);
    if (link == nullptr || ALength <= 0) return 0;
    try {
        const std::int32_t received = link->Socket->ReceiveToMemory(
            reinterpret_cast<std::uint8_t*>(ABuffer), static_cast<std::size_t>(ALength), true);
        if (received < 0)
            ossl::Api().BIO_set_flags(ABio, ossl::BioFlagsRead | ossl::BioFlagsShouldRetry);
        return received;
    } catch (...) {
        link->Failure = std::current_exception();
        return -1;
    }
}

// Sends block as the clear path's do, and never raise SIGPIPE (the stack's send sees to it).
int LinkWrite(ossl::BIO* ABio, const char* AData, int ALength) {
    ClearRetry(ABio);
    TKoSSLSocketLink* link = LinkOf(ABio);
    if (link == nullptr || ALength <= 0) return 0;
    try {
        return link->Socket->SendFromMemory(reinterpret_cast<const std::uint8_t*>(AData),
                                            static_cast<std::size_t>(ALength));
    } catch (...) {
        link->Failure = std::current_exception();
        return -1;
    }
}

long LinkControl(ossl::BIO*, int ACommand, long, void*) {
    return ACommand == ossl::BioControlFlush ? 1 : 0;
}

int LinkCreate(ossl::BIO*) {
    return 1;
}

int LinkDestroy(ossl::BIO*) {
    return 1;
}

// One method for all sessions of a start of the library; a later start (with other files,
// say) gets its own, since the earlier one belonged to the library it was made with.
ossl::BIO_METHOD* MakeSocketLinkMethod() {
    const ossl::TKoOpenSSLEntries& api = ossl::Api();
    ossl::BIO_METHOD* made =
        api.BIO_meth_new(api.BIO_get_new_index() | ossl::BioTypeSourceSink, "Ko socket");
    if (made == nullptr) return made;
    api.BIO_meth_set_write(made, &LinkWrite);
    api.BIO_meth_set_read(made, &LinkRead);
    api.BIO_meth_set_ctrl(made, &LinkControl);
    api.BIO_meth_set_create(made, &LinkCreate);
    api.BIO_meth_set_destroy(made, &LinkDestroy);
    return made;
}

ossl::BIO_METHOD* SocketLinkMethod() {
    static std::mutex lock;
    static ossl::BIO_METHOD* method = nullptr;
    static unsigned madeForStart = 0;
    std::lock_guard<std::mutex> hold(lock);
    if (method == nullptr || madeForStart != ossl::TlsLibraryStarts()) {
        method = MakeSocketLinkMethod();
        madeForStart = ossl::TlsLibraryStarts();
        if (method != nullptr) {
            ossl::BIO_METHOD* made = method;
            ossl::BeforeTlsLibraryStops([made] { ossl::Api().BIO_meth_free(made); });
        }
    }
    return method;
}

}  // namespace

// ---- the cipher view ----

namespace {

const ossl::SSL_CIPHER* CurrentCipher(const TKoSSLSocket* ASession) {
    if (ASession == nullptr || ASession->LibrarySession() == nullptr) return nullptr;
    return ossl::Api().SSL_get_current_cipher(ASession->LibrarySession());
}

std::string TextOf(const char* AText) {
    return AText != nullptr ? AText : "";
}

}  // namespace

std::string TKoSSLCipher::CipherName() const {
    const ossl::SSL_CIPHER* cipher = CurrentCipher(session_);
    return cipher ? TextOf(ossl::Api().SSL_CIPHER_get_name(cipher)) : "";
}

std::string TKoSSLCipher::CipherDescription() const {
    const ossl::SSL_CIPHER* cipher = CurrentCipher(session_);
    if (cipher == nullptr) return {};
    char text[1024] = {};
    ossl::Api().SSL_CIPHER_description(cipher, text, sizeof text);
    return TrimTextRight(text);  // the library ends it with a line break
}

std::int32_t TKoSSLCipher::CipherBits() const {
    const ossl::SSL_CIPHER* cipher = CurrentCipher(session_);
    int bits = 0;
    if (cipher != nullptr) ossl::Api().SSL_CIPHER_get_bits(cipher, &bits);
    return bits;
}

std::string TKoSSLCipher::CipherVersion() const {
    const ossl::SSL_CIPHER* cipher = CurrentCipher(session_);
    return cipher ? TextOf(ossl::Api().SSL_CIPHER_get_version(cipher)) : "";
}

// ---- the session ----

TKoSSLSocket::TKoSSLSocket(TKoSSLEventTarget* AOwner) : owner_(AOwner) {}

TKoSSLSocket::~TKoSSLSocket() {
    // After the library's teardown at exit there is nothing left to free it with.
    if (session_ == nullptr || !ossl::TlsLibraryStarted()) return;
    const ossl::TKoOpenSSLEntries& api = ossl::Api();
    // A session that failed must not be shut down: the library refuses, and nothing after a
    // failure may read as an orderly end.
    if (handshakeDone_ && !failed_) api.SSL_shutdown(session_);
    api.SSL_free(session_);
    api.ERR_clear_error();
}

void TKoSSLSocket::CreateLibrarySession(TKoSocketHandle* ASocket, TKoSSLContext* AContext) {
    const ossl::TKoOpenSSLEntries& api = ossl::Api();
    context_ = AContext;
    listener_ = {owner_, AContext};
    api.ERR_clear_error();
    session_ = api.SSL_new(AContext->LibraryContext());
    if (session_ == nullptr)
        throw EKoOSSLConnectError(RSOSSLConnectError + std::string("\r\n") +
                                  ossl::TakeErrorQueueText());
    if (ossl::AttachSessionObject(session_, &listener_) <= 0)
        EKoOSSLDataBindingError::RaiseNew(RSOSSLDataBindingError);
    link_ = std::make_unique<TKoSSLSocketLink>(TKoSSLSocketLink{ASocket, nullptr});
    ossl::BIO* bio = SocketLinkMethod() ? api.BIO_new(SocketLinkMethod()) : nullptr;
    if (bio == nullptr)
        throw EKoOSSLConnectError(RSOSSLConnectError + std::string("\r\n") +
                                  ossl::TakeErrorQueueText());
    api.BIO_set_data(bio, link_.get());
    api.BIO_set_init(bio, 1);
    api.SSL_set_bio(session_, bio, bio);  // the session owns the link from here
}

void TKoSSLSocket::ConnectSession(TKoSocketHandle* ASocket, TKoSSLContext* AContext,
                                  const std::string& AServerName, std::int32_t ATimeout,
                                  ossl::SSL_SESSION* AResume) {
    CreateLibrarySession(ASocket, AContext);
    SetExpectedServer(AServerName);
    if (AResume != nullptr) ossl::Api().SSL_set_session(session_, AResume);
    RunHandshake(true, ATimeout);
    ReportCipher();
    CheckPinnedPublicKey(AServerName);
}

void TKoSSLSocket::AcceptSession(TKoSocketHandle* ASocket, TKoSSLContext* AContext,
                                 std::int32_t ATimeout) {
    CreateLibrarySession(ASocket, AContext);
    RunHandshake(false, ATimeout);
}

void TKoSSLSocket::SetExpectedServer(const std::string& AServerName) {
    std::string name = AServerName;
    if (name.size() > 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    if (name.empty()) return;
    const ossl::TKoOpenSSLEntries& api = ossl::Api();
    ossl::X509_VERIFY_PARAM* checks = api.SSL_get0_param(session_);
    bool accepted;
    if (TKoStack::IsIPText(name)) {
        // An address is checked against the certificate's addresses and is never sent as a
        // server name, which must be a host name.
        accepted = api.X509_VERIFY_PARAM_set1_ip_asc(checks, name.c_str()) == 1;
    } else {
        api.SSL_ctrl(session_, ossl::ControlSetTlsExtHostName, ossl::TlsExtNameTypeHostName,
                     const_cast<char*>(name.c_str()));
        api.X509_VERIFY_PARAM_set_hostflags(checks, ossl::CheckFlagNoPartialWildcards);
        accepted = api.X509_VERIFY_PARAM_set1_host(checks, name.c_str(), name.size()) == 1;
    }
    if (!accepted)
        throw EKoOSSLConnectError(RSOSSLConnectError + std::string("\r\n") +
                                  ossl::TakeErrorQueueText());
}

void TKoSSLSocket::RunHandshake(bool AConnecting, std::int32_t ATimeout) {
    const ossl::TKoOpenSSLEntries& api = ossl::Api();
    const TClock::time_point deadline = TClock::now() + std::chrono::milliseconds(ATimeout);
    for (;;) {
        link_->Failure = nullptr;
        api.ERR_clear_error();
        const int result = AConnecting ? api.SSL_connect(session_) : api.SSL_accept(session_);
        if (result > 0) break;
        const int errorClass = ClassifyError(result);
        if (errorClass == ossl::ErrorWantRead) {
            AwaitHandshakeBytes(link_->Socket, ATimeout, deadline);
            continue;
        }
        // Sends block, so the library never waits to write; anything else is the failure.
        if (errorClass != ossl::ErrorWantWrite)
            RaiseHandshakeFailure(AConnecting, result, errorClass);
    }
    handshakeDone_ = true;
}

void TKoSSLSocket::RaiseHandshakeFailure(bool AConnecting, int AResult, int AClass) {
    failed_ = true;
    const std::string reason = HandshakeFailureReason(AResult, AClass);
    if (!AConnecting)
        EKoOSSLAcceptError::RaiseNew(RSOSSLAcceptError + std::string("\r\n") + reason);
    const long verdict = ossl::Api().SSL_get_verify_result(session_);
    throw EKoOSSLConnectError(RSOSSLConnectError + std::string("\r\n") + reason,
                              reason.rfind("certificate verify failed", 0) == 0 ? verdict : 0);
}

std::string TKoSSLSocket::HandshakeFailureReason(int AResult, int AClass) {
    const ossl::TKoOpenSSLEntries& api = ossl::Api();
    if (link_->Failure) {
        try {
            std::rethrow_exception(link_->Failure);
        } catch (const std::exception& failure) {
            return OneLine(failure.what());
        }
    }
    const unsigned long first = api.ERR_peek_error();
    const long verdict = api.SSL_get_verify_result(session_);
    if (verdict != ossl::VerifyOk && ossl::ErrorLibraryOf(first) == ossl::ErrorLibSsl &&
        ossl::ErrorReasonOf(first) == ossl::ReasonCertificateVerifyFailed) {
        api.ERR_clear_error();
        return FormatText(RSOSSLCertificateRefused,
                          TextOf(api.X509_verify_cert_error_string(verdict)));
    }
    std::string queued = ossl::TakeErrorQueueText();
    if (!queued.empty()) return queued;
    if (AClass == ossl::ErrorSyscall || AClass == ossl::ErrorZeroReturn || AResult == 0)
        return RSOSSLClosedInHandshake;
    return FormatText(RSOSSLHandshakeFailed, AClass);
}

void TKoSSLSocket::ReportCipher() {
    if (owner_ == nullptr) return;
    TKoSSLCipher* cipher = Cipher();
    owner_->ReportStatusInfo(FormatText(RSOSSLCipherStatus, cipher->CipherName(),
                                        cipher->CipherDescription(), cipher->CipherBits(),
                                        cipher->CipherVersion()));
}

void TKoSSLSocket::CheckPinnedPublicKey(const std::string& AServerName) {
    const std::vector<std::string>& pins = context_->PinnedKeyHashes();
    if (pins.empty()) return;
    std::string hash;
    VisitPeerCertificate(
        [&hash](TKoX509& ACertificate) { hash = PublicKeyHashOf(ACertificate.Certificate()); });
    const bool pinned = !hash.empty() && std::find(pins.begin(), pins.end(), hash) != pins.end();
    if (owner_ != nullptr)
        owner_->ReportStatusInfo(FormatText(
            pinned ? RSOSSLPinnedKeyMatched : RSOSSLPinnedKeyNotMatched, PinTextOf(hash)));
    if (pinned) return;
    // Marked failed, the session is neither shut down nor kept: nothing more goes to a server
    // that may not be the one meant, and no later connection resumes with it.
    failed_ = true;
    EKoOSSLPinnedKeyMismatch::RaiseNew(FormatText(RSOSSLPinnedKeyMismatch, AServerName));
}

int TKoSSLSocket::SecureRead(std::uint8_t* ABuffer, std::size_t ALength) {
    link_->Failure = nullptr;
    ossl::Api().ERR_clear_error();
    return ossl::Api().SSL_read(session_, ABuffer, ClampedLength(ALength));
}

int TKoSSLSocket::SecureWrite(const std::uint8_t* ABuffer, std::size_t ALength) {
    link_->Failure = nullptr;
    ossl::Api().ERR_clear_error();
    return ossl::Api().SSL_write(session_, ABuffer, ClampedLength(ALength));
}

TKoSSLTransferEnd TKoSSLSocket::ClassifyTransfer(int AResult) {
    if (AResult > 0) return steData;
    const int errorClass = ClassifyError(AResult);
    if (errorClass == ossl::ErrorWantRead || errorClass == ossl::ErrorWantWrite) return steWantRead;
    if (errorClass == ossl::ErrorZeroReturn) return steClosed;
    failed_ = true;
    if (link_->Failure) return steFailed;
    const unsigned long first = ossl::Api().ERR_peek_error();
    const bool eofWithoutNotify = (errorClass == ossl::ErrorSyscall && first == 0) ||
                                  (ossl::ErrorLibraryOf(first) == ossl::ErrorLibSsl &&
                                   ossl::ErrorReasonOf(first) == ossl::ReasonUnexpectedEof);
    if (eofWithoutNotify) {
        ossl::Api().ERR_clear_error();
        return steTruncated;
    }
    failureReason_ = ossl::TakeErrorQueueText();
    if (failureReason_.empty()) failureReason_ = FormatText(RSOSSLHandshakeFailed, errorClass);
    return steFailed;
}

void TKoSSLSocket::RaiseFailure() {
    std::rethrow_exception(FailureAsException());
}

std::exception_ptr TKoSSLSocket::FailureAsException() {
    if (link_ && link_->Failure) return link_->Failure;
    return std::make_exception_ptr(
        EKoOpenSSLError(FormatText(RSOSSLTransferFailed, failureReason_)));
}

int TKoSSLSocket::ClassifyError(int AResult) const {
    return ossl::Api().SSL_get_error(session_, AResult);
}

bool TKoSSLSocket::HasPendingData() const {
    return session_ != nullptr && ossl::Api().SSL_has_pending(session_) == 1;
}

TKoSSLCipher* TKoSSLSocket::Cipher() {
    if (session_ == nullptr) return nullptr;
    if (!cipher_) cipher_ = std::make_unique<TKoSSLCipher>(this);
    return cipher_.get();
}

std::string TKoSSLSocket::ProtocolVersion() const {
    return session_ ? TextOf(ossl::Api().SSL_get_version(session_)) : "";
}

bool TKoSSLSocket::SessionReused() const {
    return session_ != nullptr && ossl::Api().SSL_session_reused(session_) == 1;
}

long TKoSSLSocket::VerifyResult() const {
    return session_ ? ossl::Api().SSL_get_verify_result(session_) : ossl::VerifyOk;
}

void TKoSSLSocket::VisitPeerCertificate(const std::function<void(TKoX509&)>& AVisit) const {
    if (session_ == nullptr) return;
    const ossl::TKoOpenSSLEntries& api = ossl::Api();
    std::unique_ptr<ossl::X509, void (*)(ossl::X509*)> certificate(
        api.SSL_get1_peer_certificate(session_), api.X509_free);
    if (!certificate) return;
    TKoX509 view(certificate.get(), static_cast<int>(VerifyResult()), 0);
    AVisit(view);
}

void TKoSSLSessionFree::operator()(ossl::SSL_SESSION* ASession) const {
    // After the library's teardown at exit there is nothing left to free it with.
    if (ASession != nullptr && ossl::TlsLibraryStarted()) ossl::Api().SSL_SESSION_free(ASession);
}

TKoSSLSessionHandle TKoSSLSocket::TakeResumableSession() const {
    if (session_ == nullptr || !handshakeDone_ || failed_) return nullptr;
    const ossl::TKoOpenSSLEntries& api = ossl::Api();
    TKoSSLSessionHandle kept(api.SSL_get1_session(session_));
    if (kept && api.SSL_SESSION_is_resumable(kept.get()) == 1) return kept;
    return nullptr;
}

}  // namespace ko
