// The records of one HTTP exchange: the request as the client sends it and the response as it
// was read, with the rule that says whether the connection may carry another exchange. They know
// nothing of the client, the connection or the wire format.
#pragma once

#include <cstdint>
#include <string>

#include "ko/core/KoGlobal.h"
#include "ko/http/KoHTTPHeaderInfo.h"

namespace ko {

class TStream;

/// The version written in the request line (and the rule of keep-alive).
enum TKoHTTPProtocolVersion { pv1_0, pv1_1 };

/// How one request reaches its server.
enum TKoConnectionKind { ckDirect, ckDirectTls, ckProxy, ckProxyTunnel };

/// The request record: the header fields plus what the request line needs.
class TKoHTTPRequest : public TKoRequestHeaderInfo {
public:
    TKoHTTPRequest() = default;

    /// The target written in the request line (origin form, absolute form for a proxy,
    /// host:port for a tunnel, "*" for a server-wide OPTIONS).
    const std::string& RequestUrl() const { return requestUrl_; }
    void SetRequestUrl(const std::string& Value) { requestUrl_ = Value; }
    const std::string& RequestMethod() const { return requestMethod_; }
    void SetRequestMethod(const std::string& Value) { requestMethod_ = Value; }
    /// The request body; not owned; null when none.
    TStream* BodySource() const { return bodySource_; }
    void SetBodySource(TStream* Value) { bodySource_ = Value; }
    TKoConnectionKind ConnectionKind() const { return connectionKind_; }
    void SetConnectionKind(TKoConnectionKind Value) { connectionKind_ = Value; }
    TKoIPVersion HostIPVersion() const { return hostIPVersion_; }
    void SetHostIPVersion(TKoIPVersion Value) { hostIPVersion_ = Value; }

private:
    std::string requestUrl_;
    std::string requestMethod_;
    TStream* bodySource_ = nullptr;
    TKoConnectionKind connectionKind_ = ckDirect;
    TKoIPVersion hostIPVersion_ = Ko_IPv4;
};

/// The response record: the header fields plus the status line and its verdicts.
class TKoHTTPResponse : public TKoResponseHeaderInfo {
public:
    TKoHTTPResponse() = default;

    /// The code parsed anew from StatusLine: the word after the first space, -1 when that is
    /// not a decimal number.
    std::int32_t StatusCode();
    /// The first line of the response as read, without its line end.
    const std::string& StatusLine() const { return statusLine_; }
    void SetStatusLine(const std::string& Value) { statusLine_ = Value; }
    /// Evaluates whether the connection may carry another exchange after this answer to a
    /// request sent in ARequestVersion, and records StatusVersion on the way. AConnectionOpen
    /// is whether the connection is still open once the caller has looked for a close by the
    /// peer; a closed one is never kept. Nor is one after a "Transfer-Encoding" beside a
    /// "Content-Length" or from an HTTP/1.0 server.
    bool KeepConnection(TKoHTTPProtocolVersion ARequestVersion, bool AConnectionOpen);
    /// The result of the last evaluation, without evaluating again.
    bool LastKeepConnection() const { return keepConnection_; }
    void SetKeepConnection(bool Value) { keepConnection_ = Value; }
    /// Receives the body; not owned; null reads no body at all.
    TStream* BodyStream() const { return bodyStream_; }
    void SetBodyStream(TStream* Value) { bodyStream_ = Value; }
    TKoHTTPProtocolVersion StatusVersion() const { return statusVersion_; }

private:
    void RecordStatusVersion();
    /// Whether the body's framing may have been read otherwise on the way: the connection is
    /// not kept after it.
    bool FramingInDoubt() const;

    std::int32_t statusCode_ = -1;
    std::string statusLine_;
    bool keepConnection_ = false;
    TStream* bodyStream_ = nullptr;
    TKoHTTPProtocolVersion statusVersion_ = pv1_1;
};

/// Whether AResponse has a "Transfer-Encoding" line.
bool HasTransferEncoding(const TKoHTTPResponse* AResponse);

}  // namespace ko
