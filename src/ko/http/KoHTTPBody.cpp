#include "ko/http/KoHTTPBody.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "ko/core/KoException.h"
#include "ko/core/KoResourceStrings.h"
#include "ko/core/KoSys.h"
#include "ko/http/KoHTTPProtocol.h"
#include "ko/http/KoZLibCompressorBase.h"
#include "ko/net/KoComponent.h"
#include "ko/net/KoIOHandler.h"
#include "ko/platform/ScopeGuard.h"
#include "ko/platform/Streams.h"

namespace ko {

namespace {

enum TBodyCoding { bcNone, bcDeflate, bcGzip };

// A counted read presizes its stream; reading a claimed length in slices keeps a peer that
// announces far more than it sends from making the stream that large.
constexpr std::int64_t CountedSliceSize = 16 * 1024 * 1024;
// How much of a compressed body is still read after its data turned out bad, to keep the
// connection in step; past it the read stops.
constexpr std::int64_t BadDataSkipLimit = 1024 * 1024;
// How much of a bad line a message quotes.
constexpr std::size_t QuotedLineLength = 64;

std::string Quoted(const std::string& ALine) {
    return ALine.substr(0, QuotedLineLength);
}

TBodyCoding ChooseCoding(const TKoBodyReadContext& AContext, TKoHTTPResponse* AResponse) {
    if (AContext.Compressor == nullptr) return bcNone;
    const std::string encoding = TrimText(AResponse->ContentEncoding());
    if (encoding == "deflate") return bcDeflate;
    if (encoding == "gzip") return bcGzip;
    return bcNone;
}

void ReadCounted(TKoIOHandler* AHandler, TStream* ATarget, std::int64_t ACount) {
    constexpr bool readUntilClose = false;
    for (std::int64_t left = ACount; left > 0;) {
        const std::int64_t slice = std::min(left, CountedSliceSize);
        AHandler->ReadToStream(ATarget, slice, readUntilClose);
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
void SkipTrailer(TKoIOHandler* AHandler, std::int32_t ALineLimit) {
    for (std::int32_t count = 0; !ReadProtocolLine(AHandler).empty();) {
        if (ALineLimit > 0 && ++count > ALineLimit)
            EKoException::RaiseNew(FormatText(RSHTTPTooManyTrailerLines, ALineLimit));
    }
}

void ReadChunkedBody(const TKoBodyReadContext& AContext, TStream* ATarget) {
    TKoIOHandler* handler = AContext.Handler;
    if (AContext.Events != nullptr)
        AContext.Events->ReportStatus(hsStatusText, std::string(RSHTTPChunkStarted));
    for (std::int64_t size = ReadChunkSize(handler); size > 0; size = ReadChunkSize(handler)) {
        ReadCounted(handler, ATarget, size);
        ReadChunkEnd(handler);
    }
    SkipTrailer(handler, AContext.TrailerLineLimit);
}

// A "Content-Length" line that gave no length (junk, or values that differ) frames nothing:
// reading to the close instead would take what follows for this body.
void ReadToClose(TKoIOHandler* AHandler, TKoHTTPResponse* AResponse, TStream* ATarget) {
    const TKoHeaderList& wire = *AResponse->WireHeaders();
    if (wire.IndexOfHeader("Content-Length") >= 0) {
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

void ReadFraming(const TKoBodyReadContext& AContext, TKoHTTPResponse* AResponse, TStream* ATarget) {
    if (IsChunked(AResponse))
        ReadChunkedBody(AContext, ATarget);
    else if (AResponse->ContentLength() > 0)
        ReadCounted(AContext.Handler, ATarget, AResponse->ContentLength());
    else if (!AResponse->ContentLengthKnown())
        ReadToClose(AContext.Handler, AResponse, ATarget);
}

// Decodes a compressed body as it is written, so that neither the encoded nor the decoded body
// is ever held whole. The compressor's decoders read their input, so one runs on a thread of its
// own and reads what each Write hands over; the caller's stream is the decoder's alone until
// Finish (or the destructor) has waited for it. Bad data is raised once the body has been read,
// so the connection stays in step, unless more than BadDataSkipLimit follows it; a failure of the
// caller's stream stops the read at once.
class TDecodingStream : public TNullStream {
public:
    TDecodingStream(TKoZLibCompressorBase* ACompressor, TBodyCoding ACoding, TStream* ATarget)
        : compressor_(ACompressor),
          coding_(ACoding),
          target_(ATarget),
          input_(this),
          output_(this) {}
    ~TDecodingStream() override { EndInput(); }
    TDecodingStream(const TDecodingStream&) = delete;
    TDecodingStream& operator=(const TDecodingStream&) = delete;

    // Returns once the decoder has taken all of ABuffer; raises what the decoder raised.
    std::int64_t Write(const void* ABuffer, std::int64_t ACount) override {
        if (ACount <= 0) return 0;
        // An empty body decodes to nothing: the decoder starts with the first byte.
        if (!decoder_.joinable()) decoder_ = std::thread([this] { Decode(); });
        std::unique_lock<std::mutex> lock(mutex_);
        pending_ = static_cast<const std::uint8_t*>(ABuffer);
        pendingCount_ = ACount;
        changed_.notify_all();
        changed_.wait(lock, [this] { return pendingCount_ == 0 || done_; });
        // Bytes after the end of the compressed data are dropped, as a decoder given the
        // whole body would never have read them.
        pendingCount_ = 0;
        if (failure_) skippedAfterFailure_ += ACount;
        if (failure_ && (targetFailed_ || skippedAfterFailure_ > BadDataSkipLimit))
            std::rethrow_exception(failure_);
        lock.unlock();
        return TNullStream::Write(ABuffer, ACount);
    }

    // Ends the input and waits for the decoder; raises what it raised.
    void Finish() {
        EndInput();
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    class TInput : public TStream {
    public:
        explicit TInput(TDecodingStream* AOwner) : owner_(AOwner) {}
        std::int64_t Read(void* ABuffer, std::int64_t ACount) override {
            return owner_->TakeInput(static_cast<std::uint8_t*>(ABuffer), ACount);
        }
        std::int64_t Write(const void*, std::int64_t) override { return 0; }
        std::int64_t Seek(std::int64_t, TSeekOrigin) override { return 0; }

    private:
        TDecodingStream* owner_;
    };

    class TOutput : public TStream {
    public:
        explicit TOutput(TDecodingStream* AOwner) : owner_(AOwner) {}
        std::int64_t Read(void*, std::int64_t) override { return 0; }
        std::int64_t Write(const void* ABuffer, std::int64_t ACount) override {
            // Marked failed until the write returns: a failure of the caller's stream stops the
            // body's read at once instead of being skipped like bad data.
            owner_->targetFailed_ = true;
            owner_->target_->WriteBuffer(ABuffer, ACount);
            owner_->targetFailed_ = false;
            return ACount;
        }
        std::int64_t Seek(std::int64_t AOffset, TSeekOrigin AOrigin) override {
            return owner_->target_->Seek(AOffset, AOrigin);
        }

    private:
        TDecodingStream* owner_;
    };

    // On the decoder's thread: waits for a Write or the end of the input (0).
    std::int64_t TakeInput(std::uint8_t* ABuffer, std::int64_t ACount) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return pendingCount_ > 0 || inputEnded_; });
        const std::int64_t count = std::min(ACount, pendingCount_);
        if (count <= 0) return 0;
        std::memcpy(ABuffer, pending_, static_cast<std::size_t>(count));
        pending_ += count;
        pendingCount_ -= count;
        if (pendingCount_ == 0) changed_.notify_all();
        return count;
    }

    void Decode() {
        std::exception_ptr failure;
        try {
            if (coding_ == bcDeflate)
                compressor_->DecompressDeflate(&input_, &output_);
            else
                compressor_->DecompressGzip(&input_, &output_);
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        failure_ = failure;
        done_ = true;
        changed_.notify_all();
    }

    void EndInput() {
        if (!decoder_.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            inputEnded_ = true;
            changed_.notify_all();
        }
        decoder_.join();
    }

    TKoZLibCompressorBase* compressor_;
    TBodyCoding coding_;
    TStream* target_;
    TInput input_;
    TOutput output_;
    std::atomic<bool> targetFailed_{false};  // set on the decoder's thread before done_
    std::int64_t skippedAfterFailure_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    const std::uint8_t* pending_ = nullptr;
    std::int64_t pendingCount_ = 0;
    bool inputEnded_ = false;
    bool done_ = false;
    std::exception_ptr failure_;
    std::thread decoder_;
};

// One unit of work for the whole body. A failure leaves the connection at an unknown point of
// the body, so it is ended (after the unit of work closes): a kept connection would read the
// rest as the next response.
void ReadFramedBody(const TKoBodyReadContext& AContext, TKoHTTPResponse* AResponse,
                    TStream* ATarget) {
    EKoNotConnected::RaiseIfUnset(AContext.Handler, RSNotConnectedWithoutHandler);
    const TScopeFail endIfCut([&AContext] {
        if (AContext.EndConnection) AContext.EndConnection();
    });
    const bool counted = !IsChunked(AResponse) && AResponse->ContentLength() > 0;
    std::optional<TKoWorkScope> work;
    if (AContext.Events != nullptr)
        work.emplace(*AContext.Events, wmRead, counted ? AResponse->ContentLength() : 0);
    ReadFraming(AContext, AResponse, ATarget);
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

bool IsChunked(TKoHTTPResponse* AResponse) {
    return LowerText(AResponse->WireHeaders()->Values("Transfer-Encoding")).find("chunked") !=
           std::string::npos;
}

void ReadBody(const TKoBodyReadContext& AContext, TKoHTTPResponse* AResponse) {
    TStream* const bodyStream = AResponse->BodyStream();
    if (bodyStream == nullptr || !ResponseHasBody(AContext.RequestMethod, AResponse)) return;
    const TBodyCoding coding = ChooseCoding(AContext, AResponse);
    if (coding == bcNone) {
        ReadFramedBody(AContext, AResponse, bodyStream);
        return;
    }
    TDecodingStream decoding(AContext.Compressor, coding, bodyStream);
    ReadFramedBody(AContext, AResponse, &decoding);
    decoding.Finish();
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
