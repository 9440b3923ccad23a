#include "ko/tls/KoSSLContext.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "ko/core/KoException.h"
#include "ko/core/KoResourceStrings.h"
#include "ko/core/KoSys.h"
#include "ko/tls/KoSSLOpenSSLHeaders.h"
#include "ko/tls/KoSSLPinnedKey.h"
#include "ko/tls/KoSSLTrustStore.h"

namespace ko {

namespace {

int VerifyFlagsOf(TKoSSLVerifyModeSet AFlags) {
    int bits = 0;
    if (AFlags.Contains(sslvrfPeer)) bits |= ossl::VerifyPeer;
    if (AFlags.Contains(sslvrfFailIfNoPeerCert)) bits |= ossl::VerifyFailIfNoPeerCert;
    if (AFlags.Contains(sslvrfClientOnce)) bits |= ossl::VerifyClientOnce;
    return bits;
}

const TKoSSLSessionListener* ListenerOf(const ossl::SSL* ASession) {
    return static_cast<const TKoSSLSessionListener*>(ossl::SessionObjectOf(ASession));
}

std::string TextOf(const char* AText) {
    return AText != nullptr ? AText : "";
}

// The library's number of a version bound: 0 for its own bound, -1 for a value that is none.
int ProtocolNumberOf(TKoTLSVersion AVersion) {
    switch (AVersion) {
        case tlsvDefault:
            return 0;
        case tlsvTLSv1_2:
            return ossl::Tls12Version;
        case tlsvTLSv1_3:
            return ossl::Tls13Version;
    }
    return -1;
}

std::string ProtocolName(int ANumber) {
    return ANumber == ossl::Tls13Version ? "TLSv1.3" : "TLSv1.2";
}

[[noreturn]] void RaiseVersionError(const std::string& AReason) {
    EKoOSSLSettingVersionError::RaiseNew(FormatText(RSOSSLSettingVersionError, AReason));
}

}  // namespace

TKoSSLContext::TKoSSLContext() {
    if (!ossl::TlsLibraryStarted() && !ossl::StartTlsLibrary())
        EKoOSSLCouldNotLoadSSLLibrary::RaiseNew(RSOSSLCouldNotLoadSSLLibrary);
}

TKoSSLContext::~TKoSSLContext() {
    ReleaseContext();
}

void TKoSSLContext::FillFrom(const TKoSSLOptions& AOptions, TKoSSLEventTarget* AOwner) {
    settings_.Assign(&AOptions);
    owner_ = AOwner;
    wantsStatusInfo_ = AOwner != nullptr && AOwner->WantsStatusInfo();
    wantsPeerCheck_ = AOwner != nullptr && AOwner->WantsPeerCheck();
}

void TKoSSLContext::BuildContext(TKoSSLContextRole ARole) {
    ReleaseContext();
    if (settings_.Mode() == sslmUnassigned)
        settings_.SetMode(ARole == ctxServer ? sslmServer : sslmClient);
    const ossl::TKoOpenSSLEntries& api = ossl::Api();
    api.ERR_clear_error();
    context_ = api.SSL_CTX_new(ChooseMethod());
    EKoOSSLCreatingContextError::RaiseIfUnset(context_, RSOSSLCreatingContextError);
    api.SSL_CTX_set_default_passwd_cb(context_, &PasswordCallback);
    api.SSL_CTX_set_default_passwd_cb_userdata(context_, this);
    LoadTrust();
    LoadOwnCertificate();
    if (wantsStatusInfo_) api.SSL_CTX_set_info_callback(context_, &SessionStatusCallback);
    ApplyVersionRange();
    ApplyCiphers();
    // Only a client checks its peer's key against pins.
    pinnedKeyHashes_ = ARole == ctxClient ? ReadPinnedKeyHashes(settings_.PinnedPublicKey())
                                          : std::vector<std::string>{};
    ApplyVerification(ARole);
    if (ARole == ctxServer) {
        unsigned char id[sizeof sessionContextId_];
        std::memcpy(id, &sessionContextId_, sizeof id);
        api.SSL_CTX_set_session_id_context(context_, id, sizeof id);
    }
    // Only a server names the CAs it accepts client certificates from; a client would read the
    // file again on every connection for nothing.
    if (ARole == ctxServer && !settings_.RootCertFile().empty())
        api.SSL_CTX_set_client_CA_list(
            context_, api.SSL_load_client_CA_file(settings_.RootCertFile().c_str()));
    ApplyReadAhead();
    api.ERR_clear_error();
}

void TKoSSLContext::LoadTrust() {
    // Without a handler's store the roots are loaded for this context alone, the same way.
    TKoSSLTrustStore own;
    TKoSSLTrustStore& store = trustStore_ != nullptr ? *trustStore_ : own;
    store.InstallInto(context_, settings_.RootCertFile(), settings_.VerifyDirs(),
                      settings_.UseSystemBundle());
}

void TKoSSLContext::LoadOwnCertificate() {
    const ossl::TKoOpenSSLEntries& api = ossl::Api();
    if (!settings_.CertFile().empty() &&
        api.SSL_CTX_use_certificate_chain_file(context_, settings_.CertFile().c_str()) <= 0)
        EKoOSSLLoadingCertError::RaiseNew(RSOSSLLoadingCertError);
    if (settings_.KeyFile().empty()) return;
    if (api.SSL_CTX_use_PrivateKey_file(context_, settings_.KeyFile().c_str(), ossl::FileTypePem) <=
            0 ||
        api.SSL_CTX_check_private_key(context_) <= 0)
        EKoOSSLLoadingKeyError::RaiseNew(RSOSSLLoadingKeyError);
}

void TKoSSLContext::ApplyVersionRange() {
    const int minimum = ProtocolNumberOf(settings_.MinimumVersion());
    const int maximum = ProtocolNumberOf(settings_.MaximumVersion());
    if (minimum < 0 || maximum < 0)
        RaiseVersionError(FormatText("unknown version bound %d",
                                     static_cast<int>(minimum < 0 ? settings_.MinimumVersion()
                                                                  : settings_.MaximumVersion())));
    if (minimum > 0 && maximum > 0 && minimum > maximum)
        RaiseVersionError("the minimum " + ProtocolName(minimum) + " is above the maximum " +
                          ProtocolName(maximum));
    // A bound left to the library is not handed on: 0 would take the library's oldest version,
    // below the minimum the system's configuration sets.
    const ossl::TKoOpenSSLEntries& api = ossl::Api();
    if (minimum > 0 &&
        api.SSL_CTX_ctrl(context_, ossl::ControlSetMinProtoVersion, minimum, nullptr) <= 0)
        RaiseVersionError("the library refused the minimum " + ProtocolName(minimum));
    if (maximum > 0 &&
        api.SSL_CTX_ctrl(context_, ossl::ControlSetMaxProtoVersion, maximum, nullptr) <= 0)
        RaiseVersionError("the library refused the maximum " + ProtocolName(maximum));
}

void TKoSSLContext::ApplyCiphers() {
    const ossl::TKoOpenSSLEntries& api = ossl::Api();
    const std::string& list = settings_.CipherList();
    if (api.SSL_CTX_set_cipher_list(context_, list.empty() ? DefaultCipherList : list.c_str()) <= 0)
        EKoOSSLSettingCipherError::RaiseNew(RSOSSLSettingCipherError);
    // The library takes names it does not know in silence and refuses only a text of none.
    const std::string& suites = settings_.CipherSuites();
    if (!suites.empty() && api.SSL_CTX_set_ciphersuites(context_, suites.c_str()) <= 0)
        EKoOSSLSettingCipherSuitesError::RaiseNew(RSOSSLSettingCipherSuitesError);
}

void TKoSSLContext::ApplyVerification(TKoSSLContextRole ARole) {
    // A client always checks the server's chain against the trusted roots: without that the
    // connection would be encrypted to whoever answers.
    if (ARole == ctxClient) {
        TKoSSLVerifyModeSet flags = settings_.VerifyMode();
        flags.Include(sslvrfPeer);
        ApplyVerifyMode(flags, wantsPeerCheck_);
    } else if (!settings_.VerifyMode().IsEmpty()) {
        ApplyVerifyMode(settings_.VerifyMode(), wantsPeerCheck_);
    }
}

void TKoSSLContext::ApplyReadAhead() {
    // Reading ahead lets one receive bring many records instead of one header and one body
    // per record; the buffer it reads into is sized to the handler's receives.
    const ossl::TKoOpenSSLEntries& api = ossl::Api();
    api.SSL_CTX_ctrl(context_, ossl::ControlSetReadAhead, 1, nullptr);
    if (readAheadSize_ > 0) api.SSL_CTX_set_default_read_buffer_len(context_, readAheadSize_);
}

const ossl::SSL_METHOD* TKoSSLContext::ChooseMethod() const {
    if (settings_.Mode() == sslmUnassigned) EKoOSSLModeNotSet::RaiseNew(RSOSSLModeNotSet);
    switch (settings_.Method()) {
        case sslvSSLv2:
        case sslvSSLv23:
        case sslvSSLv3:
        case sslvTLSv1:
            break;
        default:
            EKoOSSLGetMethodError::RaiseNew(RSOSSLGetMethodError);
    }
    const ossl::TKoOpenSSLEntries& api = ossl::Api();
    switch (settings_.Mode()) {
        case sslmClient:
            return api.TLS_client_method();
        case sslmServer:
            return api.TLS_server_method();
        default:
            return api.TLS_method();
    }
}

void TKoSSLContext::ApplyVerifyMode(TKoSSLVerifyModeSet AFlags, bool AWithCallback) {
    if (context_ == nullptr) return;
    const ossl::TKoOpenSSLEntries& api = ossl::Api();
    api.SSL_CTX_set_verify(context_, VerifyFlagsOf(AFlags),
                           AWithCallback ? &SessionVerifyCallback : nullptr);
    if (settings_.VerifyDepth() > 0)
        api.SSL_CTX_set_verify_depth(context_, settings_.VerifyDepth());
}

void TKoSSLContext::ReleaseContext() {
    // After the library's teardown at exit there is nothing left to free it with.
    if (context_ != nullptr && ossl::TlsLibraryStarted()) ossl::Api().SSL_CTX_free(context_);
    context_ = nullptr;
}

int PasswordCallback(char* ABuffer, int ASize, int, void* AContext) {
    std::lock_guard<TKoCriticalSection> hold(ossl::PasswordLock());
    if (ABuffer == nullptr || ASize <= 0) return 0;
    std::string password;
    auto* context = static_cast<TKoSSLContext*>(AContext);
    // An exception must not unwind through the library's frames: it means no password.
    try {
        if (context != nullptr && context->OwnerHandler() != nullptr)
            context->OwnerHandler()->AskPassword(password);
    } catch (...) {
        password.clear();
    }
    const std::size_t count = std::min(password.size(), static_cast<std::size_t>(ASize - 1));
    std::memcpy(ABuffer, password.data(), count);
    ABuffer[count] = '\0';
    return static_cast<int>(count);
}

void SessionStatusCallback(const ossl::SSL* ASession, int, int) {
    std::lock_guard<TKoCriticalSection> hold(ossl::StatusLock());
    const TKoSSLSessionListener* listener = ListenerOf(ASession);
    if (listener == nullptr || listener->Owner == nullptr) return;
    // An event that raises loses its text; the exception must not cross the library's frames.
    try {
        listener->Owner->ReportStatusInfo(
            FormatText(RSOSSLStatus, TextOf(ossl::Api().SSL_state_string_long(ASession))));
    } catch (...) {
    }
}

int SessionVerifyCallback(int APreverifyOk, ossl::X509_STORE_CTX* AStoreContext) {
    std::lock_guard<TKoCriticalSection> hold(ossl::VerifyLock());
    const ossl::TKoOpenSSLEntries& api = ossl::Api();
    try {
        const TKoSSLSessionListener* listener =
            ListenerOf(ossl::SessionOfStoreContext(AStoreContext));
        if (listener == nullptr) return APreverifyOk;
        const int depth = api.X509_STORE_CTX_get_error_depth(AStoreContext);
        bool ok = APreverifyOk > 0;
        const TKoSSLContext* context = listener->Context;
        if (context != nullptr && context->VerifyDepth() > 0 && depth > context->VerifyDepth()) {
            ok = false;
            if (api.X509_STORE_CTX_get_error(AStoreContext) == ossl::VerifyOk)
                api.X509_STORE_CTX_set_error(AStoreContext, ossl::VerifyErrorChainTooLong);
        }
        TKoX509 view(api.X509_STORE_CTX_get_current_cert(AStoreContext),
                     api.X509_STORE_CTX_get_error(AStoreContext), depth);
        // Without a handler to ask, the library's verdict stands.
        const bool accepted = listener->Owner ? listener->Owner->CheckPeer(&view, ok) : ok;
        if (!accepted && api.X509_STORE_CTX_get_error(AStoreContext) == ossl::VerifyOk)
            api.X509_STORE_CTX_set_error(AStoreContext, ossl::VerifyErrorApplication);
        return accepted ? 1 : 0;
    } catch (...) {
        api.X509_STORE_CTX_set_error(AStoreContext, ossl::VerifyErrorApplication);
        return 0;
    }
}

}  // namespace ko
