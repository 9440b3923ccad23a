#include "ko/http/KoHTTP.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "ko/core/KoException.h"
#include "ko/core/KoGlobalProtocols.h"
#include "ko/core/KoResourceStrings.h"
#include "ko/core/KoSys.h"
#include "ko/http/KoCookieManager.h"
#include "ko/http/KoHTTPBody.h"
#include "ko/http/KoRequestTarget.h"
#include "ko/http/KoURI.h"
#include "ko/http/KoZLibCompressorBase.h"
#include "ko/net/KoIOHandler.h"
#include "ko/net/KoIOHandlerSocket.h"
#include "ko/platform/ScopeGuard.h"
#include "ko/platform/Streams.h"
#include "ko/platform/SysUtils.h"
#include "ko/sockets/KoSocketHandle.h"
#include "ko/tls/KoSSL.h"

namespace ko {

namespace {

/// The socket error of a connection the peer reset (ECONNRESET), as the message catalogue
/// numbers it.
constexpr std::int32_t ConnectionResetByPeer = 10054;

/// The "Connection" value the client adds for an HTTP/1.0 server that would otherwise close.
constexpr char KeepAlive[] = "keep-alive";

/// How often one challenge may ask the program for credentials that the scheme then still
/// finds wanting.
constexpr int kApplicationAskLimit = 3;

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

/// The first challenge whose scheme is registered (with AFirstOnly, only the first challenge
/// is looked at); an empty class when there is none.
TKoAuthenticationClass KnownScheme(const TStringList& AChallenges, bool AFirstOnly) {
    const int count = AFirstOnly ? std::min(AChallenges.Count(), 1) : AChallenges.Count();
    for (int i = 0; i < count; ++i) {
        std::string challenge = AChallenges.Strings(i);
        TKoAuthenticationClass scheme = FindAuthScheme(TakeToken(challenge, " "));
        if (scheme) return scheme;
    }
    return {};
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
    bool HasOrigin = false;
    TKoRequestTarget Origin;
    TKoRequestTarget Previous;
    bool LeftHttps = false;
    bool Redirected = false;
    // Where an answered challenge sends the request again.
    std::string RetryUrl;
};

TKoCustomHTTP::TKoCustomHTTP(TComponent* AOwner)
    : TKoTCPClientCustom(AOwner),
      currentUri_(std::make_unique<TKoURI>()),
      worker_(std::make_unique<TKoHTTPProtocol>(this)),
      proxyParams_(std::make_unique<TKoProxyConnectionInfo>()) {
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
        SetUpPass(ACycle, afterRedirect);
        SendAndReadHead(request);
        // After 101 the connection speaks another protocol.
        const bool switchedProtocol = Response()->StatusCode() == 101;
        const TKoResponseAction action = ActOnResponse(*worker_, ACycle.IgnoreReplies);
        exchangeInStep_ = !switchedProtocol && !action.BodyLeftInConnection;
        if (action.Refusal) throw *action.Refusal;
        if (action.Next == nsFinished) return;
        // The next pass goes on a fresh connection when this one was to close.
        if (RequestAsksToClose()) DropConnection();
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

void TKoCustomHTTP::SendAndReadHead(TKoHTTPRequest* ARequest) {
    const std::uint64_t connectsBefore = connectsMade_;
    OpenAndSendRequest(ARequest, Response());
    const bool reused = connectsMade_ == connectsBefore;
    if (!reused || ARequest->BodySource() != nullptr) return ReadFinalResponseHead();
    try {
        ReadFinalResponseHead();
        return;
    } catch (const EKoConnClosedGracefully&) {
        // Closed before a byte of the answer: the server ended the idle connection.
    } catch (const EKoSocketError& failure) {
        // The same close, when the request reached the server's system after the server had
        // gone: it answers the request's bytes with a reset.
        if (failure.SocketErrorNumber() != ConnectionResetByPeer) throw;
    }
    DropConnection();
    OpenAndSendRequest(ARequest, Response());
    ReadFinalResponseHead();
}

void TKoCustomHTTP::SetUpPass(TKoRequestCycle& ACycle, bool AAfterRedirect) {
    TKoHTTPRequest* request = Request();
    SetUpRequest(request);
    if (TKoSSLIOHandlerSocketBase* ssl = SSLHandler()) ssl->SetTargetUri(currentUri_->PlainText());
    const TKoRequestTarget target = TargetOf(*currentUri_);
    if (!ACycle.HasOrigin) {
        ACycle.Origin = target;
        ACycle.HasOrigin = true;
    } else if (AAfterRedirect) {
        if (IsHttps(ACycle.Previous.Protocol) && !IsHttps(target.Protocol)) ACycle.LeftHttps = true;
        if (ACycle.LeftHttps || !SameTarget(ACycle.Origin, target)) {
            ACycle.Credentials.Withhold();
        } else {
            ACycle.Credentials.Restore();
        }
        currentUri_->SetUsername(request->Username());
        currentUri_->SetPassword(request->Password());
    }
    ACycle.Previous = target;
    // After a redirect the URL of the cycle names another resource: retry the one answered.
    constexpr bool withUserInfo = false;
    constexpr bool withFragment = false;
    ACycle.RetryUrl =
        ACycle.Redirected ? currentUri_->Compose(withUserInfo, withFragment) : ACycle.Url;
    worker_->CheckRequestHead(proxyParams_.get());
}

void TKoCustomHTTP::ReadFinalResponseHead() {
    TKoHTTPResponse* response = Response();
    std::int32_t interimAnswers = 0;
    std::int64_t interimBytes = 0;
    for (;;) {
        response->SetStatusLine(ReadStatusLine());
        const std::int32_t headBytes = ReadResponseHead(HeadContext(), response);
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

TKoResponseAction TKoCustomHTTP::ActOnResponse(TKoHTTPProtocol& AWorker,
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
            return {nsFinished, AWorker.ReadBodyIntoStream(BodyContext(AWorker))};
        case vkRedirect:
            return FollowRedirect(AWorker, verdict, AIgnoreReplies);
        case vkChallenge:
        case vkProxyChallenge:
            return AnswerChallenge(AWorker, verdict.Kind == vkProxyChallenge, AIgnoreReplies);
        case vkRefuse:
            break;
    }
    return Refuse(AWorker, AIgnoreReplies);
}

bool TKoCustomHTTP::HeadersMayContinue(TKoHTTPResponse* AResponse) {
    bool mayContinue = true;
    if (onHeadersAvailable_) onHeadersAvailable_(this, AResponse->WireHeaders(), mayContinue);
    return mayContinue;
}

TKoResponseAction TKoCustomHTTP::FollowRedirect(TKoHTTPProtocol& AWorker,
                                                const TKoResponseVerdict& AVerdict,
                                                const std::vector<std::int16_t>& AIgnoreReplies) {
    ++redirectsFollowed_;
    std::string location = AVerdict.Location;
    std::string method = AVerdict.Method;
    const bool follow = handleRedirects_ && redirectsFollowed_ < redirectMaximum_;
    if (!NotifyRedirect(location, method, redirectsFollowed_))
        return Refuse(AWorker, AIgnoreReplies);
    // Drained as an answer to the method that was sent, before the handler's method applies.
    DrainRedirectBody(AWorker);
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

void TKoCustomHTTP::DrainRedirectBody(TKoHTTPProtocol& AWorker) {
    if (!IsConnected()) return;
    bool drained = true;
    {
        TKoIOHandler* io = IOHandler();
        TScopeExit restoreTimeout([io, saved = io->ReadTimeout()] { io->SetReadTimeout(saved); });
        io->SetReadTimeout(RedirectBodyReadTimeout);
        try {
            AWorker.DrainBody(BodyContext(AWorker));
        } catch (...) {
            // Nobody reads this body: its failure only costs the connection.
            drained = false;
        }
    }
    // What was not drained would be read as the next answer.
    if (!drained) DropConnection();
}

TKoResponseAction TKoCustomHTTP::AnswerChallenge(TKoHTTPProtocol& AWorker, bool AProxy,
                                                 const std::vector<std::int16_t>& AIgnoreReplies) {
    TKoHTTPRequest* request = AWorker.Request();
    TKoHTTPResponse* response = AWorker.Response();
    const bool answered =
        AProxy ? proxyAuthAttempts_ < maxAuthRetries_ && TryProxyAuthorization(request, response)
               : authAttempts_ < maxAuthRetries_ && TryAuthorization(request, response);
    if (answered && httpOptions_.Contains(hoInProcessAuth)) {
        AWorker.DrainBody(BodyContext(AWorker));
        return {nsAuthRetry};
    }
    if (answered) return {nsFinished, AWorker.ReadBodyIntoStream(BodyContext(AWorker))};
    TKoAuthentication* authenticator =
        AProxy ? proxyParams_->Authenticator() : request->Authenticator();
    if (authenticator != nullptr) authenticator->ResetSteps();
    return Refuse(AWorker, AIgnoreReplies);
}

TKoResponseAction TKoCustomHTTP::Refuse(TKoHTTPProtocol& AWorker,
                                        const std::vector<std::int16_t>& AIgnoreReplies) {
    std::string body = AWorker.ReadRefusedBody(BodyContext(AWorker));
    const std::int32_t code = AWorker.Response()->StatusCode();
    TKoResponseAction action;
    if (!IsIgnored(code, AIgnoreReplies))
        action.Refusal.emplace(code, AWorker.Response()->StatusLine(), std::move(body));
    return action;
}

TKoBodyReadContext TKoCustomHTTP::BodyContext(const TKoHTTPProtocol& AWorker) {
    TKoBodyReadContext context;
    context.Handler = IOHandler();
    // The exchange's own method decides: an answer to a tunnel's "CONNECT" has its body whatever
    // the method of the request that goes through the tunnel later.
    context.RequestMethod = AWorker.Request()->RequestMethod();
    context.Compressor = compressor_;
    context.TrailerLineLimit = headerLineLimit_;
    context.Events = this;
    context.EndConnection = [this] { DropConnection(); };
    return context;
}

TKoHeadReadContext TKoCustomHTTP::HeadContext() {
    RequireHandler();
    return {IOHandler(), headerLineLimit_, [this] { DropConnection(); }};
}

std::string TKoCustomHTTP::ReadStatusLine() {
    RequireHandler();
    return ReadProtocolLine(IOHandler());
}

void TKoCustomHTTP::FinishConnection() {
    TKoHTTPResponse* response = Response();
    // A client that said "close" sends nothing more on the connection (RFC 9112, 9.6), whatever
    // the server answered.
    if (response->KeepConnection() && exchangeInStep_ && !RequestAsksToClose()) return;
    response->SetKeepConnection(false);
    DropConnection();
}

void TKoCustomHTTP::DropConnection() {
    openTunnel_.clear();
    EndConnection();
    if (IOHandler() != nullptr) IOHandler()->TakeInputText();
}

void TKoCustomHTTP::SetUpRequest(TKoHTTPRequest* ARequest) {
    const TKoURI parsed(ReferenceText(ARequest->RequestUrl(), currentUri_->Protocol()));
    // Before the URL becomes the target: a server's redirect chooses what is looked up next.
    CheckUrlAuthority(parsed);
    if (!parsed.Username().empty()) {
        ARequest->SetUsername(parsed.Username());
        ARequest->SetPassword(parsed.Password());
    }
    TKoURI& current = *currentUri_;
    current.SetUsername(ARequest->Username());
    current.SetPassword(ARequest->Password());
    ResolveAgainst(current, parsed);
    if (!parsed.Host().empty()) {
        current.SetHost(parsed.Host());
        // A relative URL keeps the version of the host it is relative to.
        current.SetIPVersion(parsed.IPVersion());
    }
    if (!parsed.Protocol().empty()) {
        current.SetProtocol(parsed.Protocol());
    } else {
        current.SetProtocol(IsHttps(current.Protocol()) ? "https" : "http");
    }
    if (!parsed.Port().empty()) {
        current.SetPort(parsed.Port());
    } else if (TextEquals(parsed.Protocol(), "http")) {
        current.SetPort("80");
    } else if (IsHttps(parsed.Protocol())) {
        current.SetPort("443");
    } else if (current.Port().empty()) {
        EKoUnknownProtocol::RaiseNew(RSUnknownProtocol);
    }
    ARequest->SetRequestUrl(current.Path() + current.DocumentName() + current.Query());
    const std::string& method = ARequest->RequestMethod();
    if (method == "OPTIONS" && TextEquals(parsed.DocumentName(), "*"))
        ARequest->SetRequestUrl(parsed.DocumentName());
    ARequest->SetHostIPVersion(current.IPVersion());
    const bool needsVersion11 =
        method == "TRACE" || method == "PUT" || method == "OPTIONS" || method == "DELETE";
    if (needsVersion11 && protocolVersion_ != pv1_1) EKoException::RaiseNew(RSMethodRequiresHTTP11);
    TStream* source = ARequest->BodySource();
    ARequest->SetContentLength(source != nullptr ? source->Size() : -1);
    ARequest->SetHost(HostLineValue());
}

std::string TKoCustomHTTP::TargetHostAndPort() const {
    const TKoURI& current = *currentUri_;
    // An IPv6 literal keeps its brackets, or its colons would run into the port's.
    const std::string host =
        current.Host().find(':') != std::string::npos ? "[" + current.Host() + "]" : current.Host();
    return host + ":" + current.Port();
}

std::string TKoCustomHTTP::HostLineValue() const {
    const std::string hostAndPort = TargetHostAndPort();
    if (currentUri_->Port() != "80") return hostAndPort;
    return hostAndPort.substr(0, hostAndPort.rfind(':'));
}

TKoSSLIOHandlerSocketBase* TKoCustomHTTP::SSLHandler() const {
    return dynamic_cast<TKoSSLIOHandlerSocketBase*>(IOHandler());
}

TKoConnectionKind TKoCustomHTTP::ChooseConnectTarget() {
    const bool https = IsHttps(currentUri_->Protocol());
    return proxyParams_->ProxyServer().empty() ? ChooseDirectTarget(https)
                                               : ChooseProxyTarget(https);
}

TKoConnectionKind TKoCustomHTTP::ChooseProxyTarget(bool AHttps) {
    TKoSSLIOHandlerSocketBase* ssl = SSLHandler();
    MoveConnectionTo(proxyParams_->ProxyServer(), proxyParams_->ProxyPort());
    const bool tunnel = AHttps || tunnelHttpThroughProxy_;
    // An open tunnel leads to its server, not to the proxy: only a request for that same server
    // may go down it.
    if (IsConnected() && !openTunnel_.empty() && (!tunnel || openTunnel_ != TargetHostAndPort()))
        DropConnection();
    if (!tunnel) {
        if (ssl != nullptr) ssl->SetClearText(true);
        return ckProxy;
    }
    if (AHttps && IOHandler() != nullptr && ssl == nullptr)
        EKoIOHandlerPropInvalid::RaiseNew(RSIOHandlerPropInvalid);
    // The "CONNECT" goes in clear; an open tunnel stays as it is.
    if (ssl != nullptr && !(IsConnected() && !openTunnel_.empty())) ssl->SetClearText(true);
    return ckProxyTunnel;
}

TKoConnectionKind TKoCustomHTTP::ChooseDirectTarget(bool AHttps) {
    TKoIOHandlerSocket* socket = SocketHandler();
    // A name reached over IPv6 after its IPv4 address failed is still the same server.
    const bool fellBack = socket != nullptr && socket->FallbackToIPv6() &&
                          socket->IPVersion() == Ko_IPv6 && currentUri_->IPVersion() == Ko_IPv4;
    if (socket != nullptr && socket->HasOpenSocket() && !fellBack &&
        socket->SocketHandle()->IPVersion() != currentUri_->IPVersion() && IsConnected())
        DropConnection();
    MoveConnectionTo(currentUri_->Host(), ParseIntDef(currentUri_->Port(), 80));
    TKoSSLIOHandlerSocketBase* ssl = SSLHandler();
    if (AHttps) {
        EKoIOHandlerPropInvalid::RaiseIfUnset(ssl, RSIOHandlerPropInvalid);
        ssl->SetClearText(false);
        return ckDirectTls;
    }
    if (ssl != nullptr) ssl->SetClearText(true);
    return ckDirect;
}

void TKoCustomHTTP::MoveConnectionTo(const std::string& AHost, std::int32_t APort) {
    if (IsConnected() && (!TextEquals(Host(), AHost) || Port() != APort)) DropConnection();
    SetHost(AHost);
    SetPort(APort);
}

void TKoCustomHTTP::OpenAndSendRequest(TKoHTTPRequest* ARequest, TKoHTTPResponse* AResponse) {
    const TKoConnectionKind kind = ChooseConnectTarget();
    ARequest->SetConnectionKind(kind);
    if (kind == ckProxy) ARequest->SetRequestUrl(currentUri_->PlainText());
    ChooseConnectionHeaders(ARequest, kind);
    ChooseAcceptEncoding(ARequest);
    const std::uint64_t connectsBefore = connectsMade_;
    bool tunnelOpened = false;
    if (kind != ckProxyTunnel) {
        EnsureConnected(AResponse);
    } else if (!TunnelStillOpen(AResponse)) {
        OpenTunnel(ARequest);
        tunnelOpened = true;
    }
    if (tunnelOpened || connectsMade_ != connectsBefore) RefuseEarlyBytes(kind);
    exchangeInStep_ = false;
    // Whatever the method, a body source is announced with its length, so it is sent too: a
    // head that announces bytes it never sends leaves the server waiting for them.
    SendRequestHead(*worker_, currentUri_.get(), ARequest->BodySource());
}

void TKoCustomHTTP::RefuseEarlyBytes(TKoConnectionKind AKind) {
    // Over TLS the handshake has already refused what came before it, and what the server sends
    // after it is its own.
    const bool clear =
        AKind == ckDirect || (AKind == ckProxyTunnel && !IsHttps(currentUri_->Protocol()));
    if (!clear || !ThroughProxy(AKind)) return;
    // One look, so that what the proxy sent with its answer is taken in as well.
    constexpr bool raiseIfClosed = false;
    CheckPeerClosed(raiseIfClosed);
    TKoIOHandler* io = IOHandler();
    if (io == nullptr || io->HasNoInput()) return;
    const std::int64_t count = io->PendingInput()->ByteCount();
    DropConnection();
    EKoProxyDataBeforeRequest::RaiseNew(
        FormatText(RSHTTPProxyDataBeforeRequest, static_cast<int>(count)));
}

bool TKoCustomHTTP::ThroughProxy(TKoConnectionKind AKind) const {
    if (AKind == ckProxyTunnel) return true;
    const TKoIOHandlerSocket* socket = SocketHandler();
    return socket != nullptr && socket->ProxyToGoThrough() != nullptr;
}

void TKoCustomHTTP::SendRequestHead(TKoHTTPProtocol& AWorker, TKoURI* AURI, TStream* ABody) {
    AWorker.ComposeRequestHead(proxyParams_.get());
    if (AURI != nullptr) AddRequestCookies(AURI, AWorker.Request());
    AWorker.SendComposedHead(IOHandler(), protocolVersion_, ABody);
}

void TKoCustomHTTP::ChooseConnectionHeaders(TKoHTTPRequest* ARequest, TKoConnectionKind AKind) {
    const bool version10 = protocolVersion_ == pv1_0;
    switch (AKind) {
        case ckDirect:
            if (version10 && ARequest->Connection().empty()) {
                ARequest->SetConnection(KeepAlive);
                addedKeepAlive_ = true;
            }
            break;
        case ckProxy:
            if (version10 && ARequest->Connection().empty())
                ARequest->SetProxyConnection(KeepAlive);
            break;
        case ckDirectTls:
        case ckProxyTunnel:
            // Only the client's own "keep-alive", meant for a plain HTTP/1.0 server, goes; a value
            // the caller set stays, and a "close" among them is kept to after the answer.
            if (addedKeepAlive_ && ARequest->Connection() == KeepAlive) ARequest->SetConnection("");
            addedKeepAlive_ = false;
            break;
    }
}

bool TKoCustomHTTP::RequestAsksToClose() const {
    for (std::string options = Request()->Connection(); !options.empty();)
        if (TextEquals(TrimText(TakeToken(options, ",")), "close")) return true;
    return false;
}

void TKoCustomHTTP::ChooseAcceptEncoding(TKoHTTPRequest* ARequest) {
    std::string encoding = ARequest->AcceptEncoding();
    const bool namesCoding =
        encoding.find("deflate") != std::string::npos || encoding.find("gzip") != std::string::npos;
    if (compressor_ != nullptr && !namesCoding) encoding = "deflate, gzip, ";
    if (encoding.find("identity") == std::string::npos) {
        // A list of the caller's own gets a separator before the added coding.
        const bool open = encoding.empty() || encoding.back() == ' ' || encoding.back() == ',';
        encoding += open ? "identity" : ", identity";
    }
    ARequest->SetAcceptEncoding(encoding);
}

void TKoCustomHTTP::OpenTunnel(TKoHTTPRequest* ARequest) {
    TKoHTTPProtocol tunnel(this);
    TMemoryStream body;
    TKoHTTPRequest* connect = tunnel.Request();
    TKoHTTPResponse* answer = tunnel.Response();
    answer->SetBodyStream(&body);
    connect->SetUserAgent(ARequest->UserAgent());
    connect->SetHost(ARequest->Host());
    connect->SetPragma("no-cache");
    connect->SetRequestUrl(TargetHostAndPort());
    connect->SetRequestMethod("CONNECT");
    connect->SetConnectionKind(ckProxy);  // the CONNECT itself is addressed to the proxy
    connect->SetProxyConnection("keep-alive");
    const std::int32_t limit = std::max(maxAuthRetries_, 0) + 1;
    for (std::int32_t sent = 0;; ++sent) {
        if (sent == limit) EKoException::RaiseNew(FormatText(RSHTTPTunnelNotEstablished, sent));
        EnsureConnected(answer);
        exchangeInStep_ = false;
        SendRequestHead(tunnel, nullptr, nullptr);
        const std::string line = ReadStatusLine();
        if (line.empty()) {
            answer->SetStatusLine("HTTP/1.0 200 OK");
            answer->SetConnection("close");
        } else {
            // The proxy's own answer: the cookies it sets are not the origin's, so none is kept.
            answer->SetStatusLine(line);
            ReadResponseHead(HeadContext(), answer);
        }
        if (IsTunnelOpened(answer->StatusCode())) break;
        const TKoResponseAction action = ActOnTunnelAnswer(tunnel);
        if (action.Refusal) throw *action.Refusal;
        // What is left of the answer's body would be read as the next answer.
        if (action.BodyLeftInConnection) DropConnection();
        exchangeInStep_ = !action.BodyLeftInConnection;
    }
    exchangeInStep_ = true;
    openTunnel_ = TargetHostAndPort();
    TKoSSLIOHandlerSocketBase* ssl = SSLHandler();
    if (ssl != nullptr && IsHttps(currentUri_->Protocol())) ssl->SetClearText(false);
}

TKoResponseAction TKoCustomHTTP::ActOnTunnelAnswer(TKoHTTPProtocol& ATunnel) {
    // Only a proxy's challenge asks for the "CONNECT" again; a redirect or any other answer is no
    // tunnel, and following it would send the tunnel's request where the proxy chose.
    if (ATunnel.Response()->StatusCode() == 407) return ActOnResponse(ATunnel, {});
    HeadersMayContinue(ATunnel.Response());
    return Refuse(ATunnel, {});
}

bool TKoCustomHTTP::TunnelStillOpen(TKoHTTPResponse* AResponse) {
    return !openTunnel_.empty() && ConnectionReusable(AResponse) &&
           openTunnel_ == TargetHostAndPort();
}

bool TKoCustomHTTP::ConnectionReusable(TKoHTTPResponse* AResponse) {
    if (!AResponse->KeepConnection()) DropConnection();
    constexpr bool raiseIfClosed = false;
    CheckPeerClosed(raiseIfClosed);
    // One look: it also takes in what waits on the connection.
    if (!IsConnected()) return false;
    // Bytes before the request is sent answer nothing that was asked, yet read after it they
    // would pass for its answer: the connection is out of step and a fresh one carries it.
    if (IOHandler()->HasNoInput()) return true;
    DropConnection();
    return false;
}

void TKoCustomHTTP::EnsureConnected(TKoHTTPResponse* AResponse) {
    if (ConnectionReusable(AResponse)) return;
    openTunnel_.clear();  // a new connection is no tunnel until a "CONNECT" makes it one
    ++connectsMade_;
    SetIPVersion(ConnectIPVersion());
    try {
        ConnectToServer();
    } catch (const EKoSSLProtocolReplyError&) {
        DropConnection();
        throw;
    }
}

TKoIPVersion TKoCustomHTTP::ConnectIPVersion() const {
    const TKoConnectionKind kind = Request()->ConnectionKind();
    if (kind != ckProxy && kind != ckProxyTunnel) return currentUri_->IPVersion();
    // The proxy's own address decides, not the server's behind it.
    return proxyParams_->ProxyServer().find(':') != std::string::npos ? Ko_IPv6 : Ko_IPv4;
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
    TKoHeaderList* challenges = AResponse->WWWAuthenticate();
    if (ARequest->Authenticator() == nullptr) {
        constexpr bool anyChallenge = false;
        TKoAuthenticationClass scheme = KnownScheme(*challenges, anyChallenge);
        if (!scheme) return false;
        if (onSelectAuthorization_) onSelectAuthorization_(this, scheme, challenges);
        if (!scheme) return false;
        ARequest->SetAuthenticator(scheme.Create());
    }
    if (!onAuthorization_ && TrimText(ARequest->Password()).empty()) return false;
    TKoAuthentication* authenticator = ARequest->Authenticator();
    authenticator->SetUsername(ARequest->Username());
    authenticator->SetPassword(ARequest->Password());
    authenticator->SchemeParams()->SetHeader("Authorization", authenticator->AuthorizationText());
    authenticator->SetChallenge(*challenges);
    for (int asked = 0;; ++asked) {
        const AuthNextStep step = authenticator->Advance();
        if (step != asAskApplication) return step == asSendRequest;
        if (!onAuthorization_ || asked == kApplicationAskLimit) return false;
        authenticator->SetUsername(ARequest->Username());
        authenticator->SetPassword(ARequest->Password());
        bool handled = false;
        onAuthorization_(this, authenticator, handled);
        if (!handled) return false;
        ARequest->SetBasicAuthentication(true);
        ARequest->SetUsername(authenticator->Username());
        ARequest->SetPassword(authenticator->Password());
    }
}

bool TKoCustomHTTP::TryProxyAuthorization(TKoHTTPRequest*, TKoHTTPResponse* AResponse) {
    ++proxyAuthAttempts_;
    TKoHeaderList* challenges = AResponse->ProxyAuthenticate();
    TKoProxyConnectionInfo& proxy = *proxyParams_;
    if (proxy.Authenticator() == nullptr) {
        if (challenges->IsEmpty()) return false;
        // A proxy's first challenge decides.
        constexpr bool firstChallengeOnly = true;
        TKoAuthenticationClass scheme = KnownScheme(*challenges, firstChallengeOnly);
        if (onSelectProxyAuthorization_) onSelectProxyAuthorization_(this, scheme, challenges);
        if (scheme) proxy.SetAuthenticator(scheme.Create());
    }
    TKoAuthentication* authenticator = proxy.Authenticator();
    if (authenticator == nullptr || !onProxyAuthorization_) return false;
    authenticator->SetUsername(proxy.ProxyUsername());
    authenticator->SetPassword(proxy.ProxyPassword());
    authenticator->SetChallenge(*challenges);
    for (int asked = 0;; ++asked) {
        const AuthNextStep step = authenticator->Advance();
        if (step != asAskApplication) return step == asSendRequest;
        if (asked == kApplicationAskLimit) return false;
        authenticator->SetUsername(proxy.ProxyUsername());
        authenticator->SetPassword(proxy.ProxyPassword());
        bool handled = false;
        onProxyAuthorization_(this, authenticator, handled);
        if (!handled) return false;
        proxy.SetProxyUsername(authenticator->Username());
        proxy.SetProxyPassword(authenticator->Password());
    }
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
    TKoHTTPRequest* request = Request();
    TKoAuthentication* authenticator = request->Authenticator();
    if (authenticator != nullptr && authenticator->StepCount() == authenticator->StepIndex())
        request->SetAuthenticator(nullptr);
    TKoAuthentication* proxyAuthenticator = proxyParams_->Authenticator();
    if (proxyAuthenticator != nullptr &&
        proxyAuthenticator->StepCount() == proxyAuthenticator->StepIndex())
        proxyAuthenticator->ResetSteps();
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
