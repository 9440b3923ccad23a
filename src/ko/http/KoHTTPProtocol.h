// The HTTP client's worker: its request and response records, the request head on the wire, the
// response head, the decision over a status code, and whether the connection may be kept.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ko/core/KoGlobal.h"
#include "ko/http/KoHTTPHeaderInfo.h"

namespace ko {

class TKoCustomHTTP;
class TKoURI;
class TStream;

/// The version written in the request line (and the rule of keep-alive).
enum TKoHTTPProtocolVersion { pv1_0, pv1_1 };

/// How one request reaches its server.
enum TKoConnectionKind { ckDirect, ckDirectTls, ckProxy, ckProxyTunnel };

/// What the request cycle does after a response.
enum NextStep { nsRedirect, nsFinished, nsAuthRetry };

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
    /// Evaluates whether the connection may be kept (records StatusVersion on the way).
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

    TKoCustomHTTP* client_;
    std::int32_t statusCode_ = -1;
    std::string statusLine_;
    bool keepConnection_ = false;
    TStream* bodyStream_ = nullptr;
    TKoHTTPProtocolVersion statusVersion_ = pv1_1;
};

/// One request/response exchange of a client on its connection.
class TKoHTTPProtocol {
public:
    explicit TKoHTTPProtocol(TKoCustomHTTP* AClient);
    ~TKoHTTPProtocol();
    TKoHTTPProtocol(const TKoHTTPProtocol&) = delete;
    TKoHTTPProtocol& operator=(const TKoHTTPProtocol&) = delete;

    TKoCustomHTTP* Client() const { return client_; }
    TKoHTTPRequest* Request() const { return request_.get(); }
    TKoHTTPResponse* Response() const { return response_.get(); }

    /// Composes the head (with the proxy line, and the cookies for AURI when given) and sends the
    /// request line, the head and the empty line in one buffered write. Raises EKoException
    /// before anything is sent when the method, target or a header line holds CR, LF or NUL; a
    /// failure while writing discards the buffered bytes.
    /// A small ABody (a "POST" or "PUT" body) goes out in the same write as the head, so the
    /// request does not wait on the peer's delayed acknowledgement; a large one follows it.
    void SendRequestHead(TKoURI* AURI, TStream* ABody = nullptr);
    /// Composes the head as SendRequestHead does (without cookies) and raises EKoException when
    /// the method, the target or a header value holds CR, LF or NUL; sends nothing.
    void CheckRequestHead();
    /// Reads the header lines up to the empty line into the response and parses them. Drops the
    /// connection and raises EKoException for a head the peer closes before its empty line, a
    /// line with a control character other than tab, more than ALineLimit lines (when above 0)
    /// or more than 300 KiB (status line included).
    void ReadResponseHead(std::int32_t ALineLimit);
    /// Decides from the response what the cycle does next: reads or drains the body, answers a
    /// challenge, follows a redirect, or raises EKoHTTPProtocolException unless the code is in
    /// AIgnoreReplies.
    NextStep DecideNextStep(const std::vector<std::int16_t>& AIgnoreReplies);

    /// Fires the client's OnHeadersAvailable; answers whether the cycle may go on.
    bool HeadersMayContinue();
    /// Reads the body into a throw-away stream (BodyStream is restored in every case); a body
    /// longer than 1 MiB drops the connection instead of being read to its end.
    void DrainBody();
    /// Reads the body as text, keeping its first 64 KiB and skipping up to 1 MiB more (a longer
    /// body drops the connection); returns when the code is ignored, else raises
    /// EKoHTTPProtocolException(code, StatusLine, the kept part of the body).
    void RejectResponse(const std::vector<std::int16_t>& AIgnoreReplies);
    /// Whether the last DecideNextStep left the body (or part of it) in the connection, which
    /// is then out of step and must not carry another request.
    bool BodyLeftInConnection() const { return bodyLeftInConnection_; }
    /// The bytes of the last head ReadResponseHead read: the status line and the header lines
    /// with their line ends, without the empty line that ends it.
    std::int32_t HeadBytes() const { return headBytes_; }

private:
    /// Reads the body into ATarget in place of BodyStream, which is put back in every case.
    void ReadBodyInto(TStream* ATarget);
    /// ReadBodyInto a sink that raises past its bound, which drops the connection.
    void ReadBodyWithinDrainLimit(TStream* ASink);
    NextStep DecideRedirect(const std::vector<std::int16_t>& AIgnoreReplies);
    NextStep DecideByStatusCode(const std::vector<std::int16_t>& AIgnoreReplies);
    /// The head composed into the request's WireHeaders, with the proxy line.
    void ComposeRequestHead();
    void WriteRequestHead(TStream* ABody);
    /// ReadLine that raises EKoReadTimeout instead of answering an empty line on a time-out;
    /// VLeft is the head's byte budget, which the line and its line end are taken from.
    std::string ReadHeadLine(std::int32_t& VLeft);
    /// Drops the connection and raises EKoException with AMessage.
    [[noreturn]] void RefuseHead(const std::string& AMessage);
    /// ReadBody into BodyStream; without a BodyStream the connection keeps a body it may have.
    void ReadBodyIntoStream();
    void DrainRedirectBody();
    NextStep AnswerChallenge();

    TKoCustomHTTP* client_;
    std::unique_ptr<TKoHTTPRequest> request_;
    std::unique_ptr<TKoHTTPResponse> response_;
    bool bodyLeftInConnection_ = false;
    std::int32_t headBytes_ = 0;
};

}  // namespace ko
