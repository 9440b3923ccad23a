#include "ko/http/KoHTTP.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "ko/core/KoException.h"
#include "ko/core/KoResourceStrings.h"
#include "ko/core/KoSys.h"
#include "ko/http/KoCookieManager.h"
#include "ko/http/KoHTTP1Exchange.h"
#include "ko/http/KoHTTPHead.h"
#include "ko/http/KoHTTPPassPlan.h"
#include "ko/http/KoRequestTarget.h"
#include "ko/http/KoURI.h"
#include "ko/http/KoZLibCompressorBase.h"
#include "ko/net/KoIOHandler.h"
#include "ko/platform/ScopeGuard.h"
#include "ko/platform/Streams.h"
#include "ko/sockets/KoSocketErrors.h"
#include "ko/tls/KoSSL.h"

namespace ko {

namespace {

/// The read time-out while a redirect answer's body is drained: the body matters to nobody, so a
/// server that stalls in it does not hold the cycle for the full ReadTimeout.
constexpr int RedirectBodyReadTimeout = 4000;

bool IsIgnored(std::int32_t ACode, const std::vector<std::int16_t>& AIgnoreReplies) {
    return std::find(AIgnoreReplies.begin(), AIgnoreReplies.end(), ACode) != AIgnoreReplies.end();
}

/// 1xx answers before the final one are read and dropped with their head; 101 switches the
/// connection to another protocol and is final.
bool IsInterimAnswer(std::int32_t ACode) {
    return ACode >= 100 && ACode < 200 && ACode != 101;
}

/// Interim answers one request may get, and the header bytes of all of them together: each
/// arrives well within any read time-out, so a server that sends "100 Continue" for ever would
/// otherwise hold the client for ever.
constexpr std::int32_t InterimAnswerLimit = 16;
constexpr std::int64_t InterimHeadBytesLimit = 64 * 1024;

/// The rest of the answers are still in the connection, so it cannot carry another request.
void RefusePastInterimLimits(TKoCustomHTTP* AClient, std::int32_t AAnswers, std::int64_t ABytes) {
    if (AAnswers <= InterimAnswerLimit && ABytes <= InterimHeadBytesLimit) return;
    AClient->DropConnection();
    if (AAnswers > InterimAnswerLimit)
        EKoException::RaiseNew(FormatText(RSHTTPTooManyInterimAnswers, InterimAnswerLimit));
    EKoException::RaiseNew(FormatText(RSHTTPInterimHeadsTooLong, InterimHeadBytesLimit));
}

/// Any 2xx answer to "CONNECT" opens the tunnel (RFC 9110, 9.3.6); such an answer has no body.
bool IsTunnelOpened(std::int32_t ACode) {
    return ACode >= 200 && ACode < 300;
}

}  // namespace

/// What the cycle does after one answer. A refused answer is raised by the cycle once the state of
/// the exchange is settled: its body has been read, so the connection is still in step.
struct TKoResponseAction {
    TKoResponseAction(NextStep ANext = nsFinished, bool ABodyLeftInConnection = false)
        : Next(ANext), BodyLeftInConnection(ABodyLeftInConnection) {}

    NextStep Next;
    bool BodyLeftInConnection;
    std::optional<EKoHTTPProtocolException> Refusal;
};

/// The state of one request cycle.
struct TKoRequestCycle {
    TKoRequestCycle(TKoHTTPRequest* ARequest, const std::string& AURL, TStream* AContent,
                    const std::vector<std::int16_t>& AIgnoreReplies)
        : Url(AURL),
          Content(AContent),
          Start(AContent != nullptr ? AContent->Position() : 0),
          IgnoreReplies(AIgnoreReplies),
          Credentials(ARequest) {}

