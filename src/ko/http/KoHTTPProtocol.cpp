#include "ko/http/KoHTTPProtocol.h"

#include <algorithm>
#include <utility>

#include "ko/core/KoException.h"
#include "ko/core/KoResourceStrings.h"
#include "ko/core/KoSys.h"
#include "ko/http/KoHTTP.h"
#include "ko/http/KoHTTPBody.h"
#include "ko/net/KoIOHandler.h"
#include "ko/platform/ScopeGuard.h"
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
    ARequest.VisitTextFields([](const std::string& AName, const std::string& AValue) {
        if (HoldsControlCharacter(AValue)) RefuseRequestPart("header \"" + AName + "\"");
    });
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

/// Drops the connection and raises EKoException with AMessage: the rest of the head is still in
/// the connection, which cannot carry another exchange.
[[noreturn]] void RefuseHead(const TKoHeadReadContext& AContext, const std::string& AMessage) {
    if (AContext.DropConnection) AContext.DropConnection();
    EKoException::RaiseNew(AMessage);
}

/// ReadLine that raises EKoReadTimeout instead of answering an empty line on a time-out;
/// VLeft is the head's byte budget, which the line and its line end are taken from.
std::string ReadHeadLine(const TKoHeadReadContext& AContext, std::int32_t& VLeft) {
    TKoIOHandler* io = AContext.Handler;
    // The head's budget bounds each line too, so no line grows past it while it is collected.
    // ReadLine counts the CR before the LF in the line; a bound of 0 would mean none.
    const std::int32_t budget = std::max(VLeft - 1, 1);
    const bool budgetBounds = io->MaxLineLength() <= 0 || budget < io->MaxLineLength();
    std::string line;
    try {
        line = io->ReadLine("\n", UseReadTimeout, budgetBounds ? budget : io->MaxLineLength());
    } catch (const EKoReadLnMaxLineLengthExceeded&) {
        if (budgetBounds) RefuseHead(AContext, FormatText(RSHTTPHeadTooLarge, HeadByteLimit));
        // The handler's own bound: its failure is the one to see, once the connection is gone.
        if (AContext.DropConnection) AContext.DropConnection();
        throw;
    } catch (const EKoConnClosedGracefully&) {
        // The lines so far may end anywhere in the head: taken as all of it, they would hand a
        // partial line on as the body.
        RefuseHead(AContext, RSHTTPHeadCutShort);
    }
    if (io->LastLineTimedOut()) EKoReadTimeout::RaiseNew(RSReadTimeout);
    VLeft -= static_cast<std::int32_t>(line.size()) + 2;
    if (VLeft < 0) RefuseHead(AContext, FormatText(RSHTTPHeadTooLarge, HeadByteLimit));
    return line;
}

/// The 3xx answers whose redirect is followed as a "GET" without body.
bool RedirectBecomesGet(std::int32_t ACode) {
    return ACode == 302 || ACode == 303;
}

}  // namespace

std::int32_t ReadResponseHead(const TKoHeadReadContext& AContext, TKoHTTPResponse* AResponse) {
    EKoNotConnected::RaiseIfUnset(AContext.Handler, RSNotConnectedWithoutHandler);
    TKoHeaderList& wire = *AResponse->WireHeaders();
    wire.Clear();
    const auto statusLength = static_cast<std::int32_t>(
        std::min<std::size_t>(AResponse->StatusLine().size() + 2, HeadByteLimit));
    std::int32_t left = HeadByteLimit - statusLength;
    const std::int32_t limit = AContext.LineLimit;
    for (std::string line = ReadHeadLine(AContext, left); !line.empty();
         line = ReadHeadLine(AContext, left)) {
        if (limit > 0 && wire.Count() >= limit)
            RefuseHead(AContext, FormatText(RSHTTPHeadTooLong, limit));
        // The name is cut before the byte, which the message must not carry.
        const std::size_t forbidden = ForbiddenHeaderByteAt(line);
        if (forbidden != std::string::npos)
            RefuseHead(AContext, FormatText(RSHTTPResponseControlCharacter,
                                            LineName(line.substr(0, forbidden))));
        wire.Add(line);
    }
    AResponse->ParseHeaders();
    constexpr std::int32_t emptyLineBytes = 2;
    return HeadByteLimit - left - emptyLineBytes;
}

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
    // The three characters after "HTTP/".
    constexpr std::size_t versionAt = 5;
    constexpr std::size_t versionLength = 3;
    const std::string version = statusLine_.size() > versionAt
                                    ? statusLine_.substr(versionAt, versionLength)
                                    : std::string();
    if (TextEquals(version, "1.0")) {
        statusVersion_ = pv1_0;
    } else if (TextEquals(version, "1.1")) {
        statusVersion_ = pv1_1;
    }
}

bool TKoHTTPResponse::KeepConnection() {
    RecordStatusVersion();
    if (client_->IsConnected())
        client_->IOHandler()->DetectDisconnect(TKoIOHandler::QuietIfDisconnected,
                                               TKoIOHandler::UnlessBuffered);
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
    if (FramingInDoubt()) keepConnection_ = false;
    return keepConnection_;
}

// RFC 9112, 6.1 and 6.3: a "Transfer-Encoding" beside a "Content-Length", or from an HTTP/1.0
// server, frames the body here, but whatever stands between the two ends may have framed it by
// the other rule; what follows the body cannot be trusted to be the next answer.
bool TKoHTTPResponse::FramingInDoubt() {
    return HasTransferEncoding(this) &&
           (statusVersion_ == pv1_0 || WireHeaders()->IndexOfHeader("Content-Length") >= 0);
}

