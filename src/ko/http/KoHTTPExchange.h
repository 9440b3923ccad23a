// The seam between the request cycle and a wire format: one request and its answer on an open
// connection. The cycle decides what to send and what an answer means; an exchange only moves
// the heads and bodies, so a second wire format beside HTTP/1.x plugs in here.
#pragma once

#include <cstdint>
#include <string>

namespace ko {

class TKoHTTPRequest;
class TKoHTTPResponse;
class TStream;

class TKoHTTPExchange {
public:
    virtual ~TKoHTTPExchange() = default;

    /// Sends ARequest's composed head. ABody is the body that follows (null: none); a wire
    /// format may send it with the head, in which case SendBody sends nothing more.
    virtual void SendHead(const TKoHTTPRequest& ARequest, TStream* ABody) = 0;
    /// Sends the whole of ABody, unless SendHead already did.
    virtual void SendBody(TStream* ABody) = 0;
    /// Reads the next response head, an interim (1xx) one too, into AResponse; answers its
    /// size in bytes. Raises EKoConnClosedGracefully when the peer closes before the first byte
    /// of an answer.
    virtual std::int32_t ReadHead(TKoHTTPResponse& AResponse) = 0;
    /// Reads the body of AResponse, an answer to ARequestMethod, into its BodyStream (nothing
    /// without one); a failure inside it leaves the connection ended.
    virtual void ReadBody(const std::string& ARequestMethod, TKoHTTPResponse& AResponse) = 0;
};

}  // namespace ko
