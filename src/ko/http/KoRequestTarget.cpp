#include "ko/http/KoRequestTarget.h"

#include <utility>

#include "ko/core/KoException.h"
#include "ko/core/KoResourceStrings.h"
#include "ko/core/KoSys.h"
#include "ko/http/KoAuthentication.h"
#include "ko/http/KoHTTPMessage.h"
#include "ko/http/KoURI.h"
#include "ko/platform/Streams.h"
#include "ko/platform/SysUtils.h"

namespace ko {

namespace {

void RemoveHeaderLines(TKoHeaderList* AList, const std::string& AName) {
    // With the continuation lines of each: left behind they would join the line before them.
    for (int index = AList->IndexOfHeader(AName); index >= 0; index = AList->IndexOfHeader(AName)) {
        AList->RemoveFoldedLines(index);
        AList->Delete(index);
    }
}

}  // namespace

bool IsHttps(const std::string& AProtocol) {
    return TextEquals(AProtocol, "https");
}

TKoRequestTarget TargetOf(const TKoURI& AUri) {
    return {LowerCase(AUri.Protocol()), LowerCase(AUri.Host()), ParseIntDef(AUri.Port(), -1)};
}

bool SameTarget(const TKoRequestTarget& A, const TKoRequestTarget& B) {
    return A.Protocol == B.Protocol && A.Host == B.Host && A.Port == B.Port;
}

std::string ReferenceText(const std::string& AUrl, const std::string& ABaseProtocol) {
    std::string reference = AUrl.substr(0, AUrl.find('#'));
    const std::string scheme = SchemeOf(reference);
    if (!scheme.empty() && !TextEquals(scheme, "http") && !IsHttps(scheme))
        EKoUnknownProtocol::RaiseNew(FormatText(RSHTTPSchemeNotSupported, scheme));
    if (reference.starts_with("//"))
        reference = (IsHttps(ABaseProtocol) ? "https:" : "http:") + reference;
    return reference;
}

void ResolveAgainst(TKoURI& ABase, const TKoURI& AReference) {
    std::string path = AReference.Path() + AReference.DocumentName();
    if (path.empty() && AReference.Host().empty()) {
        if (!AReference.Query().empty()) ABase.SetQuery(PercentEncodeTarget(AReference.Query()));
        return;
    }
    if (AReference.Host().empty() && path.front() != '/')
        path = (ABase.Path().empty() ? std::string("/") : ABase.Path()) + path;
    path = RemoveDotSegments(path);
    if (path.empty() || path.front() != '/') path = "/" + path;
    const std::size_t lastSlash = path.rfind('/');
    ABase.SetPath(PercentEncodeTarget(path.substr(0, lastSlash + 1)));
    ABase.SetDocumentName(PercentEncodeTarget(path.substr(lastSlash + 1)));
    ABase.SetQuery(PercentEncodeTarget(AReference.Query()));
}

void ResolveRequestTarget(TKoHTTPRequest& ARequest, TKoURI& ACurrent,
                          TKoHTTPProtocolVersion AVersion) {
    const TKoURI parsed(ReferenceText(ARequest.RequestUrl(), ACurrent.Protocol()));
    // Before the URL becomes the target: a server's redirect chooses what is looked up next.
    CheckUrlAuthority(parsed);
    if (!parsed.Username().empty()) {
        ARequest.SetUsername(parsed.Username());
        ARequest.SetPassword(parsed.Password());
    }
    ACurrent.SetUsername(ARequest.Username());
    ACurrent.SetPassword(ARequest.Password());
    ResolveAgainst(ACurrent, parsed);
    if (!parsed.Host().empty()) {
        ACurrent.SetHost(parsed.Host());
        // A relative URL keeps the version of the host it is relative to.
        ACurrent.SetIPVersion(parsed.IPVersion());
    }
    if (!parsed.Protocol().empty()) {
        ACurrent.SetProtocol(parsed.Protocol());
    } else {
        ACurrent.SetProtocol(IsHttps(ACurrent.Protocol()) ? "https" : "http");
    }
    if (!parsed.Port().empty()) {
        ACurrent.SetPort(parsed.Port());
    } else if (TextEquals(parsed.Protocol(), "http")) {
        ACurrent.SetPort("80");
    } else if (IsHttps(parsed.Protocol())) {
        ACurrent.SetPort("443");
    } else if (ACurrent.Port().empty()) {
        EKoUnknownProtocol::RaiseNew(RSUnknownProtocol);
    }
    ARequest.SetRequestUrl(ACurrent.Path() + ACurrent.DocumentName() + ACurrent.Query());
    const std::string& method = ARequest.RequestMethod();
    if (method == "OPTIONS" && TextEquals(parsed.DocumentName(), "*"))
        ARequest.SetRequestUrl(parsed.DocumentName());
    ARequest.SetHostIPVersion(ACurrent.IPVersion());
    const bool needsVersion11 =
        method == "TRACE" || method == "PUT" || method == "OPTIONS" || method == "DELETE";
    if (needsVersion11 && AVersion != pv1_1) EKoException::RaiseNew(RSMethodRequiresHTTP11);
    TStream* source = ARequest.BodySource();
    ARequest.SetContentLength(source != nullptr ? source->Size() : -1);
    ARequest.SetHost(HostLineValueOf(ACurrent));
}

std::string TunnelTargetOf(const TKoURI& AUri) {
    // An IPv6 literal keeps its brackets, or its colons would run into the port's.
    const std::string host =
        AUri.Host().find(':') != std::string::npos ? "[" + AUri.Host() + "]" : AUri.Host();
    return host + ":" + AUri.Port();
}

std::string HostLineValueOf(const TKoURI& AUri) {
    const std::string hostAndPort = TunnelTargetOf(AUri);
    if (AUri.Port() != "80") return hostAndPort;
    return hostAndPort.substr(0, hostAndPort.rfind(':'));
}

TKoCredentialChoice TKoCycleRoute::Enter(const TKoRequestTarget& ATarget, bool AAfterRedirect) {
    TKoCredentialChoice choice = ccKeep;
    if (!hasOrigin_) {
        origin_ = ATarget;
        hasOrigin_ = true;
    } else if (AAfterRedirect) {
        if (IsHttps(previous_.Protocol) && !IsHttps(ATarget.Protocol)) leftHttps_ = true;
        choice = leftHttps_ || !SameTarget(origin_, ATarget) ? ccWithhold : ccRestore;
    }
    previous_ = ATarget;
    return choice;
}

TKoCredentialKeeper::TKoCredentialKeeper(TKoHTTPRequest* ARequest) : request_(ARequest) {}

TKoCredentialKeeper::~TKoCredentialKeeper() {
    Restore();
}

void TKoCredentialKeeper::Withhold() {
    std::unique_ptr<TKoAuthentication> authenticator = request_->ReleaseAuthenticator();
    if (!withheld_) {
        username_ = request_->Username();
        password_ = request_->Password();
        basicAuthentication_ = request_->BasicAuthentication();
        authenticator_ = std::move(authenticator);
        customHeaders_.Clear();
        customHeaders_.AddStrings(*request_->CustomHeaders());
        withheld_ = true;
    }
    request_->SetUsername("");
    request_->SetPassword("");
    request_->SetBasicAuthentication(false);
    RemoveHeaderLines(request_->CustomHeaders(), "Authorization");
    RemoveHeaderLines(request_->CustomHeaders(), "Cookie");
}

void TKoCredentialKeeper::Restore() {
    if (!withheld_) return;
    withheld_ = false;
    request_->SetUsername(username_);
    request_->SetPassword(password_);
    request_->SetBasicAuthentication(basicAuthentication_);
    request_->SetAuthenticator(std::move(authenticator_));
    request_->SetCustomHeaders(&customHeaders_);
}

}  // namespace ko
