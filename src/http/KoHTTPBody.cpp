#include "http/KoHTTPBody.h"

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>

#include "core/KoException.h"
#include "core/KoResourceStrings.h"
#include "core/KoSys.h"
#include "http/KoHTTP.h"
#include "http/KoHTTPProtocol.h"
#include "http/KoZLibCompressorBase.h"
#include "net/KoIOHandler.h"
#include "platform/Streams.h"

namespace ko {

namespace {

enum TBodyCoding { bcNone, bcDeflate, bcGzip };

// A counted read presizes its stream; reading a claimed length in slices keeps a peer that
// announces far more than it sends from making the stream that large.
constexpr std::int64_t CountedSliceSize = 16 * 1024 * 1024;
// How much of a bad line a message quotes.
constexpr std::size_t QuotedLineLength = 64;

std::string Quoted(const std::string& ALine) {
    return ALine.substr(0, QuotedLineLength);
}

TKoIOHandler* RequiredHandler(TKoCustomHTTP* AClient) {
    AClient->RequireHandler();
    return AClient->IOHandler();
}

TBodyCoding ChooseCoding(TKoCustomHTTP* AClient, TKoHTTPResponse* AResponse) {
    if (AClient->Compressor() == nullptr) return bcNone;
    const std::string encoding = TrimText(AResponse->ContentEncoding());
    if (encoding == "deflate") return bcDeflate;
    if (encoding == "gzip") return bcGzip;
    return bcNone;
}

void ReadCounted(TKoIOHandler* AHandler, TStream* ATarget, std::int64_t ACount) {
    for (std::int64_t left = ACount; left > 0;) {
        const std::int64_t slice = std::min(left, CountedSliceSize);
        AHandler->ReadToStream(ATarget, slice, false);
        left -= slice;
    }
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
void SkipTrailer(TKoCustomHTTP* AClient, TKoIOHandler* AHandler) {
    const std::int32_t limit = AClient->HeaderLineLimit();
    for (std::int32_t count = 0; !ReadProtocolLine(AHandler).empty();) {
        if (limit > 0 && ++count > limit)
            EKoException::RaiseNew(FormatText(RSHTTPTooManyTrailerLines, limit));
    }
}

void ReadChunkedBody(TKoCustomHTTP* AClient, TKoIOHandler* AHandler, TStream* ATarget) {
    AClient->ReportStatus(hsStatusText, std::string(RSHTTPChunkStarted));
    for (std::int64_t size = ReadChunkSize(AClient); size > 0; size = ReadChunkSize(AClient)) {
        ReadCounted(AHandler, ATarget, size);
        ReadChunkEnd(AHandler);
    }
    SkipTrailer(AClient, AHandler);
}

void ReadFraming(TKoCustomHTTP* AClient, TKoIOHandler* AHandler, TKoHTTPResponse* AResponse,
                 TStream* ATarget) {
    if (IsChunked(AResponse))
        ReadChunkedBody(AClient, AHandler, ATarget);
    else if (AResponse->ContentLength() > 0)
        ReadCounted(AHandler, ATarget, AResponse->ContentLength());
    else if (!AResponse->ContentLengthKnown())
        AHandler->ReadToStream(ATarget, -1, true);
}

// The body's failure is the one the caller needs, not one of the close.
void EndOutOfStepConnection(TKoCustomHTTP* AClient) {
    try {
        AClient->EndConnection();
    } catch (...) {
    }
}

// One unit of work for the whole body. A failure leaves the connection at an unknown point of
// the body, so it is ended: a kept connection would read the rest as the next response.
void ReadFramedBody(TKoCustomHTTP* AClient, TKoHTTPResponse* AResponse, TStream* ATarget) {
    TKoIOHandler* handler = RequiredHandler(AClient);
    const bool counted = !IsChunked(AResponse) && AResponse->ContentLength() > 0;
    AClient->StartWork(wmRead, counted ? AResponse->ContentLength() : 0);
    try {
        ReadFraming(AClient, handler, AResponse, ATarget);
    } catch (...) {
        AClient->FinishWork(wmRead);
        EndOutOfStepConnection(AClient);
        throw;
    }
    AClient->FinishWork(wmRead);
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
bool ResponseHasBody(TKoCustomHTTP* AClient, TKoHTTPResponse* AResponse) {
    if (AClient->Request()->RequestMethod() == "HEAD") return false;
    const std::int32_t code = AResponse->StatusCode();
    return !((code >= 100 && code < 200) || code == 204 || code == 304);
}

bool IsChunked(TKoHTTPResponse* AResponse) {
    return LowerText(AResponse->WireHeaders()->Values("Transfer-Encoding")).find("chunked") !=
           std::string::npos;
}

void ReadBody(TKoCustomHTTP* AClient, TKoHTTPResponse* AResponse) {
    TStream* const bodyStream = AResponse->BodyStream();
    if (bodyStream == nullptr || !ResponseHasBody(AClient, AResponse)) return;
    const TBodyCoding coding = ChooseCoding(AClient, AResponse);
    if (coding == bcNone) {
        ReadFramedBody(AClient, AResponse, bodyStream);
        return;
    }
    // The decoders need the whole encoded body; an empty one decodes to nothing.
    TMemoryStream encoded;
    ReadFramedBody(AClient, AResponse, &encoded);
    if (encoded.Size() == 0) return;
    encoded.SetPosition(0);
    if (coding == bcDeflate)
        AClient->Compressor()->DecompressDeflate(&encoded, bodyStream);
    else
        AClient->Compressor()->DecompressGzip(&encoded, bodyStream);
}

std::int64_t ReadChunkSize(TKoCustomHTTP* AClient) {
    return ParseChunkSize(ReadProtocolLine(RequiredHandler(AClient)));
}

void WriteRequestBody(TKoCustomHTTP* AClient, TStream* ASource) {
    if (ASource == nullptr) return;
    RequiredHandler(AClient)->WriteStream(ASource, 0, false);
}

}  // namespace ko
