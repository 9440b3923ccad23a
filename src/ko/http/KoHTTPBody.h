// Moving HTTP message bodies between the connection and streams: a response body framed by
// length, by chunks or by the close of the connection, decoded when compressed; a request body.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ko/http/KoHTTPMessage.h"

namespace ko {

class TKoComponent;
class TKoIOHandler;
class TKoZLibCompressorBase;
class TStream;

/// What reading one response body takes besides the response record: the connection, the
/// decoder, the bounds, who hears of the read, and how a connection left inside a body is ended.
struct TKoBodyReadContext {
    /// The connection the body comes from; null raises EKoNotConnected once a body is read.
    TKoIOHandler* Handler = nullptr;
    /// The method the answer is to: the answer to "HEAD" has no body.
    std::string RequestMethod;
    /// Decodes "deflate" and "gzip" bodies; null delivers every body as it came.
    TKoZLibCompressorBase* Compressor = nullptr;
    /// The most trailer lines a chunked body may have; 0 or less is no bound.
    std::int32_t TrailerLineLimit = 0;
    /// Reports "Chunk Started" and carries the body's unit of read work; null: nobody hears.
    TKoComponent* Events = nullptr;
    /// Ends the connection after a failure inside the body; empty: nothing is ended.
    std::function<void()> EndConnection;
};

/// How a response body is delimited (RFC 9112, 6.3).
enum TKoBodyFraming {
    bfNone,       // a "Content-Length" of 0
    bfChunked,    // "Transfer-Encoding" ends with its one "chunked"
    bfCounted,    // "Content-Length", without a "Transfer-Encoding"
    bfUntilClose  // any other "Transfer-Encoding" (whatever "Content-Length" says), or neither
};

/// Reads the body of AResponse into its BodyStream (nothing at all without a BodyStream), framed
/// as FramingOf says. Content
/// and transfer codings "deflate" and "gzip" ("x-gzip" too as a transfer coding) are decoded
/// through the context's Compressor as the body arrives; the whole body is one unit of read
/// work. Before reading, raises EKoHTTPUnknownTransferCoding for a transfer coding it does not
/// know, a compression without a Compressor, more than two compressions, and "chunked" other
/// than once as the last coding. Raises EKoHTTPBodyIncomplete, with the counts, when the peer
/// closes (or a TLS connection ends without close_notify) before a counted or chunked body is
/// complete (the bytes that arrived stay in the stream); EKoException for a chunk-size line that
/// is not a hexadecimal number, chunk data not followed by its line end and more trailer lines
/// than TrailerLineLimit; and the transport's and the decompressor's failures. A failure before
/// or while the body is read calls EndConnection: the connection is out of step.
void ReadBody(const TKoBodyReadContext& AContext, TKoHTTPResponse* AResponse);
/// One line of the connection, without its line end. Raises EKoReadTimeout when no line comes
/// within the handler's ReadTimeout, besides what ReadLine raises.
std::string ReadProtocolLine(TKoIOHandler* AHandler);
/// Whether AResponse to a request of ARequestMethod carries a body: not for a "HEAD" request nor
/// a 1xx, 204 or 304 answer.
bool ResponseHasBody(const std::string& ARequestMethod, TKoHTTPResponse* AResponse);
/// How the body of AResponse to a request of ARequestMethod is delimited: bfNone when the answer
/// has none (ResponseHasBody), else as BodyFramingOf says. Everyone who asks whether a body
/// follows a head asks this.
TKoBodyFraming FramingOf(const std::string& ARequestMethod, TKoHTTPResponse* AResponse);
/// How AResponse's body is delimited, whatever the request. "Transfer-Encoding" lines (all of them)
/// are read as one list of codings: names are not case-bound, blanks and parameters after ";" are
/// dropped, and "identity" changes nothing. Refuses nothing: ReadBody refuses the codings it cannot
/// undo.
TKoBodyFraming BodyFramingOf(TKoHTTPResponse* AResponse);
/// Whether AResponse's body is framed by chunks: BodyFramingOf answers bfChunked.
bool IsChunked(TKoHTTPResponse* AResponse);
/// Reads one chunk-size line from AHandler: the hexadecimal size before any ";" or blank.
/// Raises EKoException for a line that holds no hexadecimal number or one beyond 63 bits,
/// EKoReadTimeout when no line comes in time.
std::int64_t ReadChunkSize(TKoIOHandler* AHandler);
/// Writes the whole of ASource, from its start, to AHandler (nothing for null).
void WriteRequestBody(TKoIOHandler* AHandler, TStream* ASource);

}  // namespace ko