    const std::string& Url;
    TStream* Content;
    std::int64_t Start;
    const std::vector<std::int16_t>& IgnoreReplies;
    TKoCredentialKeeper Credentials;
    TKoCycleRoute Route;
    bool Redirected = false;
    // Where an answered challenge sends the request again.
    std::string RetryUrl;
};

TKoCustomHTTP::TKoCustomHTTP(TComponent* AOwner)
    : TKoTCPClientCustom(AOwner),
      currentUri_(std::make_unique<TKoURI>()),
      worker_(std::make_unique<TKoHTTPProtocol>()),
      proxyParams_(std::make_unique<TKoProxyConnectionInfo>()),
      connection_(*this) {
    SetUpComponent();
}

TKoCustomHTTP::~TKoCustomHTTP() {
    // First, while the client is whole: the manager's going notifies it.
    cookieManager_.FreeIfOwned();
    worker_.reset();
    currentUri_.reset();
    proxyParams_.reset();
}

void TKoCustomHTTP::SetUpComponent() {
    maxAuthRetries_ = 3;
    allowCookies_ = true;
    handleRedirects_ = false;
    protocolVersion_ = pv1_1;
    redirectMaximum_ = 15;
    httpOptions_ = TKoHTTPOptions{hoForceEncodeParams};
    headerLineLimit_ = 255;
}

std::string TKoCustomHTTP::GetText(const std::string& AURL) {
    return GetText(AURL, {});
}

std::string TKoCustomHTTP::GetText(const std::string& AURL,
                                   const std::vector<std::int16_t>& AIgnoreReplies) {
    TMemoryStream stream;
    GetIntoStream(AURL, &stream, AIgnoreReplies);
    stream.SetPosition(0);
    return ReadTextFromStream(&stream);
}

void TKoCustomHTTP::GetIntoStream(const std::string& AURL, TStream* AResponseContent,
                                  const std::vector<std::int16_t>& AIgnoreReplies) {
    PerformRequest("GET", AURL, nullptr, AResponseContent, AIgnoreReplies);
}

void TKoCustomHTTP::PerformRequest(const std::string& AMethod, const std::string& AURL,
                                   TStream* ASource, TStream* AResponseContent,
                                   const std::vector<std::int16_t>& AIgnoreReplies) {
    redirectsFollowed_ = 0;
    authAttempts_ = 0;
    proxyAuthAttempts_ = 0;
    TKoHTTPRequest* request = Request();
    TKoRequestCycle cycle(request, AURL, AResponseContent, AIgnoreReplies);
    request->SetRequestUrl(AURL);
    request->SetRequestMethod(AMethod);
    request->SetBodySource(ASource);
    request->SetBodyHeadersOmitted(false);
    Response()->SetBodyStream(AResponseContent);
    exchangeInStep_ = true;
    // After a failure too; a failure of the close then gives way to the cycle's own.
    TScopeExit finish([this] { FinishConnection(); });
    RunRequestLoop(cycle);
}

void TKoCustomHTTP::RunRequestLoop(TKoRequestCycle& ACycle) {
    TKoHTTPRequest* request = Request();
    bool afterRedirect = false;
    for (;;) {
        const TKoPassPlan plan = SetUpPass(ACycle, afterRedirect);
        const std::unique_ptr<TKoHTTPExchange> exchange = SendAndReadHead(plan);
        // After 101 the connection speaks another protocol.
        const bool switchedProtocol = Response()->StatusCode() == 101;
        const TKoResponseAction action = ActOnResponse(*worker_, *exchange, ACycle.IgnoreReplies);
        exchangeInStep_ = !switchedProtocol && !action.BodyLeftInConnection;
        if (action.Refusal) throw *action.Refusal;
        if (action.Next == nsFinished) return;
        // The next pass goes on a fresh connection when this one was to close.
        if (AsksToClose(*Request())) DropConnection();
        afterRedirect = action.Next == nsRedirect;
        if (afterRedirect) {
            if (ACycle.Content != nullptr) {
                ACycle.Content->SetPosition(ACycle.Start);
                ACycle.Content->SetSize(ACycle.Start);
            }
            authAttempts_ = 0;
            proxyAuthAttempts_ = 0;
            ACycle.Redirected = true;
        } else {
            request->SetRequestUrl(ACycle.RetryUrl);
        }
    }
}

TKoPassPlan TKoCustomHTTP::SetUpPass(TKoRequestCycle& ACycle, bool AAfterRedirect) {
    TKoHTTPRequest* request = Request();
    SetUpRequest(request);
    TKoURI& current = *currentUri_;
    if (TKoSSLIOHandlerSocketBase* ssl = connection_.SSLHandler())
        ssl->SetTargetUri(current.PlainText());
    const TKoCredentialChoice credentials = ACycle.Route.Enter(TargetOf(current), AAfterRedirect);
    if (credentials == ccWithhold) ACycle.Credentials.Withhold();
    if (credentials == ccRestore) ACycle.Credentials.Restore();
    if (credentials != ccKeep) {
        current.SetUsername(request->Username());
        current.SetPassword(request->Password());
    }
    // After a redirect the URL of the cycle names another resource: retry the one answered.
    constexpr bool withUserInfo = false;
    constexpr bool withFragment = false;
    ACycle.RetryUrl = ACycle.Redirected ? current.Compose(withUserInfo, withFragment) : ACycle.Url;
    TKoPassPlan plan =
        PlanPass(current, request->RequestUrl(), *proxyParams_, tunnelHttpThroughProxy_);
    request->SetConnectionKind(plan.Kind);
    request->SetRequestUrl(plan.RequestTarget);
    ChooseConnectionHeaders(*request, plan.Kind, protocolVersion_, addedKeepAlive_);
    ChooseAcceptEncoding(*request, compressor_ != nullptr);
    ComposeHead(*worker_, &current);
    return plan;
}

std::unique_ptr<TKoHTTPExchange> TKoCustomHTTP::SendAndReadHead(const TKoPassPlan& APlan) {
    const std::uint64_t connectsBefore = connection_.ConnectsMade();
    std::unique_ptr<TKoHTTPExchange> exchange = OpenAndSendRequest(APlan);
    const bool reused = connection_.ConnectsMade() == connectsBefore;
    if (!reused || Request()->BodySource() != nullptr) {
        ReadFinalResponseHead(*exchange);
        return exchange;
    }
    try {
        ReadFinalResponseHead(*exchange);
        return exchange;
    } catch (const EKoConnClosedGracefully&) {
        // Closed before a byte of the answer: the server ended the idle connection.
    } catch (const EKoSocketError& failure) {
        // The same close, when the request reached the server's system after the server had
        // gone: it answers the request's bytes with a reset.
        if (failure.SocketErrorNumber() != SocketError::ConnectionReset) throw;
    }
    DropConnection();
    exchange = OpenAndSendRequest(APlan);
    ReadFinalResponseHead(*exchange);
    return exchange;
}

std::unique_ptr<TKoHTTPExchange> TKoCustomHTTP::OpenAndSendRequest(const TKoPassPlan& APlan) {
    connection_.Prepare(APlan);
    const std::uint64_t connectsBefore = connection_.ConnectsMade();
    bool tunnelOpened = false;
    if (APlan.Kind != ckProxyTunnel) {
        connection_.EnsureConnected(*Response(), protocolVersion_, APlan.ConnectIPVersion);
    } else if (!connection_.TunnelStillOpen(*Response(), protocolVersion_, APlan.TunnelTarget)) {
        OpenTunnel(APlan);
        tunnelOpened = true;
    }
    if (tunnelOpened || connection_.ConnectsMade() != connectsBefore)
        connection_.RefuseEarlyBytes(APlan);
    exchangeInStep_ = false;
    // Whatever the method, a body source is announced with its length, so it is sent too: a
    // head that announces bytes it never sends leaves the server waiting for them.
    std::unique_ptr<TKoHTTPExchange> exchange = OpenExchange();
    TStream* body = Request()->BodySource();
    exchange->SendHead(*Request(), body);
    exchange->SendBody(body);
    return exchange;
}

std::unique_ptr<TKoHTTPExchange> TKoCustomHTTP::OpenExchange() {
    TKoHTTP1Settings settings;
    settings.Handler = IOHandler();
    settings.Version = protocolVersion_;
    settings.LineLimit = headerLineLimit_;
    settings.Compressor = compressor_;
    settings.Events = this;
    settings.DropConnection = [this] { DropConnection(); };
    return std::make_unique<TKoHTTP1Exchange>(std::move(settings));
}

void TKoCustomHTTP::ReadFinalResponseHead(TKoHTTPExchange& AExchange) {
    TKoHTTPResponse* response = Response();
    std::int32_t interimAnswers = 0;
    std::int64_t interimBytes = 0;
    for (;;) {
        const std::int32_t headBytes = AExchange.ReadHead(*response);
        const bool interim = IsInterimAnswer(response->StatusCode());
        // Checked before the cookies are stored: an answer past the limits sets none.
        if (interim) {
            interimBytes += headBytes;
            RefusePastInterimLimits(this, ++interimAnswers, interimBytes);
        }
        StoreResponseCookies(Request(), response);
        if (!interim) return;
    }
}

TKoResponseAction TKoCustomHTTP::ActOnResponse(TKoHTTPProtocol& AWorker, TKoHTTPExchange& AExchange,
                                               const std::vector<std::int16_t>& AIgnoreReplies) {
    TKoHTTPResponse* response = AWorker.Response();
    if (!HeadersMayContinue(response)) {
        // Nothing of the body is read: the connection ends with the cycle.
        response->SetKeepConnection(false);
        return {nsFinished, true};
    }
    const TKoResponseVerdict verdict = AWorker.DecideNextStep();
    switch (verdict.Kind) {
        case vkReadBody:
            return {nsFinished, AWorker.ReadBodyIntoStream(AExchange)};
        case vkRedirect:
            return FollowRedirect(AWorker, AExchange, verdict, AIgnoreReplies);
        case vkChallenge:
        case vkProxyChallenge:
            return AnswerChallenge(AWorker, AExchange,
                                   verdict.Kind == vkProxyChallenge ? chProxy : chServer,
                                   AIgnoreReplies);
        case vkRefuse:
            break;
    }
    return RefuseAnswer(AWorker, AExchange, AIgnoreReplies);
}

bool TKoCustomHTTP::HeadersMayContinue(TKoHTTPResponse* AResponse) {
    bool mayContinue = true;
    if (onHeadersAvailable_) onHeadersAvailable_(this, AResponse->WireHeaders(), mayContinue);
    return mayContinue;
}

TKoResponseAction TKoCustomHTTP::FollowRedirect(TKoHTTPProtocol& AWorker,
                                                TKoHTTPExchange& AExchange,
                                                const TKoResponseVerdict& AVerdict,
                                                const std::vector<std::int16_t>& AIgnoreReplies) {
    ++redirectsFollowed_;
    std::string location = AVerdict.Location;
    std::string method = AVerdict.Method;
    const bool follow = handleRedirects_ && redirectsFollowed_ < redirectMaximum_;
    if (!NotifyRedirect(location, method, redirectsFollowed_))
        return RefuseAnswer(AWorker, AExchange, AIgnoreReplies);
    // Drained as an answer to the method that was sent, before the handler's method applies.
    DrainRedirectBody(AWorker, AExchange);
    if (!follow) {
        AWorker.Response()->SetLocation(location);
        return {};
    }
    TKoHTTPRequest* request = AWorker.Request();
    request->SetRequestUrl(location);
    if (AVerdict.MethodBecomesGet) {
        request->SetBodySource(nullptr);
        request->SetBodyHeadersOmitted(true);
        request->SetRequestMethod("GET");
    } else {
        request->SetRequestMethod(method);
    }
    return {nsRedirect};
}

void TKoCustomHTTP::DrainRedirectBody(TKoHTTPProtocol& AWorker, TKoHTTPExchange& AExchange) {
    if (!IsConnected()) return;
    bool drained = true;
    {
        TKoIOHandler* io = IOHandler();
        TScopeExit restoreTimeout([io, saved = io->ReadTimeout()] { io->SetReadTimeout(saved); });
        io->SetReadTimeout(RedirectBodyReadTimeout);
        try {
            AWorker.DrainBody(AExchange);
        } catch (...) {
            // Nobody reads this body: its failure only costs the connection.
            drained = false;
        }
    }
    // What was not drained would be read as the next answer.
    if (!drained) DropConnection();
}

TKoResponseAction TKoCustomHTTP::AnswerChallenge(TKoHTTPProtocol& AWorker,
                                                 TKoHTTPExchange& AExchange, TChallenger AFrom,
                                                 const std::vector<std::int16_t>& AIgnoreReplies) {
    TKoHTTPRequest* request = AWorker.Request();
    TKoHTTPResponse* response = AWorker.Response();
    const bool proxy = AFrom != chServer;
    const bool answered =
        proxy ? proxyAuthAttempts_ < maxAuthRetries_ && TryProxyAuthorization(request, response)
              : authAttempts_ < maxAuthRetries_ && TryAuthorization(request, response);
    if (answered && httpOptions_.Contains(hoInProcessAuth)) {
        AWorker.DrainBody(AExchange);
        return {nsAuthRetry};
    }
    if (answered) return {nsFinished, AWorker.ReadBodyIntoStream(AExchange)};
    TKoAuthentication* authenticator =
        proxy ? proxyParams_->Authenticator() : request->Authenticator();
    if (authenticator != nullptr) authenticator->ResetSteps();
    if (AFrom == chTunnelProxy) return Refuse(AWorker, AExchange, AIgnoreReplies);
    return RefuseAnswer(AWorker, AExchange, AIgnoreReplies);
}

TKoResponseAction TKoCustomHTTP::RefuseAnswer(TKoHTTPProtocol& AWorker, TKoHTTPExchange& AExchange,
                                              const std::vector<std::int16_t>& AIgnoreReplies) {
    TKoResponseAction action;
    if (httpOptions_.Contains(hoWantProtocolErrorContent)) {
        action = {nsFinished, AWorker.ReadBodyIntoStream(AExchange)};
        const std::int32_t code = AWorker.Response()->StatusCode();
        if (!IsIgnored(code, AIgnoreReplies))
            action.Refusal.emplace(code, AWorker.Response()->StatusLine(), std::string());
    } else {
        action = Refuse(AWorker, AExchange, AIgnoreReplies);
    }
    if (httpOptions_.Contains(hoNoProtocolErrorException)) action.Refusal.reset();
    return action;
}

TKoResponseAction TKoCustomHTTP::Refuse(TKoHTTPProtocol& AWorker, TKoHTTPExchange& AExchange,
                                        const std::vector<std::int16_t>& AIgnoreReplies) {
    std::string body = AWorker.ReadRefusedBody(AExchange);
    const std::int32_t code = AWorker.Response()->StatusCode();
    TKoResponseAction action;
    if (!IsIgnored(code, AIgnoreReplies))
        action.Refusal.emplace(code, AWorker.Response()->StatusLine(), std::move(body));
    return action;
}

void TKoCustomHTTP::FinishConnection() {
    TKoHTTPResponse* response = Response();
    // A client that said "close" sends nothing more on the connection (RFC 9112, 9.6), whatever
    // the server answered.
    if (connection_.KeepsAfter(*response, protocolVersion_) && exchangeInStep_ &&
        !AsksToClose(*Request()))
        return;
    response->SetKeepConnection(false);
    DropConnection();
}

void TKoCustomHTTP::DropConnection() {
    connection_.Drop();
}

void TKoCustomHTTP::SetUpRequest(TKoHTTPRequest* ARequest) {
    ResolveRequestTarget(*ARequest, *currentUri_, protocolVersion_);
}

void TKoCustomHTTP::ComposeHead(TKoHTTPProtocol& AWorker, TKoURI* AURI) {
    TKoHTTPRequest* request = AWorker.Request();
    ComposeRequestHead(*request, proxyParams_.get());
    if (AURI != nullptr) AddRequestCookies(AURI, request);
    CheckRequestHead(*request);
}

void TKoCustomHTTP::OpenTunnel(const TKoPassPlan& APlan) {
    TKoHTTPProtocol tunnel;
    TMemoryStream body;
    TKoHTTPRequest* connect = tunnel.Request();
    TKoHTTPResponse* answer = tunnel.Response();
    answer->SetBodyStream(&body);
    PlanTunnelRequest(*connect, *Request(), APlan);
    const std::int32_t limit = std::max(maxAuthRetries_, 0) + 1;
    for (std::int32_t sent = 0;; ++sent) {
        if (sent == limit) EKoException::RaiseNew(FormatText(RSHTTPTunnelNotEstablished, sent));
        connection_.EnsureConnected(*answer, protocolVersion_, APlan.ConnectIPVersion);
        exchangeInStep_ = false;
        ComposeHead(tunnel, nullptr);
        const std::unique_ptr<TKoHTTPExchange> exchange = OpenExchange();
        exchange->SendHead(*connect, nullptr);
        // The proxy's own answer: the cookies it sets are not the origin's, so none is kept.
        RequireHandler();
        ReadTunnelAnswerHead({IOHandler(), headerLineLimit_, [this] { DropConnection(); }}, answer);
        if (IsTunnelOpened(answer->StatusCode())) break;
        const TKoResponseAction action = ActOnTunnelAnswer(tunnel, *exchange);
        if (action.Refusal) throw *action.Refusal;
        // What is left of the answer's body would be read as the next answer.
        if (action.BodyLeftInConnection) DropConnection();
        exchangeInStep_ = !action.BodyLeftInConnection;
    }
    exchangeInStep_ = true;
    connection_.MarkTunnelOpen(APlan.TunnelTarget);
    connection_.StartTlsInTunnel(APlan);
}

TKoResponseAction TKoCustomHTTP::ActOnTunnelAnswer(TKoHTTPProtocol& ATunnel,
                                                   TKoHTTPExchange& AExchange) {
    // Only a proxy's challenge asks for the "CONNECT" again, and never where a "Location" of its
    // says: a redirect or any other answer is no tunnel, and following it would send the
    // tunnel's request where the proxy chose.
    const bool mayContinue = HeadersMayContinue(ATunnel.Response());
    if (ATunnel.Response()->StatusCode() != 407) return Refuse(ATunnel, AExchange, {});
    if (!mayContinue) {
        ATunnel.Response()->SetKeepConnection(false);
        return {nsFinished, true};
    }
    return AnswerChallenge(ATunnel, AExchange, chTunnelProxy, {});
}

bool TKoCustomHTTP::NotifyRedirect(std::string& ALocation, std::string& AMethod,
                                   std::int32_t ARedirectCount) {
    bool handled = handleRedirects_;
    if (onRedirect_) {
        std::int32_t count = ARedirectCount;
        onRedirect_(this, ALocation, count, handled, AMethod);
    }
    return handled;
}

bool TKoCustomHTTP::TryAuthorization(TKoHTTPRequest* ARequest, TKoHTTPResponse* AResponse) {
    ++authAttempts_;
    return AnswerServerChallenge(*ARequest, *AResponse,
                                 {this, onSelectAuthorization_, onAuthorization_});
}

bool TKoCustomHTTP::TryProxyAuthorization(TKoHTTPRequest*, TKoHTTPResponse* AResponse) {
    ++proxyAuthAttempts_;
    return AnswerProxyChallenge(*proxyParams_, *AResponse,
                                {this, onSelectProxyAuthorization_, onProxyAuthorization_});
}

void TKoCustomHTTP::AddRequestCookies(TKoURI* AURI, TKoHTTPRequest* ARequest) {
    if (cookieManager_ == nullptr) return;
    const TKoConnectionKind kind = ARequest->ConnectionKind();
    // A tunnel carries TLS only for an https URL.
    const bool secure = kind == ckDirectTls || (kind == ckProxyTunnel && IsHttps(AURI->Protocol()));
    const std::string cookies = cookieManager_->CookieHeaderFor(AURI, secure);
    if (!cookies.empty()) ARequest->WireHeaders()->SetHeader("Cookie", cookies);
}

void TKoCustomHTTP::StoreResponseCookies(TKoHTTPRequest*, TKoHTTPResponse* AResponse) {
    if (cookieManager_ == nullptr && allowCookies_) cookieManager_.Own(new TKoCookieManager(this));
    if (cookieManager_ == nullptr) return;
    const std::string& host = currentUri_->Host();
    TStringList values;
    AResponse->WireHeaders()->CollectValues("Set-cookie", &values);
    for (int i = 0; i < values.Count(); ++i) cookieManager_->AddCookieText(values.Strings(i), host);
    values.Clear();
    AResponse->WireHeaders()->CollectValues("Set-cookie2", &values);
    for (int i = 0; i < values.Count(); ++i)
        cookieManager_->AddCookie2Text(values.Strings(i), host);
}

void TKoCustomHTTP::SetRequest(const TKoHTTPRequest* AValue) {
    Request()->Assign(AValue);
}

void TKoCustomHTTP::SetProxyParams(const TKoProxyConnectionInfo* AValue) {
    proxyParams_->Assign(AValue);
}

void TKoCustomHTTP::SetCookieManager(TKoCookieManager* AValue) {
    if (cookieManager_ != nullptr && !cookieManager_.Owns())
        cookieManager_->RemoveFreeNotification(this);
    cookieManager_.Borrow(AValue);  // an implicit manager is freed first
    if (AValue != nullptr) AValue->FreeNotification(this);
}

void TKoCustomHTTP::SetCompressor(TKoZLibCompressorBase* AValue) {
    if (compressor_ != nullptr) compressor_->RemoveFreeNotification(this);
    compressor_ = AValue;
    if (compressor_ != nullptr) compressor_->FreeNotification(this);
}

void TKoCustomHTTP::FireDisconnected() {
    TKoTCPClientCustom::FireDisconnected();
    ForgetFinishedAuthentication(*Request(), *proxyParams_);
}

void TKoCustomHTTP::Notification(TComponent* AComponent, TOperation Operation) {
    if (Operation == opRemove) {
        // Freed elsewhere: let go of it unfreed.
        if (AComponent == cookieManager_.Get()) cookieManager_.Release();
        if (AComponent == compressor_) compressor_ = nullptr;
    }
    TKoTCPClientCustom::Notification(AComponent, Operation);
}

}  // namespace ko
