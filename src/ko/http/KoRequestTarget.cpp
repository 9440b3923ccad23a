#include "ko/http/KoRequestTarget.h"

#include <utility>

#include "ko/core/KoException.h"
#include "ko/core/KoResourceStrings.h"
#include "ko/core/KoSys.h"
#include "ko/http/KoAuthentication.h"
#include "ko/http/KoHTTPProtocol.h"
#include "ko/http/KoURI.h"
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
