// The decompressor hook of the HTTP client: a component a program attaches as Compressor to have
// "deflate" and "gzip" bodies decoded. Concrete decompressors supply Inflate.
#pragma once

#include "core/KoBaseComponent.h"

namespace ko {

class TStream;

class TKoZLibCompressorBase : public TKoBaseComponent {
public:
    explicit TKoZLibCompressorBase(TComponent* AOwner) : TKoBaseComponent(AOwner) {}

    /// Decompresses the zlib stream (RFC 1950) from AInput's position to its end and appends
    /// the result to AOutput. Must also accept a stream that ends without its check value.
    /// Raises EKoException when the data cannot be decompressed.
    virtual void Inflate(TStream* AInput, TStream* AOutput) = 0;
    /// Decodes an HTTP "deflate" body that starts at AInput's position and appends it to
    /// AOutput.
    virtual void DecompressDeflate(TStream* AInput, TStream* AOutput);
    /// Decodes a gzip member (RFC 1952) that starts at AInput's position and appends it to
    /// AOutput. Raises EKoException for a header that is not a gzip member's.
    virtual void DecompressGzip(TStream* AInput, TStream* AOutput);
};

}  // namespace ko
