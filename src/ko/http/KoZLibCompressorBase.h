// The decompressor hook of the HTTP client: a component a program attaches as Compressor to have
// "deflate" and "gzip" bodies decoded. Concrete decompressors supply Inflate. The client calls
// the decoders on a thread of its own while the body arrives: a Read of AInput waits for more.
#pragma once

#include <cstdint>

#include "ko/core/KoBaseComponent.h"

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
    /// AOutput: a zlib stream, or raw deflate data (RFC 1951) as some servers send. AInput is
    /// only read, never sought, so it may be a body still arriving. Raises what Inflate raises.
    virtual void DecompressDeflate(TStream* AInput, TStream* AOutput);
    /// Decodes a gzip member (RFC 1952) that starts at AInput's position and appends it to
    /// AOutput; AInput is read to its end, never sought or changed. Raises EKoException
    /// for a header that is not a gzip member's, for a member too short for its trailer and for
    /// output that does not match the trailer's CRC-32 and length, and what Inflate raises.
    virtual void DecompressGzip(TStream* AInput, TStream* AOutput);

    /// Whether the two bytes are a zlib header (RFC 1950) for deflate data without a preset
    /// dictionary: method 8, a window of at most 32 KiB, and the check bits right.
    static bool IsZLibHeader(std::uint8_t ACmf, std::uint8_t AFlg);
};

}  // namespace ko
