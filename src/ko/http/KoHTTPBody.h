// Moving HTTP message bodies between the connection and streams: a response body framed by
// length, by chunks or by the close of the connection, decoded when compressed; a request body.
#pragma once

#include <cstdint>
#include <string>

namespace ko {

class TKoCustomHTTP;
class TKoHTTPResponse;
class TKoIOHandler;
class TStream;

/// Reads the body of AResponse into its BodyStream (nothing at all without a BodyStream, nor
/// for an answer to "HEAD" or a 1xx, 204 or 304 answer), decoding "deflate" and "gzip" through
/// the client's Compressor, as the body arrives, when it has one; the whole body is one unit of
/// read work. Raises
/// EKoConnClosedGracefully when the peer closes before a counted or chunked body is complete
/// (the bytes that arrived stay in the stream), EKoException for a chunk-size line that is not
/// a hexadecimal number, chunk data not followed by its line end and more trailer lines than
/// the client's HeaderLineLimit, and the transport's and the decompressor's failures. A
/// failure while the body is read ends the connection, which is then out of step.
void ReadBody(TKoCustomHTTP* AClient, TKoHTTPResponse* AResponse);
/// One line of the connection, without its line end. Raises EKoReadTimeout when no line comes
/// within the handler's ReadTimeout, besides what ReadLine raises.
std::string ReadProtocolLine(TKoIOHandler* AHandler);
/// Whether AResponse carries a body: not for a "HEAD" request nor a 1xx, 204 or 304 answer.
bool ResponseHasBody(TKoCustomHTTP* AClient, TKoHTTPResponse* AResponse);
/// Whether AResponse's body is framed by chunks ("Transfer-Encoding" names are not case-bound).
bool IsChunked(TKoHTTPResponse* AResponse);
/// Reads one chunk-size line: the hexadecimal size before any ";" or blank. Raises EKoException
/// for a line that holds no hexadecimal number or one beyond 63 bits, EKoReadTimeout when no
/// line comes in time.
std::int64_t ReadChunkSize(TKoCustomHTTP* AClient);
/// Writes the whole of ASource, from its start, to the client's connection (nothing for null).
void WriteRequestBody(TKoCustomHTTP* AClient, TStream* ASource);

}  // namespace ko