TKoHTTPProtocol::TKoHTTPProtocol(TKoCustomHTTP* AClient)
    : request_(std::make_unique<TKoHTTPRequest>(AClient)),
      response_(std::make_unique<TKoHTTPResponse>(AClient)) {}

TKoHTTPProtocol::~TKoHTTPProtocol() = default;

void TKoHTTPProtocol::ComposeRequestHead(TKoProxyConnectionInfo* AProxy) {
    request_->ComposeHeaders();
    // The proxy's credentials are for the proxy alone: never inside a tunnel, never to a server
    // reached directly.
    if (request_->ConnectionKind() == ckProxy && AProxy != nullptr)
        AProxy->AddProxyHeaders(request_->WireHeaders());
}

void TKoHTTPProtocol::CheckRequestHead(TKoProxyConnectionInfo* AProxy) {
    ComposeRequestHead(AProxy);
    RefuseControlCharacters(*request_);
}

void TKoHTTPProtocol::SendComposedHead(TKoIOHandler* AHandler, TKoHTTPProtocolVersion AVersion,
                                       TStream* ABody) {
    RefuseControlCharacters(*request_);
    EKoNotConnected::RaiseIfUnset(AHandler, RSNotConnectedWithoutHandler);
    // A body sent in a second small write waits, with Nagle's algorithm, for the peer to
    // acknowledge the head, which a server delays while it waits for the rest of the request.
    const bool bodyInHeadWrite = ABody != nullptr && ABody->Size() <= BodyInHeadWriteLimit;
    TKoIOHandler* io = AHandler;
    constexpr int noFlushThreshold = -1;
    io->BeginWriteBuffering(noFlushThreshold);
    {
        // Nothing partial reaches the peer: a failure drops what was buffered.
        TScopeExit cancelUnsent([io] {
            if (io->WriteBufferingActive()) io->CancelWriteBuffering();
        });
        const char* version = AVersion == pv1_0 ? "1.0" : "1.1";
        io->WriteLine(request_->RequestMethod() + " " + request_->RequestUrl() + " HTTP/" +
                      version);
        const TKoHeaderList& lines = *request_->WireHeaders();
        for (int i = 0; i < lines.Count(); ++i) {
            if (!lines.Strings(i).empty()) io->WriteLine(lines.Strings(i));
        }
        io->WriteLine();
        if (bodyInHeadWrite) WriteRequestBody(io, ABody);
        io->EndWriteBuffering();
    }
    if (ABody != nullptr && !bodyInHeadWrite) WriteRequestBody(io, ABody);
}

void TKoHTTPProtocol::ReadBodyInto(const TKoBodyReadContext& AContext, TStream* ATarget) {
    TStream* previous = response_->BodyStream();
    response_->SetBodyStream(ATarget);
    TScopeExit restore([this, previous] { response_->SetBodyStream(previous); });
    ReadBody(AContext, response_.get());
}

void TKoHTTPProtocol::ReadBodyWithinDrainLimit(const TKoBodyReadContext& AContext, TStream* ASink) {
    try {
        ReadBodyInto(AContext, ASink);
    } catch (const EKoDrainLimitReached&) {
        // The read's failure has ended the connection; the rest of the body goes with it.
    }
}

void TKoHTTPProtocol::DrainBody(const TKoBodyReadContext& AContext) {
    // Counted, never kept: a hostile peer cannot fill memory with a body nobody reads.
    constexpr std::int64_t nothingKept = 0;
    TBoundedBodySink sink(nothingKept);
    ReadBodyWithinDrainLimit(AContext, &sink);
}

std::string TKoHTTPProtocol::ReadRefusedBody(const TKoBodyReadContext& AContext) {
    TBoundedBodySink text(RefusedBodyKeptLimit);
    ReadBodyWithinDrainLimit(AContext, &text);
    return text.Kept();
}

TKoResponseVerdict TKoHTTPProtocol::DecideNextStep() {
    const std::int32_t code = response_->StatusCode();
    // A 3xx without "Location" names no other resource: it is the final answer.
    if (!response_->Location().empty()) {
        TKoResponseVerdict redirect(vkRedirect);
        redirect.Location = response_->Location();
        redirect.Method = request_->RequestMethod();
        redirect.MethodBecomesGet = RedirectBecomesGet(code);
        return redirect;
    }
    // ReadBody itself knows the answers that carry no body (204 among them). A 3xx without
    // "Location" (300, say) is the final answer too, its body the caller's; a 304 is an answer
    // to a conditional request the client never makes, and stays refused.
    if (code / 100 == 2 || (code / 100 == 3 && code != 304)) return TKoResponseVerdict(vkReadBody);
    if (code == 401) return TKoResponseVerdict(vkChallenge);
    if (code == 407) return TKoResponseVerdict(vkProxyChallenge);
    return TKoResponseVerdict(vkRefuse);
}

bool TKoHTTPProtocol::ReadBodyIntoStream(const TKoBodyReadContext& AContext) {
    ReadBody(AContext, response_.get());
    if (response_->BodyStream() != nullptr) return false;
    // Without a stream the body stays in the connection; an answer that has none is in step.
    return ResponseHasBody(AContext.RequestMethod, response_.get()) &&
           BodyFramingOf(response_.get()) != bfNone;
}

}  // namespace ko
