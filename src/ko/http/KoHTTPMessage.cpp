#include "ko/http/KoHTTPMessage.h"

#include "ko/core/KoSys.h"

namespace ko {

namespace {

/// Digits only; more than nine cannot be a 32-bit code.
std::int32_t DecimalOrMinusOne(const std::string& Text) {
    if (Text.empty() || Text.size() > 9) return -1;
    std::int32_t value = 0;
    for (char c : Text) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

std::int32_t TKoHTTPResponse::StatusCode() {
    std::string rest = statusLine_;
    TakeToken(rest, " ");  // the version
    rest = TrimText(rest);
    statusCode_ = DecimalOrMinusOne(TakeToken(rest, " "));
    return statusCode_;
}

void TKoHTTPResponse::RecordStatusVersion() {
    // The three characters after "HTTP/".
    constexpr std::size_t versionAt = 5;
    constexpr std::size_t versionLength = 3;
    const std::string version = statusLine_.size() > versionAt
                                    ? statusLine_.substr(versionAt, versionLength)
                                    : std::string();
    if (TextEquals(version, "1.0")) {
        statusVersion_ = pv1_0;
    } else if (TextEquals(version, "1.1")) {
        statusVersion_ = pv1_1;
    }
}

bool TKoHTTPResponse::KeepConnection(TKoHTTPProtocolVersion ARequestVersion, bool AConnectionOpen) {
    RecordStatusVersion();
    keepConnection_ = AConnectionOpen;
    if (!keepConnection_) return false;
    const std::string connection = TrimText(Connection());
    const std::string proxyConnection = TrimText(ProxyConnection());
    // Either side speaking HTTP/1.0 means the connection ends after the answer unless it says
    // keep-alive: an HTTP/1.0 server closes it, and a request sent meanwhile would be lost.
    if (ARequestVersion == pv1_0 || statusVersion_ == pv1_0) {
        keepConnection_ =
            TextEquals(connection, "KEEP-ALIVE") || TextEquals(proxyConnection, "KEEP-ALIVE");
    } else {
        keepConnection_ = !TextEquals(connection, "CLOSE") && !TextEquals(proxyConnection, "CLOSE");
    }
    if (FramingInDoubt()) keepConnection_ = false;
    return keepConnection_;
}

// RFC 9112, 6.1 and 6.3: a "Transfer-Encoding" beside a "Content-Length", or from an HTTP/1.0
// server, frames the body here, but whatever stands between the two ends may have framed it by
// the other rule; what follows the body cannot be trusted to be the next answer.
bool TKoHTTPResponse::FramingInDoubt() const {
    return HasTransferEncoding(this) &&
           (statusVersion_ == pv1_0 || WireHeaders()->IndexOfHeader("Content-Length") >= 0);
}

bool HasTransferEncoding(const TKoHTTPResponse* AResponse) {
    return AResponse->WireHeaders()->IndexOfHeader("Transfer-Encoding") >= 0;
}

}  // namespace ko
