#include "ko/http/KoHTTPBody.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ko/core/KoException.h"
#include "ko/core/KoResourceStrings.h"
#include "ko/core/KoSys.h"
#include "ko/http/KoBodyDecoders.h"
#include "ko/http/KoHTTPMessage.h"
#include "ko/http/KoZLibCompressorBase.h"
#include "ko/net/KoComponent.h"
#include "ko/net/KoIOHandler.h"
#include "ko/platform/ScopeGuard.h"
#include "ko/platform/Streams.h"

namespace ko {

namespace {

// A counted read presizes its stream; reading a claimed length in slices keeps a peer that
// announces far more than it sends from making the stream that large.
constexpr std::int64_t CountedSliceSize = 16 * 1024 * 1024;
// How much of a bad line a message quotes.
constexpr std::size_t QuotedLineLength = 64;
// The most compressions a "Transfer-Encoding" may stack: each is decoded on a thread of its own.
constexpr std::size_t TransferCompressionLimit = 2;

std::string Quoted(const std::string& ALine) {
    return ALine.substr(0, QuotedLineLength);
}

TKoBodyCoding ChooseCoding(const TKoBodyReadContext& AContext, TKoHTTPResponse* AResponse) {
    if (AContext.Compressor == nullptr) return bcNone;
    const std::string encoding = TrimText(AResponse->ContentEncoding());
    if (encoding == "deflate") return bcDeflate;
    if (encoding == "gzip") return bcGzip;
    return bcNone;
}

// --- Transfer codings ----------------------------------------------------------------------

/// The codings of all of a response's "Transfer-Encoding" lines, in the order they were applied.
struct TTransferCodings {
    bool Present = false;
    /// Lower case, parameters cut off; empty elements and "identity", which changes nothing,
    /// are left out.
    std::vector<std::string> Names;
    /// The values as received, joined by ", ", for messages.
    std::string Text;
};

/// The elements of a comma-separated list; a comma inside a quoted string (a parameter's
/// value) separates nothing.
std::vector<std::string> ListElements(const std::string& AValue) {
    std::vector<std::string> elements(1);
    bool quoted = false;
    for (std::size_t at = 0; at < AValue.size(); ++at) {
        const char c = AValue[at];
        if (c == ',' && !quoted) {
            elements.emplace_back();
            continue;
        }
        // An escaped character inside quotes neither ends the quotes nor separates.
        if (quoted && c == '\\' && at + 1 < AValue.size()) {
            elements.back() += AValue.substr(at++, 2);
            continue;
        }
        if (c == '"') quoted = !quoted;
        elements.back() += c;
    }
    return elements;
}

TTransferCodings TransferCodingsOf(TKoHTTPResponse* AResponse) {
    const TKoHeaderList& wire = *AResponse->WireHeaders();
    TTransferCodings codings;
    codings.Present = HasTransferEncoding(AResponse);
    if (!codings.Present) return codings;
    TStringList values;
    wire.CollectValues("Transfer-Encoding", &values);
    for (int i = 0; i < values.Count(); ++i) {
        codings.Text += (i > 0 ? ", " : "") + values.Strings(i);
        for (const std::string& element : ListElements(values.Strings(i))) {
            const std::string name = LowerText(TrimText(element.substr(0, element.find(';'))));
            if (!name.empty() && name != "identity") codings.Names.push_back(name);
        }
    }
    return codings;
}

/// Chunks frame a body only as its last coding, applied once (RFC 9112, 6.1).
bool EndsInOneChunked(const std::vector<std::string>& ANames) {
    return !ANames.empty() && ANames.back() == "chunked" &&
           std::count(ANames.begin(), ANames.end(), "chunked") == 1;
}

// RFC 9112, 6.3: a "Transfer-Encoding" frames the body whatever "Content-Length" says.
TKoBodyFraming FramingOf(TKoHTTPResponse* AResponse, const TTransferCodings& ACodings) {
    if (ACodings.Present) return EndsInOneChunked(ACodings.Names) ? bfChunked : bfUntilClose;
    if (AResponse->ContentLength() > 0) return bfCounted;
    return AResponse->ContentLengthKnown() ? bfNone : bfUntilClose;
}

TKoBodyCoding CompressionNamed(const std::string& AName) {
    if (AName == "gzip" || AName == "x-gzip") return bcGzip;
    if (AName == "deflate") return bcDeflate;
    return bcNone;
}

/// Drops the connection, which still holds the body, and raises EKoHTTPUnknownTransferCoding.
[[noreturn]] void RefuseCodings(const TKoBodyReadContext& AContext, const std::string& AMessage) {
    if (AContext.EndConnection) AContext.EndConnection();
    EKoHTTPUnknownTransferCoding::RaiseNew(AMessage);
}

/// The compressions of the transfer codings, in the order they were applied; refuses what the
/// client cannot undo. A compression is a transfer coding's only when the Compressor can decode
/// it: handed on as it came, the body would pass for its content.
std::vector<TKoBodyCoding> TransferCompressions(const TKoBodyReadContext& AContext,
                                                const TTransferCodings& ACodings) {
    const std::vector<std::string>& names = ACodings.Names;
    const bool namesChunked = std::find(names.begin(), names.end(), "chunked") != names.end();
    if (namesChunked && !EndsInOneChunked(names))
        RefuseCodings(AContext, FormatText(RSHTTPChunkedNotLast, Quoted(ACodings.Text)));
    std::vector<TKoBodyCoding> compressions;
    for (const std::string& name : names) {
        if (name == "chunked") continue;
        const TKoBodyCoding compression = CompressionNamed(name);
        if (compression == bcNone)
            RefuseCodings(AContext, FormatText(RSHTTPUnknownTransferCoding, Quoted(name)));
        if (AContext.Compressor == nullptr)
            RefuseCodings(AContext, FormatText(RSHTTPTransferCodingNeedsCompressor, Quoted(name)));
        compressions.push_back(compression);
    }
    if (compressions.size() > TransferCompressionLimit)
        RefuseCodings(AContext, FormatText(RSHTTPTooManyTransferCodings,
                                           static_cast<int>(TransferCompressionLimit),
                                           Quoted(ACodings.Text)));
    return compressions;
}

// --- Bodies cut short ----------------------------------------------------------------------

/// Where a body stands in its stream, for telling how much of it a close cut off.
struct TBodyExtent {
    TStream* Target;
    std::int64_t Start;   // the stream's position when the body began
    std::int64_t Length;  // as announced; -1 for chunks
    std::int64_t Received() const { return Target->Position() - Start; }
};

constexpr std::int64_t OutsideChunkData = -1;

[[noreturn]] void RaiseCutShort(const TBodyExtent& ABody, std::int64_t AMissing,
                                const std::string& ACause) {
    const std::int64_t received = ABody.Received();
    std::string message =
        ABody.Length >= 0 ? FormatText(RSHTTPBodyCutShort, AMissing, received, ABody.Length)
        : AMissing != OutsideChunkData ? FormatText(RSHTTPChunkCutShort, AMissing, received)
                                       : FormatText(RSHTTPChunkedBodyCutShort, received);
    if (!ACause.empty()) message += " " + ACause;
    throw EKoHTTPBodyIncomplete(message, received, ABody.Length, AMissing);
}

/// "" when the connection ended in order; else the message of what may have cut it (a TLS end
/// without close_notify), which a counted read that met the end reports only as a close.
std::string EndFailureOf(TKoIOHandler* AHandler) {
    try {
        AHandler->CheckOrderlyEnd();
    } catch (const EKoException& failure) {
        return failure.Message();
    }
    return {};
}

/// Runs ARead, one part of ABody; a close of the peer inside it raises EKoHTTPBodyIncomplete,
/// AMissing() telling what that part still lacked.
template <class Read, class Missing>
void CutShortOnClose(TKoIOHandler* AHandler, const TBodyExtent& ABody, Read&& ARead,
                     Missing&& AMissing) {
    try {
        ARead();
    } catch (const EKoHTTPBodyIncomplete&) {
        throw;
    } catch (const EKoConnClosedGracefully&) {
        RaiseCutShort(ABody, AMissing(), EndFailureOf(AHandler));
    } catch (const EKoOSSLConnectionTruncated& truncated) {
        RaiseCutShort(ABody, AMissing(), truncated.Message());
    }
}

// --- Framings ------------------------------------------------------------------------------

void ReadSlices(TKoIOHandler* AHandler, TStream* ATarget, std::int64_t ACount) {
    constexpr bool readUntilClose = false;
    for (std::int64_t left = ACount; left > 0;) {
        const std::int64_t slice = std::min(left, CountedSliceSize);
        AHandler->ReadToStream(ATarget, slice, readUntilClose);
        left -= slice;
    }
}

/// Reads ACount bytes of ABody; a close before the last of them raises EKoHTTPBodyIncomplete.
void ReadCounted(TKoIOHandler* AHandler, const TBodyExtent& ABody, std::int64_t ACount) {
    const std::int64_t start = ABody.Target->Position();
    CutShortOnClose(
        AHandler, ABody, [&] { ReadSlices(AHandler, ABody.Target, ACount); },
        [&] { return ACount - (ABody.Target->Position() - start); });
}

std::int64_t ParseChunkSize(const std::string& ALine) {
    const std::string_view digits = std::string_view(ALine).substr(0, ALine.find_first_of("; \t"));
    if (digits.empty()) EKoException::RaiseNew(FormatText(RSHTTPInvalidChunkSize, Quoted(ALine)));
    std::int64_t size = 0;
    for (const char digit : digits) {
        const char lower = static_cast<char>(digit | 0x20);
        const int value = digit >= '0' && digit <= '9'   ? digit - '0'
                          : lower >= 'a' && lower <= 'f' ? lower - 'a' + 10
                                                         : -1;
        if (value < 0 || size > (std::numeric_limits<std::int64_t>::max() >> 4))
            EKoException::RaiseNew(FormatText(RSHTTPInvalidChunkSize, Quoted(ALine)));
        size = (size << 4) | value;
    }
    return size;
}

// The line end after a chunk's data; anything else means the chunk's size was wrong.
void ReadChunkEnd(TKoIOHandler* AHandler) {
    const std::string line = ReadProtocolLine(AHandler);
    if (!line.empty()) EKoException::RaiseNew(FormatText(RSHTTPChunkNotTerminated, Quoted(line)));
}

// Trailer lines are read up to the empty line and dropped, so the next response starts in step.
void SkipTrailer(TKoIOHandler* AHandler, std::int32_t ALineLimit) {
    for (std::int32_t count = 0; !ReadProtocolLine(AHandler).empty();) {
        if (ALineLimit > 0 && ++count > ALineLimit)
            EKoException::RaiseNew(FormatText(RSHTTPTooManyTrailerLines, ALineLimit));
    }
}

void ReadChunkedBody(const TKoBodyReadContext& AContext, const TBodyExtent& ABody) {
    TKoIOHandler* handler = AContext.Handler;
    if (AContext.Events != nullptr)
        AContext.Events->ReportStatus(hsStatusText, std::string(RSHTTPChunkStarted));
    const auto readChunks = [&] {
        for (std::int64_t size = ReadChunkSize(handler); size > 0; size = ReadChunkSize(handler)) {
            ReadCounted(handler, ABody, size);
            ReadChunkEnd(handler);
        }
        SkipTrailer(handler, AContext.TrailerLineLimit);
    };
    CutShortOnClose(handler, ABody, readChunks, [] { return OutsideChunkData; });
}

// A "Content-Length" line that gave no length (junk, or values that differ) frames nothing:
// reading to the close instead would take what follows for this body. Beside a
// "Transfer-Encoding" it frames nothing anyway.
void ReadToClose(TKoIOHandler* AHandler, TKoHTTPResponse* AResponse, TStream* ATarget) {
    const TKoHeaderList& wire = *AResponse->WireHeaders();
    if (wire.IndexOfHeader("Content-Length") >= 0 && !HasTransferEncoding(AResponse)) {
        TStringList values;
        wire.CollectValues("Content-Length", &values);
        std::string joined = values.Count() > 0 ? values.Strings(0) : std::string();
        for (int i = 1; i < values.Count(); ++i) joined += ", " + values.Strings(i);
        EKoException::RaiseNew(FormatText(RSHTTPInvalidContentLength, Quoted(joined)));
    }
    constexpr std::int64_t everyByte = -1;
    constexpr bool readUntilClose = true;
    AHandler->ReadToStream(ATarget, everyByte, readUntilClose);
}

void ReadFraming(const TKoBodyReadContext& AContext, TKoHTTPResponse* AResponse,
                 TKoBodyFraming AFraming, TStream* ATarget) {
    constexpr std::int64_t chunks = -1;
    switch (AFraming) {
        case bfChunked:
            return ReadChunkedBody(AContext, {ATarget, ATarget->Position(), chunks});
        case bfCounted: {
            const TBodyExtent body{ATarget, ATarget->Position(), AResponse->ContentLength()};
            return ReadCounted(AContext.Handler, body, body.Length);
        }
        case bfUntilClose:
            return ReadToClose(AContext.Handler, AResponse, ATarget);
        case bfNone:
            return;
    }
}

// One unit of work for the whole body. A failure leaves the connection at an unknown point of
// the body, so it is ended (after the unit of work closes): a kept connection would read the
// rest as the next response.
void ReadFramedBody(const TKoBodyReadContext& AContext, TKoHTTPResponse* AResponse,
                    TKoBodyFraming AFraming, TStream* ATarget) {
    EKoNotConnected::RaiseIfUnset(AContext.Handler, RSNotConnectedWithoutHandler);
    const TScopeFail endIfCut([&AContext] {
        if (AContext.EndConnection) AContext.EndConnection();
    });
    std::optional<TKoWorkScope> work;
    if (AContext.Events != nullptr)
        work.emplace(*AContext.Events, wmRead,
                     AFraming == bfCounted ? AResponse->ContentLength() : 0);
    ReadFraming(AContext, AResponse, AFraming, ATarget);
}

}  // namespace

std::string ReadProtocolLine(TKoIOHandler* AHandler) {
    std::string line = AHandler->ReadLine();
    // ReadLine answers an empty line on a time-out, which would pass for the peer's empty line
    // that ends a head or a chunked body.
    if (AHandler->LastLineTimedOut()) EKoReadTimeout::RaiseNew(RSReadTimeout);
    return line;
}

// Answers to "HEAD" and the 1xx, 204 and 304 answers end with their head (RFC 9112, 6.3),
// whatever length they announce.
bool ResponseHasBody(const std::string& ARequestMethod, TKoHTTPResponse* AResponse) {
    if (ARequestMethod == "HEAD") return false;
    const std::int32_t code = AResponse->StatusCode();
    return !((code >= 100 && code < 200) || code == 204 || code == 304);
}

TKoBodyFraming BodyFramingOf(TKoHTTPResponse* AResponse) {
    return FramingOf(AResponse, TransferCodingsOf(AResponse));
}

TKoBodyFraming FramingOf(const std::string& ARequestMethod, TKoHTTPResponse* AResponse) {
    return ResponseHasBody(ARequestMethod, AResponse) ? BodyFramingOf(AResponse) : bfNone;
}

bool IsChunked(TKoHTTPResponse* AResponse) {
    return BodyFramingOf(AResponse) == bfChunked;
}

void ReadBody(const TKoBodyReadContext& AContext, TKoHTTPResponse* AResponse) {
    TStream* const bodyStream = AResponse->BodyStream();
    if (bodyStream == nullptr || !ResponseHasBody(AContext.RequestMethod, AResponse)) return;
    // Read once: they decide both the decoders and the framing.
    const TTransferCodings codings = TransferCodingsOf(AResponse);
    const std::vector<TKoBodyCoding> transferCompressions = TransferCompressions(AContext, codings);
    // The content coding was applied first, so it is undone last.
    TKoDecoderChain decoders(AContext.Compressor, bodyStream);
    decoders.Add(ChooseCoding(AContext, AResponse));
    for (const TKoBodyCoding compression : transferCompressions) decoders.Add(compression);
    ReadFramedBody(AContext, AResponse, FramingOf(AResponse, codings), decoders.Input());
    decoders.Finish();
}

std::int64_t ReadChunkSize(TKoIOHandler* AHandler) {
    return ParseChunkSize(ReadProtocolLine(AHandler));
}

void WriteRequestBody(TKoIOHandler* AHandler, TStream* ASource) {
    if (ASource == nullptr) return;
    constexpr std::int64_t wholeStream = 0;
    constexpr bool withoutSizePrefix = false;
    AHandler->WriteStream(ASource, wholeStream, withoutSizePrefix);
}

}  // namespace ko
