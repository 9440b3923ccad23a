// The HTTP client's worker: its request and response records, the request head on the wire, the
// response head reader, the verdict over a head that the client acts on, and whether the
// connection may be kept.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ko/core/KoGlobal.h"
#include "ko/http/KoHTTPHeaderInfo.h"

namespace ko {

class TKoCustomHTTP;
class TKoHTTPResponse;
class TKoIOHandler;
class TStream;
struct TKoBodyReadContext;

/// The version written in the request line (and the rule of keep-alive).
enum TKoHTTPProtocolVersion { pv1_0, pv1_1 };

/// How one request reaches its server.
enum TKoConnectionKind { ckDirect, ckDirectTls, ckProxy, ckProxyTunnel };

/// What the request cycle does after a response.
enum NextStep { nsRedirect, nsFinished, nsAuthRetry };

/// What a response head asks of the request cycle: read the body as the answer, follow a
/// redirect, answer a challenge of the server or of the proxy, or refuse the answer.
enum TKoVerdictKind { vkReadBody, vkRedirect, vkChallenge, vkProxyChallenge, vkRefuse };

/// The worker's decision over one response head; the client acts on it.
struct TKoResponseVerdict {
    explicit TKoResponseVerdict(TKoVerdictKind AKind) : Kind(AKind) {}

    TKoVerdictKind Kind;
    /// For vkRedirect: the "Location" of the answer and the method of the request it answers.
    std::string Location;
    std::string Method;
    /// For vkRedirect: the request that follows goes as a "GET" without body (302 and 303).
    bool MethodBecomesGet = false;
};

/// What reading a response head takes: the connection, the bound on its header lines, and how a
/// connection left inside a head is dropped.
struct TKoHeadReadContext {
    /// The connection the head comes from; null raises EKoNotConnected.
    TKoIOHandler* Handler = nullptr;
    /// The most header lines; 0 or less is no bound.
    std::int32_t LineLimit = 0;
    /// Drops the connection after a refused head; empty: nothing is dropped.
    std::function<void()> DropConnection;
};

/// Reads the header lines up to the empty line into AResponse (its StatusLine already read) and
/// parses them; answers the head's bytes: the status line and the header lines with their line
/// ends, the empty line not counted. Calls DropConnection and raises EKoException for a head the
/// peer closes before its empty line, a line with a control character other than tab, more than
/// LineLimit lines or more than 300 KiB (status line included); calls DropConnection and raises
/// EKoReadLnMaxLineLengthExceeded for a line past the handler's MaxLineLength; raises
/// EKoReadTimeout when a line does not come in time.
std::int32_t ReadResponseHead(const TKoHeadReadContext& AContext, TKoHTTPResponse* AResponse);

/// The request record of a client: the header fields plus what the request line needs.
class TKoHTTPRequest : public TKoRequestHeaderInfo {
public:
    explicit TKoHTTPRequest(TKoCustomHTTP* AClient);

    TKoCustomHTTP* Client() const { return client_; }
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
    TKoCustomHTTP* client_;
    std::string requestUrl_;
    std::string requestMethod_;
    TStream* bodySource_ = nullptr;
    TKoConnectionKind connectionKind_ = ckDirect;
    TKoIPVersion hostIPVersion_ = Ko_IPv4;
};

/// The response record of a client: the header fields plus the status line and its verdicts.
class TKoHTTPResponse : public TKoResponseHeaderInfo {
public:
    explicit TKoHTTPResponse(TKoCustomHTTP* AClient);

    TKoCustomHTTP* Client() const { return client_; }
    /// The code parsed anew from StatusLine: the word after the first space, -1 when that is
    /// not a decimal number.
    std::int32_t StatusCode();
    /// The first line of the response as read, without its line end.
    const std::string& StatusLine() const { return statusLine_; }
    void SetStatusLine(const std::string& Value) { statusLine_ = Value; }
    /// Evaluates whether the connection may be kept (records StatusVersion on the way): never
    /// after a "Transfer-Encoding" beside a "Content-Length" or from an HTTP/1.0 server.
    bool KeepConnection();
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
    bool FramingInDoubt();

    TKoCustomHTTP* client_;
    std::int32_t statusCode_ = -1;
    std::string statusLine_;
    bool keepConnection_ = false;
    TStream* bodyStream_ = nullptr;
    TKoHTTPProtocolVersion statusVersion_ = pv1_1;
};

/// One request/response exchange of a client on its connection: it owns the two records,
/// writes the request head, reads bodies and decides over an answer; the client acts on it.
class TKoHTTPProtocol {
public:
    /// Makes the request and response records for AClient.
    explicit TKoHTTPProtocol(TKoCustomHTTP* AClient);
    ~TKoHTTPProtocol();
    TKoHTTPProtocol(const TKoHTTPProtocol&) = delete;
    TKoHTTPProtocol& operator=(const TKoHTTPProtocol&) = delete;

    TKoHTTPRequest* Request() const { return request_.get(); }
    TKoHTTPResponse* Response() const { return response_.get(); }

    /// Composes the request's head into its WireHeaders, with the line of AProxy's credentials
    /// when the request goes to a proxy in absolute form (AProxy may be null).
    void ComposeRequestHead(TKoProxyConnectionInfo* AProxy);
    /// Composes the head as ComposeRequestHead does and raises EKoException when the method, the
    /// target or a header value holds CR, LF or NUL; sends nothing.
    void CheckRequestHead(TKoProxyConnectionInfo* AProxy);
    /// Sends the composed head (request line in AVersion, the head, the empty line) to AHandler
    /// in one buffered write. Raises EKoException before anything is sent when the method, target
    /// or a header line holds CR, LF or NUL, EKoNotConnected without AHandler; a failure while
    /// writing discards the buffered bytes. A small ABody goes out in the same write as the
    /// head, so the request does not wait on the peer's delayed acknowledgement; a large one
    /// follows it.
    void SendComposedHead(TKoIOHandler* AHandler, TKoHTTPProtocolVersion AVersion, TStream* ABody);
    /// Decides from the response head and the request it answers what the cycle does next.
    /// Reads, sends and fires nothing.
    TKoResponseVerdict DecideNextStep();
    /// Reads the body into BodyStream; answers whether the body stays in the connection (no
    /// BodyStream for an answer that has one), which is then out of step.
    bool ReadBodyIntoStream(const TKoBodyReadContext& AContext);
    /// Reads the body into a throw-away sink (BodyStream is restored in every case); a body
    /// longer than 1 MiB ends the connection (through the context) instead of being read on.
    void DrainBody(const TKoBodyReadContext& AContext);
    /// Reads the body of an answer to be refused, as DrainBody does, and answers its first
    /// 64 KiB as text for the failure that carries it.
    std::string ReadRefusedBody(const TKoBodyReadContext& AContext);

private:
    /// Reads the body into ATarget in place of BodyStream, which is put back in every case.
    void ReadBodyInto(const TKoBodyReadContext& AContext, TStream* ATarget);
    /// ReadBodyInto a sink that raises past its bound, which ends the connection.
    void ReadBodyWithinDrainLimit(const TKoBodyReadContext& AContext, TStream* ASink);
    std::unique_ptr<TKoHTTPRequest> request_;
    std::unique_ptr<TKoHTTPResponse> response_;
};

}  // namespace ko
