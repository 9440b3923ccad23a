// The decoder of --compressed bodies: zlib's, counting the bytes as they came, which curl's
// %{size_download} reports rather than the decoded ones.
#pragma once

#include <cstdint>

#include "ko/http/KoZLibCompressor.h"

namespace ko::kofetch {

class TKofetchDecoder : public TKoZLibCompressor {
public:
    TKofetchDecoder() : TKoZLibCompressor(nullptr) {}

    void DecompressDeflate(TStream* AInput, TStream* AOutput) override;
    void DecompressGzip(TStream* AInput, TStream* AOutput) override;

    /// Encoded bytes read since the last ResetCount.
    std::int64_t EncodedBytes() const { return encodedBytes_; }
    void ResetCount() { encodedBytes_ = 0; }

private:
    std::int64_t encodedBytes_ = 0;
};

}  // namespace ko::kofetch
