#include "ko/http/KoHTTPHead.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "ko/core/KoException.h"
#include "ko/core/KoResourceStrings.h"
#include "ko/core/KoSys.h"
#include "ko/http/KoHTTPBody.h"
#include "ko/net/KoIOHandler.h"
#include "ko/platform/ScopeGuard.h"

namespace ko {

namespace {

/// Bytes of one response head, status line and line ends counted, as curl allows: no real
/// server comes near it, and it bounds what a hostile one can make the client hold.
constexpr std::int32_t HeadByteLimit = 300 * 1024;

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

}  // namespace

void ComposeRequestHead(TKoHTTPRequest& ARequest, TKoProxyConnectionInfo* AProxy) {
    ARequest.ComposeHeaders();
    // The proxy's credentials are for the proxy alone: never inside a tunnel, never to a server
    // reached directly.
    if (ARequest.ConnectionKind() == ckProxy && AProxy != nullptr)
        AProxy->AddProxyHeaders(ARequest.WireHeaders());
}

// Header values are checked one by one as well as the composed lines: composing folds a value
// with a line break in it over continuation lines, which would hide the break.
void CheckRequestHead(const TKoHTTPRequest& ARequest) {
    if (HoldsControlCharacter(ARequest.RequestMethod())) RefuseRequestPart("method");
    if (HoldsControlCharacter(ARequest.RequestUrl())) RefuseRequestPart("target");
    ARequest.VisitTextFields([](const std::string& AName, const std::string& AValue) {
        if (HoldsControlCharacter(AValue)) RefuseRequestPart("header \"" + AName + "\"");
    });
    RefuseControlCharactersInLines(*ARequest.CustomHeaders());
    RefuseControlCharactersInLines(*ARequest.WireHeaders());
}

void WriteRequestHead(TKoIOHandler* AHandler, TKoHTTPProtocolVersion AVersion,
                      const TKoHTTPRequest& ARequest, TStream* ABody) {
    EKoNotConnected::RaiseIfUnset(AHandler, RSNotConnectedWithoutHandler);
    TKoIOHandler* io = AHandler;
    constexpr int noFlushThreshold = -1;
    io->BeginWriteBuffering(noFlushThreshold);
    // Nothing partial reaches the peer: a failure drops what was buffered.
    TScopeExit cancelUnsent([io] {
        if (io->WriteBufferingActive()) io->CancelWriteBuffering();
    });
    const char* version = AVersion == pv1_0 ? "1.0" : "1.1";
    io->WriteLine(ARequest.RequestMethod() + " " + ARequest.RequestUrl() + " HTTP/" + version);
    const TKoHeaderList& lines = *ARequest.WireHeaders();
    for (int i = 0; i < lines.Count(); ++i) {
        if (!lines.Strings(i).empty()) io->WriteLine(lines.Strings(i));
    }
    io->WriteLine();
    WriteRequestBody(io, ABody);
    io->EndWriteBuffering();
}

TKoResponseHeadReader::TKoResponseHeadReader(TKoHeadReadContext AContext)
    : context_(std::move(AContext)), left_(HeadByteLimit) {
    EKoNotConnected::RaiseIfUnset(context_.Handler, RSNotConnectedWithoutHandler);
}

std::string TKoResponseHeadReader::ReadStatusLine() {
    // Bounded by the handler's MaxLineLength, far below the budget; a close before it is no
    // answer at all, which the caller may meet by sending the request again.
    std::string line = ReadProtocolLine(context_.Handler);
    left_ -= static_cast<std::int32_t>(
        std::min<std::size_t>(line.size() + 2, static_cast<std::size_t>(left_)));
    return line;
}

std::int32_t TKoResponseHeadReader::ReadFields(TKoHTTPResponse* AResponse) {
    TKoHeaderList& wire = *AResponse->WireHeaders();
    wire.Clear();
    const std::int32_t limit = context_.LineLimit;
    for (std::string line = ReadLine(); !line.empty(); line = ReadLine()) {
        if (limit > 0 && wire.Count() >= limit) Refuse(FormatText(RSHTTPHeadTooLong, limit));
        // The name is cut before the byte, which the message must not carry.
        const std::size_t forbidden = ForbiddenHeaderByteAt(line);
        if (forbidden != std::string::npos)
            Refuse(FormatText(RSHTTPResponseControlCharacter, LineName(line.substr(0, forbidden))));
        wire.Add(line);
    }
    AResponse->ParseHeaders();
    constexpr std::int32_t emptyLineBytes = 2;
    return HeadByteLimit - left_ - emptyLineBytes;
}

// ReadLine that raises EKoReadTimeout instead of answering an empty line on a time-out; the
// line and its line end are taken from the head's budget.
std::string TKoResponseHeadReader::ReadLine() {
    TKoIOHandler* io = context_.Handler;
    // The head's budget bounds each line too, so no line grows past it while it is collected.
    // ReadLine counts the CR before the LF in the line; a bound of 0 would mean none.
    const std::int32_t budget = std::max(left_ - 1, 1);
    const bool budgetBounds = io->MaxLineLength() <= 0 || budget < io->MaxLineLength();
    std::string line;
    try {
        line = io->ReadLine("\n", UseReadTimeout, budgetBounds ? budget : io->MaxLineLength());
    } catch (const EKoReadLnMaxLineLengthExceeded&) {
        if (budgetBounds) Refuse(FormatText(RSHTTPHeadTooLarge, HeadByteLimit));
        // The handler's own bound: its failure is the one to see, once the connection is gone.
        if (context_.DropConnection) context_.DropConnection();
        throw;
    } catch (const EKoConnClosedGracefully&) {
        // The lines so far may end anywhere in the head: taken as all of it, they would hand a
        // partial line on as the body.
        Refuse(RSHTTPHeadCutShort);
    }
    if (io->LastLineTimedOut()) EKoReadTimeout::RaiseNew(RSReadTimeout);
    left_ -= static_cast<std::int32_t>(line.size()) + 2;
    if (left_ < 0) Refuse(FormatText(RSHTTPHeadTooLarge, HeadByteLimit));
    return line;
}

// Drops the connection and raises EKoException with AMessage: the rest of the head is still in
// the connection, which cannot carry another exchange.
void TKoResponseHeadReader::Refuse(const std::string& AMessage) {
    if (context_.DropConnection) context_.DropConnection();
    EKoException::RaiseNew(AMessage);
}

std::int32_t ReadResponseHead(const TKoHeadReadContext& AContext, TKoHTTPResponse* AResponse) {
    TKoResponseHeadReader reader(AContext);
    AResponse->SetStatusLine(reader.ReadStatusLine());
    return reader.ReadFields(AResponse);
}

void ReadTunnelAnswerHead(const TKoHeadReadContext& AContext, TKoHTTPResponse* AResponse) {
    TKoResponseHeadReader reader(AContext);
    const std::string line = reader.ReadStatusLine();
    if (line.empty()) {
        AResponse->SetStatusLine("HTTP/1.0 200 OK");
        AResponse->SetConnection("close");
        return;
    }
    AResponse->SetStatusLine(line);
    reader.ReadFields(AResponse);
}

}  // namespace ko
