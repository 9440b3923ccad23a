#include "ko/fetch/PooledClient.h"

#include <algorithm>
#include <cctype>

#include "ko/core/KoException.h"
#include "ko/fetch/BodyTarget.h"
#include "ko/fetch/FailureTranslation.h"
#include "ko/fetch/FetchError.h"
#include "ko/http/KoCookieManager.h"
#include "ko/http/KoURI.h"
#include "ko/http/KoZLibCompressor.h"
#include "ko/net/KoSocks.h"
#include "ko/platform/ScopeGuard.h"
#include "ko/platform/Streams.h"
#include "ko/platform/SysUtils.h"
#include "ko/sockets/KoStack.h"

namespace ko {

namespace {

// What a request body is read from: the request's own text, never copied.
class TextSource : public TStream {
public:
    explicit TextSource(const std::string& AText) : text_(AText) {}
    std::int64_t Read(void* Buffer, std::int64_t Count) override {
        const auto count = std::min<std::int64_t>(Count, Size() - position_);
        if (count <= 0) return 0;
        std::copy_n(text_.data() + position_, count, static_cast<char*>(Buffer));
        position_ += count;
        return count;
    }
    std::int64_t Write(const void*, std::int64_t) override {
        throw EWriteError("Stream write error");
    }
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override {
        const std::int64_t base = Origin == soBeginning ? 0
                                  : Origin == soCurrent ? position_
                                                        : Size();
        position_ = std::clamp<std::int64_t>(base + Offset, 0, Size());
        return position_;
    }
    std::int64_t Size() override { return static_cast<std::int64_t>(text_.size()); }

private:
    const std::string& text_;
    std::int64_t position_ = 0;
};

// The methods whose request carries a body, even an empty one, whose length is then 0: a
// server may refuse a POST that announces none.
bool MethodCarriesBody(const std::string& AMethod) {
    return AMethod == "POST" || AMethod == "PUT" || AMethod == "PATCH";
}

std::unique_ptr<TStream> BodySourceOf(const Request& ARequest) {
    if (!ARequest.bodyFile.empty()) {
        try {
            return std::make_unique<TFileStream>(ARequest.bodyFile.string(), fmOpenRead);
        } catch (const std::exception& failure) {
            throw FetchError(
                FetchFailure::ReadFailed,
                "cannot read the body file " + ARequest.bodyFile.string() + ": " + failure.what(),
                ARequest.url);
        }
    }
    if (ARequest.body.empty() && !MethodCarriesBody(ARequest.method)) return nullptr;
    return std::make_unique<TextSource>(ARequest.body);
}

TSocksVersion VersionOf(ProxyKind AKind) {
    switch (AKind) {
        case ProxyKind::Socks4:
            return svSocks4;
        case ProxyKind::Socks4a:
            return svSocks4A;
        default:
            return svSocks5;
    }
}

// socks4:// and socks5:// resolve the server's name here and hand the proxy an address;
// socks4a:// and socks5h:// let the proxy resolve it.
class SocksProxy : public TKoSocksInfo {
public:
    SocksProxy(TComponent* AOwner, bool AResolveHere)
        : TKoSocksInfo(AOwner), resolveHere_(AResolveHere) {}

