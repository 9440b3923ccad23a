// Decoders of compressed bodies that work as the body arrives: each is a stream the body is
// written into, decoding into the stream behind it, so neither the encoded nor the decoded body
// is ever held whole.
#pragma once

#include <memory>
#include <vector>

namespace ko {

class TKoZLibCompressorBase;
class TStream;

/// A compression a body may carry.
enum TKoBodyCoding { bcNone, bcDeflate, bcGzip };

class TDecodingStream;

/// The decoders of one body, each writing what it decodes into the one added before it: the first
/// undoes the content coding into the caller's stream, the last takes the body as it comes.
class TKoDecoderChain {
public:
    TKoDecoderChain(TKoZLibCompressorBase* ACompressor, TStream* ATarget);
    /// The last one ends first: its decoder may still be writing into the one before it.
    ~TKoDecoderChain();
    TKoDecoderChain(const TKoDecoderChain&) = delete;
    TKoDecoderChain& operator=(const TKoDecoderChain&) = delete;

    /// Adds a decoder of ACoding in front of the others; bcNone adds none.
    void Add(TKoBodyCoding ACoding);
    /// Where the body goes as it comes.
    TStream* Input() const;
    /// Ends each decoder's input, the last one's first, and waits for it; raises what it raised.
    void Finish();

private:
    TKoZLibCompressorBase* compressor_;
    TStream* target_;
    std::vector<std::unique_ptr<TDecodingStream>> decoders_;
};

}  // namespace ko
