#include "ko/http/KoBodyDecoders.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

#include "ko/http/KoZLibCompressorBase.h"
#include "ko/platform/Streams.h"

namespace ko {

namespace {

// How much of a compressed body is still read after its data turned out bad, to keep the
// connection in step; past it the read stops.
constexpr std::int64_t BadDataSkipLimit = 1024 * 1024;

}  // namespace

// Decodes a compressed body as it is written, so that neither the encoded nor the decoded body
// is ever held whole. The compressor's decoders read their input, so one runs on a thread of its
// own and reads what each Write hands over; the caller's stream is the decoder's alone until
// Finish (or the destructor) has waited for it. Bad data is raised once the body has been read,
// so the connection stays in step, unless more than BadDataSkipLimit follows it; a failure of the
// caller's stream stops the read at once.
class TDecodingStream : public TNullStream {
public:
    TDecodingStream(TKoZLibCompressorBase* ACompressor, TKoBodyCoding ACoding, TStream* ATarget)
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
    TKoBodyCoding coding_;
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

TKoDecoderChain::TKoDecoderChain(TKoZLibCompressorBase* ACompressor, TStream* ATarget)
    : compressor_(ACompressor), target_(ATarget) {}

TKoDecoderChain::~TKoDecoderChain() {
    while (!decoders_.empty()) decoders_.pop_back();
}

void TKoDecoderChain::Add(TKoBodyCoding ACoding) {
    if (ACoding != bcNone)
        decoders_.push_back(std::make_unique<TDecodingStream>(compressor_, ACoding, Input()));
}

TStream* TKoDecoderChain::Input() const {
    return decoders_.empty() ? target_ : decoders_.back().get();
}

void TKoDecoderChain::Finish() {
    for (auto decoder = decoders_.rbegin(); decoder != decoders_.rend(); ++decoder)
        (*decoder)->Finish();
}

}  // namespace ko
