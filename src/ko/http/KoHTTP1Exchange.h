// HTTP/1.0 and HTTP/1.1 on the wire (RFC 9112): the exchange of one request as lines of text on
// the connection, the body framed by length, by chunks or by the close.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ko/http/KoHTTPExchange.h"
#include "ko/http/KoHTTPMessage.h"

namespace ko {

class TKoComponent;
class TKoIOHandler;
class TKoZLibCompressorBase;

/// What an HTTP/1.x exchange takes from its client.
struct TKoHTTP1Settings {
    /// The connection; null raises EKoNotConnected once something is sent or read.
    TKoIOHandler* Handler = nullptr;
    /// The version written in the request line.
    TKoHTTPProtocolVersion Version = pv1_1;
    /// The most header lines of a head, and of a chunked body's trailer; 0 or less is no bound.
    std::int32_t LineLimit = 0;
    /// Decodes "deflate" and "gzip" bodies; null delivers every body as it came.
    TKoZLibCompressorBase* Compressor = nullptr;
    /// Hears of the body's read work and of chunks; null: nobody hears.
    TKoComponent* Events = nullptr;
    /// Ends the connection after a failure inside a head or a body, which leaves it out of
    /// step; empty: nothing is ended.
    std::function<void()> DropConnection;
};

class TKoHTTP1Exchange : public TKoHTTPExchange {
public:
    explicit TKoHTTP1Exchange(TKoHTTP1Settings ASettings);

    /// A small body goes in the same write as the head, so the request does not wait on the
    /// peer's delayed acknowledgement of the head; a large one follows it in SendBody.
    void SendHead(const TKoHTTPRequest& ARequest, TStream* ABody) override;
    void SendBody(TStream* ABody) override;
    std::int32_t ReadHead(TKoHTTPResponse& AResponse) override;
    void ReadBody(const std::string& ARequestMethod, TKoHTTPResponse& AResponse) override;

private:
    TKoHTTP1Settings settings_;
    bool bodySentWithHead_ = false;
};

}  // namespace ko
