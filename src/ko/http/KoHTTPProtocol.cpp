#include "ko/http/KoHTTPProtocol.h"

#include <algorithm>
#include <utility>

#include "ko/core/KoException.h"
#include "ko/core/KoResourceStrings.h"
#include "ko/core/KoSys.h"
#include "ko/http/KoAuthentication.h"
#include "ko/http/KoHTTP.h"
#include "ko/http/KoHTTPBody.h"
#include "ko/net/KoIOHandler.h"
#include "ko/platform/Streams.h"

namespace ko {

namespace {

/// The largest request body sent in the same write as its head; a larger one is streamed.
constexpr std::int64_t BodyInHeadWriteLimit = 64 * 1024;

/// Bytes of one response head, status line and line ends counted, as curl allows: no real
/// server comes near it, and it bounds what a hostile one can make the client hold.
constexpr std::int32_t HeadByteLimit = 300 * 1024;

/// Digits only; more than nine cannot be a 32-bit code.
std::int32_t DecimalOrMinusOne(const std::string& Text) {
    if (Text.empty() || Text.size() > 9) return -1;
    std::int32_t value = 0;
    for (char c : Text) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

bool HoldsControlCharacter(const std::string& Text) {
    return Text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
}

/// The text before the first ":" of a header line, for naming the line in a failure.
std::string LineName(const std::string& Line) {
    return Line.substr(0, std::min(Line.find(':'), std::size_t{64}));
}

[[noreturn]] void RefuseRequestPart(const std::string& APart) {
    EKoException::RaiseNew(FormatText(RSHTTPRequestControlCharacter, APart));
}

void RefuseControlCharactersInLines(const TStringList& Lines) {
    for (int i = 0; i < Lines.Count(); ++i) {
        if (HoldsControlCharacter(Lines.Strings(i)))
            RefuseRequestPart("header \"" + LineName(Lines.Strings(i)) + "\"");
    }
}

/// Header values are checked one by one as well as the composed lines: composing folds a value
/// with a line break in it over continuation lines, which would hide the break.
void RefuseControlCharacters(TKoHTTPRequest& ARequest) {
    if (HoldsControlCharacter(ARequest.RequestMethod())) RefuseRequestPart("method");
    if (HoldsControlCharacter(ARequest.RequestUrl())) RefuseRequestPart("target");
    const std::pair<const char*, const std::string*> values[] = {
        {"Connection", &ARequest.Connection()},
        {"Content-Version", &ARequest.ContentVersion()},
        {"Content-Encoding", &ARequest.ContentEncoding()},
        {"Content-Language", &ARequest.ContentLanguage()},
        {"Content-Type", &ARequest.ContentType()},
        {"Cache-control", &ARequest.CacheControl()},
        {"Pragma", &ARequest.Pragma()},
        {"Proxy-Connection", &ARequest.ProxyConnection()},
        {"Host", &ARequest.Host()},
        {"Accept", &ARequest.Accept()},
        {"Accept-Charset", &ARequest.AcceptCharSet()},
        {"Accept-Encoding", &ARequest.AcceptEncoding()},
        {"Accept-Language", &ARequest.AcceptLanguage()},
        {"From", &ARequest.From()},
        {"Referer", &ARequest.Referer()},
        {"User-Agent", &ARequest.UserAgent()},
        {"Range", &ARequest.Range()},
    };
    for (const auto& [name, value] : values) {
        if (HoldsControlCharacter(*value))
            RefuseRequestPart(std::string("header \"") + name + "\"");
    }
    RefuseControlCharactersInLines(*ARequest.CustomHeaders());
    RefuseControlCharactersInLines(*ARequest.WireHeaders());
}

/// A header line may hold tab but no other control character: a NUL or a bare CR is read one way
/// here and another way by whatever stands between the client and the server.
/// Answers the position of the first such byte, or npos.
std::size_t ForbiddenHeaderByteAt(const std::string& ALine) {
    const auto found = std::find_if(ALine.begin(), ALine.end(), [](char AChar) {
        const auto byte = static_cast<unsigned char>(AChar);
        return (byte < 0x20 && byte != '\t') || byte == 0x7F;
    });
    return found == ALine.end() ? std::string::npos
                                : static_cast<std::size_t>(found - ALine.begin());
}

bool IsIgnored(std::int32_t ACode, const std::vector<std::int16_t>& AIgnoreReplies) {
    return std::find(AIgnoreReplies.begin(), AIgnoreReplies.end(), ACode) != AIgnoreReplies.end();
}

/// How much of a refused answer's body its exception carries: an error page, never a download.
constexpr std::int64_t RefusedBodyKeptLimit = 64 * 1024;
/// How much of a body nobody keeps is read past what is kept, so that the connection can carry
/// the next request; beyond it dropping the connection is cheaper than reading on.
constexpr std::int64_t DrainLimit = 1024 * 1024;

KO_DECLARE_EXCEPTION(EKoDrainLimitReached, EKoException);

/// Keeps the first bytes written, up to a bound, and counts the rest; raises once the rest
/// passes DrainLimit, which ends the body's read.
class TBoundedBodySink : public TNullStream {
public:
    explicit TBoundedBodySink(std::int64_t AKeptLimit) : keptLimit_(AKeptLimit) {}

    std::int64_t Write(const void* ABuffer, std::int64_t ACount) override {
        const auto room = keptLimit_ - static_cast<std::int64_t>(kept_.size());
        if (ACount > 0 && room > 0)
            kept_.append(static_cast<const char*>(ABuffer),
                         static_cast<std::size_t>(std::min(room, ACount)));
        if (ACount > 0) written_ += ACount;
        if (written_ - keptLimit_ > DrainLimit)
            EKoDrainLimitReached::RaiseNew(FormatText(RSHTTPDrainedBodyTooLong, DrainLimit));
        return TNullStream::Write(ABuffer, ACount);
    }
    const std::string& Kept() const { return kept_; }

private:
    std::int64_t keptLimit_;
    std::int64_t written_ = 0;
    std::string kept_;
};

}  // namespace

TKoHTTPRequest::TKoHTTPRequest(TKoCustomHTTP* AClient) : client_(AClient) {}

TKoHTTPResponse::TKoHTTPResponse(TKoCustomHTTP* AClient) : client_(AClient) {}

std::int32_t TKoHTTPResponse::StatusCode() {
    std::string rest = statusLine_;
    TakeToken(rest, " ");  // the version
    rest = TrimText(rest);
    statusCode_ = DecimalOrMinusOne(TakeToken(rest, " "));
    return statusCode_;
}

void TKoHTTPResponse::RecordStatusVersion() {
    const std::string version = statusLine_.size() > 5 ? statusLine_.substr(5, 3) : std::string();
    if (TextEquals(version, "1.0")) {
        statusVersion_ = pv1_0;
    } else if (TextEquals(version, "1.1")) {
        statusVersion_ = pv1_1;
    }
}

bool TKoHTTPResponse::KeepConnection() {
    RecordStatusVersion();
    if (client_->IsConnected()) client_->IOHandler()->DetectDisconnect(false, false);
    keepConnection_ = client_->IsConnected();
    if (!keepConnection_) return false;
    const std::string connection = TrimText(Connection());
    const std::string proxyConnection = TrimText(ProxyConnection());
    // Either side speaking HTTP/1.0 means the connection ends after the answer unless it says
    // keep-alive: an HTTP/1.0 server closes it, and a request sent meanwhile would be lost.
    if (client_->ProtocolVersion() == pv1_0 || statusVersion_ == pv1_0) {
        keepConnection_ =
            TextEquals(connection, "KEEP-ALIVE") || TextEquals(proxyConnection, "KEEP-ALIVE");
    } else {
        keepConnection_ = !TextEquals(connection, "CLOSE") && !TextEquals(proxyConnection, "CLOSE");
    }
    return keepConnection_;
}

TKoHTTPProtocol::TKoHTTPProtocol(TKoCustomHTTP* AClient)
    : client_(AClient),
      request_(std::make_unique<TKoHTTPRequest>(AClient)),
      response_(std::make_unique<TKoHTTPResponse>(AClient)) {}

TKoHTTPProtocol::~TKoHTTPProtocol() = default;

void TKoHTTPProtocol::ComposeRequestHead() {
    request_->ComposeHeaders();
    // The proxy's credentials are for the proxy alone: never inside a tunnel, never to a server
    // reached directly.
    if (request_->ConnectionKind() == ckProxy)
        client_->ProxyParams()->AddProxyHeaders(request_->WireHeaders());
}

void TKoHTTPProtocol::CheckRequestHead() {
    ComposeRequestHead();
    RefuseControlCharacters(*request_);
}

void TKoHTTPProtocol::SendRequestHead(TKoURI* AURI, TStream* ABody) {
    ComposeRequestHead();
    if (AURI != nullptr) client_->AddRequestCookies(AURI, request_.get());
    RefuseControlCharacters(*request_);
    WriteRequestHead(ABody);
}

void TKoHTTPProtocol::WriteRequestHead(TStream* ABody) {
    // A body sent in a second small write waits, with Nagle's algorithm, for the peer to
    // acknowledge the head, which a server delays while it waits for the rest of the request.
    const bool bodyInHeadWrite = ABody != nullptr && ABody->Size() <= BodyInHeadWriteLimit;
    client_->RequireHandler();
    TKoIOHandler* io = client_->IOHandler();
    io->BeginWriteBuffering(-1);
    try {
        const char* version = client_->ProtocolVersion() == pv1_0 ? "1.0" : "1.1";
        io->WriteLine(request_->RequestMethod() + " " + request_->RequestUrl() + " HTTP/" +
                      version);
        const TKoHeaderList& lines = *request_->WireHeaders();
        for (int i = 0; i < lines.Count(); ++i) {
            if (!lines.Strings(i).empty()) io->WriteLine(lines.Strings(i));
        }
        io->WriteLine();
        if (bodyInHeadWrite) WriteRequestBody(client_, ABody);
        io->EndWriteBuffering();
    } catch (...) {
        if (io->WriteBufferingActive()) io->CancelWriteBuffering();
        throw;
    }
    if (ABody != nullptr && !bodyInHeadWrite) WriteRequestBody(client_, ABody);
}

std::string TKoHTTPProtocol::ReadHeadLine(std::int32_t& VLeft) {
    client_->RequireHandler();
    TKoIOHandler* io = client_->IOHandler();
    // The head's budget bounds each line too, so no line grows past it while it is collected.
    // ReadLine counts the CR before the LF in the line; a bound of 0 would mean none.
    const std::int32_t budget = std::max(VLeft - 1, 1);
    const bool budgetBounds = io->MaxLineLength() <= 0 || budget < io->MaxLineLength();
    std::string line;
    try {
        line = io->ReadLine("\n", -1, budgetBounds ? budget : io->MaxLineLength());
    } catch (const EKoReadLnMaxLineLengthExceeded&) {
        if (budgetBounds) RefuseHead(FormatText(RSHTTPHeadTooLarge, HeadByteLimit));
        client_->DropConnection();
        throw;
    } catch (const EKoConnClosedGracefully&) {
        // The lines so far may end anywhere in the head: taken as all of it, they would hand a
        // partial line on as the body.
        RefuseHead(RSHTTPHeadCutShort);
    }
    if (io->LastLineTimedOut()) EKoReadTimeout::RaiseNew(RSReadTimeout);
    VLeft -= static_cast<std::int32_t>(line.size()) + 2;
    if (VLeft < 0) RefuseHead(FormatText(RSHTTPHeadTooLarge, HeadByteLimit));
    return line;
}

void TKoHTTPProtocol::RefuseHead(const std::string& AMessage) {
    // The rest of the head is still in the connection: it cannot carry another exchange.
    client_->DropConnection();
    EKoException::RaiseNew(AMessage);
}

void TKoHTTPProtocol::ReadResponseHead(std::int32_t ALineLimit) {
    TKoHeaderList& wire = *response_->WireHeaders();
    wire.Clear();
    const auto statusLength = static_cast<std::int32_t>(
        std::min<std::size_t>(response_->StatusLine().size() + 2, HeadByteLimit));
    std::int32_t left = HeadByteLimit - statusLength;
    for (std::string line = ReadHeadLine(left); !line.empty(); line = ReadHeadLine(left)) {
        if (ALineLimit > 0 && wire.Count() >= ALineLimit)
            RefuseHead(FormatText(RSHTTPHeadTooLong, ALineLimit));
        // The name is cut before the byte, which the message must not carry.
        const std::size_t forbidden = ForbiddenHeaderByteAt(line);
        if (forbidden != std::string::npos)
            RefuseHead(
                FormatText(RSHTTPResponseControlCharacter, LineName(line.substr(0, forbidden))));
        wire.Add(line);
    }
    headBytes_ = HeadByteLimit - left - 2;  // the empty line that ends the head not counted
    response_->ParseHeaders();
}

bool TKoHTTPProtocol::HeadersMayContinue() {
    bool mayContinue = true;
    if (client_->OnHeadersAvailable())
        client_->OnHeadersAvailable()(client_, response_->WireHeaders(), mayContinue);
    return mayContinue;
}

void TKoHTTPProtocol::ReadBodyInto(TStream* ATarget) {
    TStream* previous = response_->BodyStream();
    response_->SetBodyStream(ATarget);
    try {
        ReadBody(client_, response_.get());
    } catch (...) {
        response_->SetBodyStream(previous);
        throw;
    }
    response_->SetBodyStream(previous);
}

void TKoHTTPProtocol::ReadBodyWithinDrainLimit(TStream* ASink) {
    try {
        ReadBodyInto(ASink);
    } catch (const EKoDrainLimitReached&) {
        // The read's failure has ended the connection; the rest of the body goes with it.
        client_->DropConnection();
    }
}

void TKoHTTPProtocol::DrainBody() {
    // Counted, never kept: a hostile peer cannot fill memory with a body nobody reads.
    TBoundedBodySink sink(0);
    ReadBodyWithinDrainLimit(&sink);
}

void TKoHTTPProtocol::RejectResponse(const std::vector<std::int16_t>& AIgnoreReplies) {
    TBoundedBodySink text(RefusedBodyKeptLimit);
    ReadBodyWithinDrainLimit(&text);
    const std::int32_t code = response_->StatusCode();
    if (IsIgnored(code, AIgnoreReplies)) return;
    throw EKoHTTPProtocolException(code, response_->StatusLine(), text.Kept());
}

NextStep TKoHTTPProtocol::DecideNextStep(const std::vector<std::int16_t>& AIgnoreReplies) {
    bodyLeftInConnection_ = false;
    if (!HeadersMayContinue()) {
        response_->SetKeepConnection(false);
        bodyLeftInConnection_ = true;
        return nsFinished;
    }
    // A 3xx without "Location" names no other resource: it is the final answer.
    if (!response_->Location().empty()) return DecideRedirect(AIgnoreReplies);
    return DecideByStatusCode(AIgnoreReplies);
}

NextStep TKoHTTPProtocol::DecideRedirect(const std::vector<std::int16_t>& AIgnoreReplies) {
    client_->SetRedirectsFollowed(client_->RedirectsFollowed() + 1);
    std::string location = response_->Location();
    std::string method = request_->RequestMethod();
    const bool follow =
        client_->HandleRedirects() && client_->RedirectsFollowed() < client_->RedirectMaximum();
    if (!client_->NotifyRedirect(location, method, client_->RedirectsFollowed())) {
        RejectResponse(AIgnoreReplies);
        return nsFinished;
    }
    // Drained as an answer to the method that was sent, before the handler's method applies.
    DrainRedirectBody();
    if (!follow) {
        response_->SetLocation(location);
        return nsFinished;
    }
    request_->SetRequestUrl(location);
    const std::int32_t code = response_->StatusCode();
    if (code == 302 || code == 303) {
        request_->SetBodySource(nullptr);
        request_->SetBodyHeadersOmitted(true);
        request_->SetRequestMethod("GET");
    } else {
        request_->SetRequestMethod(method);
    }
    return nsRedirect;
}

void TKoHTTPProtocol::DrainRedirectBody() {
    if (!client_->IsConnected()) return;
    TKoIOHandler* io = client_->IOHandler();
    const int savedTimeout = io->ReadTimeout();
    io->SetReadTimeout(4000);
    bool drained = true;
    try {
        DrainBody();
    } catch (...) {
        drained = false;
    }
    io->SetReadTimeout(savedTimeout);
    // What was not drained would be read as the next answer.
    if (!drained) client_->DropConnection();
}

NextStep TKoHTTPProtocol::DecideByStatusCode(const std::vector<std::int16_t>& AIgnoreReplies) {
    const std::int32_t code = response_->StatusCode();
    if (code / 100 == 2) {
        // ReadBody itself knows the answers that carry no body (204 among them).
        ReadBodyIntoStream();
        return nsFinished;
    }
    if (code == 401) {
        const bool answered = client_->AuthAttempts() < client_->MaxAuthRetries() &&
                              client_->TryAuthorization(request_.get(), response_.get());
        if (answered) return AnswerChallenge();
        if (request_->Authenticator() != nullptr) request_->Authenticator()->ResetSteps();
    } else if (code == 407) {
        const bool answered = client_->ProxyAuthAttempts() < client_->MaxAuthRetries() &&
                              client_->TryProxyAuthorization(request_.get(), response_.get());
        if (answered) return AnswerChallenge();
        TKoAuthentication* proxyAuthenticator = client_->ProxyParams()->Authenticator();
        if (proxyAuthenticator != nullptr) proxyAuthenticator->ResetSteps();
    }
    RejectResponse(AIgnoreReplies);
    return nsFinished;
}

NextStep TKoHTTPProtocol::AnswerChallenge() {
    if (client_->HTTPOptions().Contains(hoInProcessAuth)) {
        DrainBody();
        return nsAuthRetry;
    }
    ReadBodyIntoStream();
    return nsFinished;
}

void TKoHTTPProtocol::ReadBodyIntoStream() {
    ReadBody(client_, response_.get());
    if (response_->BodyStream() != nullptr) return;
    // Without a stream the body stays in the connection; an answer that has none is in step.
    const bool empty = response_->ContentLengthKnown() && response_->ContentLength() == 0;
    if (ResponseHasBody(client_, response_.get()) && (IsChunked(response_.get()) || !empty))
        bodyLeftInConnection_ = true;
}

}  // namespace ko
