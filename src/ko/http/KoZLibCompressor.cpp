#include "ko/http/KoZLibCompressor.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <vector>

#include "ko/core/KoException.h"
#include "ko/core/KoResourceStrings.h"
#include "ko/core/KoSys.h"
#include "ko/platform/Streams.h"

namespace ko {

namespace {

constexpr std::size_t PieceSize = 64 * 1024;
constexpr int RawDeflateWindowBits = -15;

[[noreturn]] void RaiseInflateFailed(const char* AReason) {
    EKoException::RaiseNew(FormatText(RSZLibInflateFailed, std::string(AReason)));
}

// One raw-deflate decoder whose zlib state is released however the decoding ends.
class TRawInflater {
public:
    TRawInflater() : input_(PieceSize), output_(PieceSize) {
        if (inflateInit2(&stream_, RawDeflateWindowBits) != Z_OK)
            RaiseInflateFailed(stream_.msg ? stream_.msg : zError(Z_MEM_ERROR));
    }
    ~TRawInflater() { inflateEnd(&stream_); }
    TRawInflater(const TRawInflater&) = delete;
    TRawInflater& operator=(const TRawInflater&) = delete;

    // Decodes until the end of the deflate data; the input bytes after it stay unread in the
    // piece buffer (RemainingInput).
    void Run(TStream* AInput, TStream* AOutput) {
        bool inputEnded = false;
        for (;;) {
            if (stream_.avail_in == 0 && !inputEnded) inputEnded = !Refill(AInput);
            stream_.next_out = output_.data();
            stream_.avail_out = static_cast<uInt>(output_.size());
            const int result = inflate(&stream_, Z_NO_FLUSH);
            AOutput->WriteBuffer(output_.data(), output_.size() - stream_.avail_out);
            adler_ = adler32(adler_, output_.data(),
                             static_cast<uInt>(output_.size() - stream_.avail_out));
            if (result == Z_STREAM_END) return;
            // No progress with all input taken: the deflate data was cut short.
            if (result == Z_BUF_ERROR && inputEnded) RaiseInflateFailed(RSZLibDataEndsEarly);
            if (result != Z_OK && result != Z_BUF_ERROR)
                RaiseInflateFailed(stream_.msg ? stream_.msg : zError(result));
        }
    }

    // Checks the Adler-32 that may follow the deflate data; nothing at all after it is fine.
    void CheckTrailingAdler(TStream* AInput) const {
        std::array<std::uint8_t, 4> check{};
        std::size_t have = std::min<std::size_t>(stream_.avail_in, check.size());
        std::copy_n(stream_.next_in, have, check.begin());
        while (have < check.size()) {
            const std::int64_t read = AInput->Read(check.data() + have, check.size() - have);
            if (read <= 0) break;
            have += static_cast<std::size_t>(read);
        }
        if (have == 0) return;
        const std::uint32_t expected = (std::uint32_t{check[0]} << 24) |
                                       (std::uint32_t{check[1]} << 16) |
                                       (std::uint32_t{check[2]} << 8) | std::uint32_t{check[3]};
        if (have < check.size() || expected != adler_) RaiseInflateFailed(RSZLibAdlerMismatch);
    }

private:
    bool Refill(TStream* AInput) {
        const std::int64_t read =
            AInput->Read(input_.data(), static_cast<std::int64_t>(input_.size()));
        stream_.next_in = input_.data();
        stream_.avail_in = read > 0 ? static_cast<uInt>(read) : 0;
        return read > 0;
    }

    z_stream stream_{};
    std::vector<Bytef> input_;
    std::vector<Bytef> output_;
    uLong adler_ = adler32(0, Z_NULL, 0);
};

}  // namespace

void TKoZLibCompressor::Inflate(TStream* AInput, TStream* AOutput) {
    // zlib's own wrapper mode cannot tell "deflate data complete, check value missing" (what a
    // gzip member rewritten as a zlib stream looks like) from truncated data; the header is
    // checked here and the data decoded raw.
    std::array<std::uint8_t, 2> header{};
    if (AInput->Read(header.data(), 1) != 1 || AInput->Read(header.data() + 1, 1) != 1)
        RaiseInflateFailed(RSZLibDataEndsEarly);
    if (!IsZLibHeader(header[0], header[1])) RaiseInflateFailed(RSZLibHeaderIncorrect);
    TRawInflater inflater;
    inflater.Run(AInput, AOutput);
    inflater.CheckTrailingAdler(AInput);
}

}  // namespace ko
