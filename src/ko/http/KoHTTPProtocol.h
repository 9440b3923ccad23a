// The HTTP client's worker: its request and response records, the verdict over a response head
// that the client acts on, and the reads of bodies nobody keeps whole.
#pragma once

#include <memory>
#include <string>

#include "ko/http/KoHTTPMessage.h"

namespace ko {

class TKoHTTPExchange;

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

/// One request/response exchange of a client: it owns the two records, decides over an answer
/// and reads its body through the exchange of the pass; the client acts on the verdict.
class TKoHTTPProtocol {
public:
    /// Makes the request and response records.
    TKoHTTPProtocol();
    ~TKoHTTPProtocol();
    TKoHTTPProtocol(const TKoHTTPProtocol&) = delete;
    TKoHTTPProtocol& operator=(const TKoHTTPProtocol&) = delete;

    TKoHTTPRequest* Request() const { return request_.get(); }
    TKoHTTPResponse* Response() const { return response_.get(); }

    /// Decides from the response head and the request it answers what the cycle does next.
    /// Reads, sends and fires nothing.
    TKoResponseVerdict DecideNextStep();
    /// Reads the body into BodyStream; answers whether the body stays in the connection (no
    /// BodyStream for an answer that has one), which is then out of step.
    bool ReadBodyIntoStream(TKoHTTPExchange& AExchange);
    /// Reads the body into a throw-away sink (BodyStream is restored in every case); a body
    /// longer than 1 MiB ends the connection (through the exchange) instead of being read on.
    void DrainBody(TKoHTTPExchange& AExchange);
    /// Reads the body of an answer to be refused, as DrainBody does, and answers its first
    /// 64 KiB as text for the failure that carries it.
    std::string ReadRefusedBody(TKoHTTPExchange& AExchange);

private:
    /// Reads the body into ATarget in place of BodyStream, which is put back in every case.
    void ReadBodyInto(TKoHTTPExchange& AExchange, TStream* ATarget);
    /// ReadBodyInto a sink that raises past its bound, which ends the connection.
    void ReadBodyWithinDrainLimit(TKoHTTPExchange& AExchange, TStream* ASink);

    std::unique_ptr<TKoHTTPRequest> request_;
    std::unique_ptr<TKoHTTPResponse> response_;
};

}  // namespace ko
