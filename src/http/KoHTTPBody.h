// Moving HTTP message bodies between the connection and streams: a response body framed by
// length, by chunks or by the close of the connection, decoded when compressed; a request body.
#pragma once

#include <cstdint>

namespace ko {

class TKoCustomHTTP;
class TKoHTTPResponse;
class TStream;

/// Reads the body of AResponse into its BodyStream (nothing at all without a BodyStream),
/// decoding "deflate" and "gzip" through the client's Compressor when it has one. Raises
/// EKoConnClosedGracefully when the peer closes before a counted or chunked body is complete
/// (the bytes that arrived stay in the stream), EKoException for a chunk-size line that is not
/// a hexadecimal number, and the transport's and the decompressor's failures.
void ReadBody(TKoCustomHTTP* AClient, TKoHTTPResponse* AResponse);
/// Reads one chunk-size line: the hexadecimal size before any ";" or blank. Raises EKoException
/// for a line that holds no hexadecimal number or one beyond 63 bits.
std::int64_t ReadChunkSize(TKoCustomHTTP* AClient);
/// Writes the whole of ASource, from its start, to the client's connection.
void WriteRequestBody(TKoCustomHTTP* AClient, TStream* ASource);

}  // namespace ko
