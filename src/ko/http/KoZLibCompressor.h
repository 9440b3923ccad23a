// The zlib decompressor a program attaches to the HTTP client as Compressor, so "deflate" and
// "gzip" bodies arrive decoded.
#pragma once

#include "ko/http/KoZLibCompressorBase.h"

namespace ko {

class TKoZLibCompressor : public TKoZLibCompressorBase {
public:
    explicit TKoZLibCompressor(TComponent* AOwner) : TKoZLibCompressorBase(AOwner) {}

    /// Decompresses the zlib stream at AInput's position with zlib, appending to AOutput, in
    /// pieces. The end of the deflate data ends the stream; an Adler-32 that follows is checked,
    /// one that is missing is accepted. Raises EKoException (RSZLibInflateFailed) for a wrong
    /// header, corrupt data, a wrong check value and input that ends before the deflate data.
    void Inflate(TStream* AInput, TStream* AOutput) override;
};

}  // namespace ko