    std::unique_ptr<TKoCustomTransparentProxy> NewInstance() const override {
        return std::make_unique<SocksProxy>(nullptr, resolveHere_);
    }
    void TunnelConnect(TKoIOHandlerSocket* AHandler, const std::string& AHost,
                       TKoIPVersion AIPVersion, std::int32_t APort) override {
        const bool resolve = resolveHere_ && !TKoStack::IsIPText(AHost);
        const std::string target =
            resolve ? ActiveStack()->ResolveToAddress(AHost, Ko_IPv4) : AHost;
        TKoSocksInfo::TunnelConnect(AHandler, target, AIPVersion, APort);
    }

private:
    bool resolveHere_;
};

std::string ProxyKindName(ProxyKind AKind) {
    switch (AKind) {
        case ProxyKind::Http:
            return "http";
        case ProxyKind::Socks4:
            return "socks4";
        case ProxyKind::Socks4a:
            return "socks4a";
        case ProxyKind::Socks5:
            return "socks5";
        case ProxyKind::Socks5h:
            return "socks5h";
    }
    return "proxy";
}

bool NamesHeader(const std::vector<HeaderField>& AHeaders, const std::string& AName) {
    return std::ranges::any_of(
        AHeaders, [&](const HeaderField& AField) { return TextEquals(AField.name, AName); });
}

std::string Trimmed(const std::string& AText) {
    const auto first = AText.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return AText.substr(first, AText.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::string PoolKey(const TargetUrl& ATarget, const std::optional<ProxyAddress>& ARoute) {
    if (!ARoute) return ATarget.Origin();
    std::string key = ATarget.Origin() + " via " + ProxyKindName(ARoute->kind) + "://" +
                      ARoute->host + ":" + std::to_string(ARoute->port);
    if (ARoute->credentials) key += " as " + ARoute->credentials->user;
    return key;
}

PooledClient::PooledClient(const SessionSettings& ASettings, const ClientShares& AShares)
    : generation_(ASettings.generation), connects_(AShares.connects) {
    handler_.SetTrustStore(&AShares.roots);
    handler_.SetRecvBufferSize(256 * 1024);
    handler_.SetFallbackToIPv6(true);  // a name's IPv6 address when its IPv4 one fails
    ApplyTls(ASettings);
    http_.SetIOHandler(&handler_);
    http_.SetCookieManager(&AShares.cookies);
    http_.SetAllowCookies(true);
    http_.SetHandleRedirects(ASettings.followRedirects);
    // The client follows a redirect while its count stays below RedirectMaximum.
    http_.SetRedirectMaximum(std::max(ASettings.maxRedirects, 0) + 1);
    TKoHTTPOptions options = http_.HTTPOptions();
    options.Include(hoInProcessAuth);
    options.Include(hoNoProtocolErrorException);
    options.Include(hoWantProtocolErrorContent);
    http_.SetHTTPOptions(options);
    if (ASettings.decodeContent) {
        compressor_ = std::make_unique<TKoZLibCompressor>(nullptr);
        http_.SetCompressor(compressor_.get());
    }
    HookEvents();
}

PooledClient::~PooledClient() {
    Close();
    http_.SetCookieManager(nullptr);
    http_.SetCompressor(nullptr);
}

void PooledClient::ApplyTls(const SessionSettings& ASettings) {
    TKoSSLOptions* tls = handler_.SSLOptions();
    tls->SetRootCertFile(ASettings.caFile.string());
    tls->SetUseSystemBundle(true);
    if (!ASettings.certificate.empty()) {
        tls->SetCertFile(ASettings.certificate.string());
        tls->SetKeyFile((ASettings.key.empty() ? ASettings.certificate : ASettings.key).string());
        handler_.SetOnGetPassword([passphrase = ASettings.passphrase](std::string& VPassword) {
            VPassword = passphrase;
        });
    }
    if (!ASettings.verifyPeer) handler_.SetOnVerifyPeer([](TKoX509*, bool) { return true; });
    handler_.SetOnBeforeHandshake([this] { deadline_.Refresh(); });
}

void PooledClient::HookEvents() {
    http_.SetOnConnected([this](TComponent*) { ++connects_; });
    http_.SetOnRedirect([this](TComponent*, std::string& ADestination, std::int32_t& ACount, bool&,
                               std::string&) { FollowTo(ADestination, ACount); });
    http_.SetOnHeadersAvailable([this](TComponent*, TKoHeaderList* AHeaders, bool&) {
        TKoHTTPResponse* response = http_.Response();
        if (body_ == nullptr || AHeaders != response->WireHeaders()) return;
        RefuseIfNoHttp(*response);
        const bool sized = response->ContentLengthKnown() && response->ContentLength() >= 0 &&
                           response->ContentEncoding().empty();
        body_->ExpectSize(sized ? static_cast<std::uint64_t>(response->ContentLength()) : 0);
    });
}

// The client reads any first line as a status line; one without a status is no answer.
void PooledClient::RefuseIfNoHttp(TKoHTTPResponse& AResponse) const {
    const std::int32_t code = AResponse.StatusCode();
    if (AResponse.StatusLine().starts_with("HTTP/") && code >= 100 && code <= 599) return;
    std::string line = AResponse.StatusLine().substr(0, 80);
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20) c = '?';
    throw FetchError(FetchFailure::BadResponse,
                     "the answer of " + http_.Host() + ":" + std::to_string(http_.Port()) +
                         " is no HTTP answer: it starts \"" + line + "\"");
}

Response PooledClient::Perform(const Request& ARequest, const TargetUrl& ATarget, BodyTarget& ABody,
                               const SessionSettings& ASettings,
                               std::optional<RequestDeadline::Clock::time_point> ADeadline) {
    running_ = &ASettings;
    body_ = &ABody;
    redirects_ = 0;
    tooManyRedirects_ = false;
    timeout_ = ARequest.timeout.value_or(ASettings.timeout);
    TScopeExit forget([this] {
        running_ = nullptr;
        body_ = nullptr;
    });
    std::unique_ptr<TStream> source;
    try {
        source = BodySourceOf(ARequest);
        PrepareRequest(ARequest, ATarget, ASettings);
        ApplyRoute(ASettings.routes.For(ATarget.scheme, ATarget.host));
        currentKey_ = PoolKey(ATarget, route_);
        deadline_.Begin(ADeadline, ASettings.connectTimeout);
        http_.PerformRequest(ARequest.method, ATarget.url, source.get(), &ABody, {});
        if (tooManyRedirects_)
            throw FetchError(FetchFailure::TooManyRedirects,
                             "more than " + std::to_string(ASettings.maxRedirects) +
                                 " redirects from " + ATarget.url);
        ABody.Commit();
    } catch (const std::exception& failure) {
        RaiseTranslated(failure, ATarget.url);
    }
    // The client has already closed a connection it may not keep; the next request looks at a
    // kept one again before it is used.
    openKey_ = handler_.HasOpenSocket() ? currentKey_ : std::string();
    return ResponseOf(ATarget.url);
}

void PooledClient::PrepareRequest(const Request& ARequest, const TargetUrl& ATarget,
                                  const SessionSettings& ASettings) {
    // Nothing of the last request's headers or credentials stays: every field a header may
    // have set goes back to its default.
    TKoHTTPRequest* request = http_.Request();
    request->ClearFields();
    request->CustomHeaders()->Clear();
    using Setter = void (TKoRequestHeaderInfo::*)(const std::string&);
    for (Setter clear :
         {&TKoRequestHeaderInfo::SetAcceptEncoding, &TKoRequestHeaderInfo::SetAcceptLanguage,
          &TKoRequestHeaderInfo::SetFrom, &TKoRequestHeaderInfo::SetReferer,
          &TKoRequestHeaderInfo::SetHost, &TKoRequestHeaderInfo::SetProxyConnection,
          static_cast<Setter>(&TKoEntityHeaderInfo::SetPragma),
          static_cast<Setter>(&TKoEntityHeaderInfo::SetCacheControl)})
        (request->*clear)(std::string());
    request->SetAuthenticator(nullptr);
    request->SetUserAgent(ASettings.userAgent.empty() ? DefaultUserAgent() : ASettings.userAgent);
    request->SetAccept("*/*");
    for (const HeaderField& field : ASettings.headers)
        if (!NamesHeader(ARequest.headers, field.name)) ApplyHeader(field);
    for (const HeaderField& field : ARequest.headers) ApplyHeader(field);
    std::optional<Credentials> credentials = ASettings.credentials;
    if (ATarget.credentials) credentials = ATarget.credentials;
    if (ARequest.credentials) credentials = ARequest.credentials;
    request->SetUsername(credentials ? credentials->user : std::string());
    request->SetPassword(credentials ? credentials->password : std::string());
    request->SetBasicAuthentication(credentials.has_value());
}

void PooledClient::ApplyHeader(const HeaderField& AField) {
    TKoHTTPRequest* request = http_.Request();
    // A header the record composes from a field of its own replaces that field.
    if (request->SetTextField(AField.name, AField.value)) return;
    request->CustomHeaders()->Add(AField.name + ": " + AField.value);
}

void PooledClient::ApplyRoute(const std::optional<ProxyAddress>& ARoute) {
    if (ARoute == route_ && (socks_ != nullptr || !ARoute || ARoute->kind == ProxyKind::Http))
        return;
    route_ = ARoute;
    TKoProxyConnectionInfo* http = http_.ProxyParams();
    http->ClearFields();
    handler_.SetTransparentProxy(nullptr);
    delete std::exchange(socks_, nullptr);
    if (!ARoute) return;
    const std::optional<Credentials>& credentials = ARoute->credentials;
    if (ARoute->kind == ProxyKind::Http) {
        http->SetProxyServer(ARoute->host);
        http->SetProxyPort(ARoute->port);
        if (!credentials) return;
        http->SetProxyUsername(credentials->user);
        http->SetProxyPassword(credentials->password);
        http->SetBasicAuthentication(true);
        return;
    }
    const bool resolveHere = ARoute->kind == ProxyKind::Socks4 || ARoute->kind == ProxyKind::Socks5;
    auto* socks = new SocksProxy(&socksOwner_, resolveHere);
    socks->SetVersion(VersionOf(ARoute->kind));
    socks->SetHost(ARoute->host);
    socks->SetPort(ARoute->port);
    if (!TKoStack::CanonicalIPv6(ARoute->host).empty()) socks->SetIPVersion(Ko_IPv6);
    if (credentials) {
        socks->SetUsername(credentials->user);
        socks->SetPassword(credentials->password);
        if (socks->Version() == svSocks5) socks->SetAuthentication(saUsernamePassword);
    }
    socks_ = socks;
    handler_.SetTransparentProxy(socks_);
}

// Each hop is routed by its own URL: a redirect to a host in no_proxy leaves the proxy.
void PooledClient::FollowTo(const std::string& ALocation, std::int32_t ACount) {
    redirects_ = ACount;
    if (ACount > running_->maxRedirects && running_->followRedirects) tooManyRedirects_ = true;
    if (!running_->followRedirects || tooManyRedirects_) return;
    if (ALocation.find("://") == std::string::npos) return;  // the same origin
    const TargetUrl next = ReadTargetUrl(ALocation);
    ApplyRoute(running_->routes.For(next.scheme, next.host));
    currentKey_ = PoolKey(next, route_);
}

Response PooledClient::ResponseOf(const std::string& AUrl) {
    TKoHTTPResponse* response = http_.Response();
    Response answer;
    answer.status = std::max(0, response->StatusCode());
    const std::string& line = response->StatusLine();
    if (const auto code = line.find(' '); code != std::string::npos) {
        const auto reason = line.find(' ', code + 1);
        if (reason != std::string::npos) answer.reason = line.substr(reason + 1);
    }
    const TKoHeaderList& lines = *response->WireHeaders();
    for (int i = 0; i < lines.Count(); ++i) {
        const std::string& text = lines[i];
        const auto colon = text.find(':');
        if (colon == std::string::npos || colon == 0) continue;
        answer.headers.push_back({text.substr(0, colon), Trimmed(text.substr(colon + 1))});
    }
    answer.redirects = running_->followRedirects ? redirects_ : 0;
    answer.url = redirects_ > 0 ? http_.CurrentUri()->PlainText() : AUrl;
    return answer;
}

void PooledClient::RaiseTranslated(const std::exception& AFailure, const std::string& AUrl) {
    FailureScene scene;
    scene.url = AUrl;
    scene.peer = http_.Host() + ":" + std::to_string(http_.Port());
    scene.throughProxy = route_.has_value();
    scene.deadlinePassed = deadline_.Passed();
    scene.timeoutMs = timeout_.count();
    FetchError error = TranslateFailure(AFailure, scene);
    Close();
    throw error;
}

void PooledClient::Close() {
    openKey_.clear();
    try {
        http_.DropConnection();
    } catch (...) {
        // Nothing of a connection being given up is worth a failure.
    }
}

}  // namespace ko
