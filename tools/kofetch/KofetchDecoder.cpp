// Counting what the decoder reads on its way through.
#include "KofetchDecoder.h"

#include "ko/platform/Streams.h"

namespace ko::kofetch {

namespace {

// Reads through to the body as it arrives, counting; never sought, as the decoder promises.
class TCountingSource : public TStream {
public:
    TCountingSource(TStream& ASource, std::int64_t& VCount) : source_(ASource), count_(VCount) {}

    std::int64_t Read(void* Buffer, std::int64_t Count) override {
        const std::int64_t got = source_.Read(Buffer, Count);
        count_ += got;
        return got;
    }
    std::int64_t Write(const void*, std::int64_t) override {
        throw EWriteError("Stream write error");
    }
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override {
        return source_.Seek(Offset, Origin);
    }
    std::int64_t Size() override { return source_.Size(); }

private:
    TStream& source_;
    std::int64_t& count_;
};

}  // namespace

void TKofetchDecoder::DecompressDeflate(TStream* AInput, TStream* AOutput) {
    TCountingSource counted(*AInput, encodedBytes_);
    TKoZLibCompressor::DecompressDeflate(&counted, AOutput);
}

void TKofetchDecoder::DecompressGzip(TStream* AInput, TStream* AOutput) {
    TCountingSource counted(*AInput, encodedBytes_);
    TKoZLibCompressor::DecompressGzip(&counted, AOutput);
}

}  // namespace ko::kofetch
