// The HTTP/1.0 and HTTP/1.1 client: its settings, the GET operations, and the request cycle that
// repeats a request across redirects and authentication challenges on a kept connection.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// A program that fetches catches what a fetch raises, so the exception tree comes with the client.
#include "ko/core/KoException.h"
#include "ko/http/KoAuthentication.h"
#include "ko/http/KoHTTPAuthorization.h"
#include "ko/http/KoHTTPConnection.h"
#include "ko/http/KoHTTPHeaderInfo.h"
#include "ko/http/KoHTTPMessage.h"
#include "ko/http/KoHTTPProtocol.h"
#include "ko/net/KoTCPClient.h"
#include "ko/platform/EnumSet.h"
#include "ko/platform/OwnedOrBorrowed.h"

namespace ko {

class TKoCookieManager;
class TKoHTTPExchange;
class TKoSSLIOHandlerSocketBase;
class TKoZLibCompressorBase;
struct TKoPassPlan;
struct TKoRequestCycle;
struct TKoResponseAction;
class TKoURI;
class TStream;

/// hoNoProtocolErrorException: a refused answer of the server (a 404, a 401 left unanswered)
/// raises nothing and ends the cycle as its final answer. hoWantProtocolErrorContent: its body
/// goes to the caller's stream as a 2xx body does, instead of into the exception. Neither
/// applies to a proxy's refusal of a tunnel, which always raises.
enum TKoHTTPOption {
    hoInProcessAuth,
    hoKeepOrigProtocol,
    hoForceEncodeParams,
    hoNoProtocolErrorException,
    hoWantProtocolErrorContent
};
using TKoHTTPOptions = TSet<TKoHTTPOption>;

/// Fired when a response head has been read; clearing VContinue ends the cycle (and the
/// connection) without reading the body.
using TKoHTTPOnHeadersAvailable =
    std::function<void(TComponent* Sender, TKoHeaderList* AHeaders, bool& VContinue)>;
/// Fired for every redirect answer: dest and VMethod may be changed, Handled decides whether the
/// redirect is followed; NumRedirect is a copy.
using TKoHTTPOnRedirectEvent =
    std::function<void(TComponent* Sender, std::string& dest, std::int32_t& NumRedirect,
                       bool& Handled, std::string& VMethod)>;

class TKoCustomHTTP : public TKoTCPClientCustom {
public:
    explicit TKoCustomHTTP(TComponent* AOwner);
    /// Frees the worker, CurrentUri and ProxyParams, then the connection closes as a TCP
    /// client's does.
    ~TKoCustomHTTP() override;

    /// GET AURL and answer the body, one character per byte. Raises EKoHTTPProtocolException for
    /// a refused answer whose code is not in AIgnoreReplies, and every failure of the transport.
    std::string GetText(const std::string& AURL);
    std::string GetText(const std::string& AURL, const std::vector<std::int16_t>& AIgnoreReplies);
    /// GET AURL with the body written into AResponseContent (null: the body stays unread).
    void GetIntoStream(const std::string& AURL, TStream* AResponseContent,
                       const std::vector<std::int16_t>& AIgnoreReplies = {});

    /// The request cycle for any method: sends ASource (null: none) as the body whatever the
    /// method, writes the final answer's body into AResponseContent, follows redirects and
    /// answers challenges as the settings say. On failure the connection is dropped unless it is
    /// still in step.
    virtual void PerformRequest(const std::string& AMethod, const std::string& AURL,
                                TStream* ASource, TStream* AResponseContent,
                                const std::vector<std::int16_t>& AIgnoreReplies);
    /// Answers a 401 challenge: picks a scheme, gives it the credentials; true when the request
    /// can be sent again with "Authorization".
    virtual bool TryAuthorization(TKoHTTPRequest* ARequest, TKoHTTPResponse* AResponse);
    /// Answers a 407 challenge the same way for the proxy.
    virtual bool TryProxyAuthorization(TKoHTTPRequest* ARequest, TKoHTTPResponse* AResponse);
    /// Fires OnRedirect with Handled starting as HandleRedirects; answers Handled.
    virtual bool NotifyRedirect(std::string& ALocation, std::string& AMethod,
                                std::int32_t ARedirectCount);

    /// Sets the "Cookie" line of ARequest's WireHeaders from CookieManager for AURI.
    void AddRequestCookies(TKoURI* AURI, TKoHTTPRequest* ARequest);
    /// Hands every "Set-Cookie" and "Set-Cookie2" value of AResponse to CookieManager (making
    /// one first when there is none and AllowCookies is set).
    void StoreResponseCookies(TKoHTTPRequest* ARequest, TKoHTTPResponse* AResponse);

    /// Ends the connection and forgets what it received but nobody read, so none of it is taken
    /// for the next answer (buffered input would keep a closed connection looking connected).
    void DropConnection();

    /// The request record, owned by the client's worker.
    TKoHTTPRequest* Request() const { return worker_->Request(); }
    /// Copies AValue into the client's own request record.
    void SetRequest(const TKoHTTPRequest* AValue);
    /// The response record, owned by the client's worker.
    TKoHTTPResponse* Response() const { return worker_->Response(); }
    /// The target of the current (or last) request; relative URLs resolve against it.
    TKoURI* CurrentUri() const { return currentUri_.get(); }
    TKoProxyConnectionInfo* ProxyParams() const { return proxyParams_.get(); }
    /// Copies AValue into the client's own proxy settings.
    void SetProxyParams(const TKoProxyConnectionInfo* AValue);

    std::int32_t MaxAuthRetries() const { return maxAuthRetries_; }
    void SetMaxAuthRetries(std::int32_t AValue) { maxAuthRetries_ = AValue; }
    bool AllowCookies() const { return allowCookies_; }
    void SetAllowCookies(bool AValue) { allowCookies_ = AValue; }
    bool HandleRedirects() const { return handleRedirects_; }
    void SetHandleRedirects(bool AValue) { handleRedirects_ = AValue; }
    /// Whether http URLs go through a proxy's "CONNECT" tunnel too, as https URLs always do,
    /// instead of to the proxy in absolute form (off by default).
    bool TunnelHttpThroughProxy() const { return tunnelHttpThroughProxy_; }
    void SetTunnelHttpThroughProxy(bool AValue) { tunnelHttpThroughProxy_ = AValue; }
    TKoHTTPProtocolVersion ProtocolVersion() const { return protocolVersion_; }
    void SetProtocolVersion(TKoHTTPProtocolVersion AValue) { protocolVersion_ = AValue; }
    std::int32_t RedirectMaximum() const { return redirectMaximum_; }
    void SetRedirectMaximum(std::int32_t AValue) { redirectMaximum_ = AValue; }
    TKoHTTPOptions HTTPOptions() const { return httpOptions_; }
    void SetHTTPOptions(TKoHTTPOptions AValue) { httpOptions_ = AValue; }
    /// The cookie store; an implicit one the client made is freed when another is set.
    TKoCookieManager* CookieManager() const { return cookieManager_.Get(); }
    void SetCookieManager(TKoCookieManager* AValue);
    bool ImplicitCookieManager() const { return cookieManager_.Owns(); }
    /// The decoder of "deflate" and "gzip" bodies; borrowed; null when none.
    TKoZLibCompressorBase* Compressor() const { return compressor_; }
    void SetCompressor(TKoZLibCompressorBase* AValue);

    /// Counters of the current cycle.
    std::int32_t AuthAttempts() const { return authAttempts_; }
    std::int32_t ProxyAuthAttempts() const { return proxyAuthAttempts_; }
    std::int32_t RedirectsFollowed() const { return redirectsFollowed_; }
    /// The most header lines a response head may have (255).
    std::int32_t HeaderLineLimit() const { return headerLineLimit_; }
    void SetHeaderLineLimit(std::int32_t AValue) { headerLineLimit_ = AValue; }

    const TKoHTTPOnHeadersAvailable& OnHeadersAvailable() const { return onHeadersAvailable_; }
    void SetOnHeadersAvailable(TKoHTTPOnHeadersAvailable AHandler) {
        onHeadersAvailable_ = std::move(AHandler);
    }
    const TKoHTTPOnRedirectEvent& OnRedirect() const { return onRedirect_; }
    void SetOnRedirect(TKoHTTPOnRedirectEvent AHandler) { onRedirect_ = std::move(AHandler); }
    const TKoOnSelectAuthorization& OnSelectAuthorization() const { return onSelectAuthorization_; }
    void SetOnSelectAuthorization(TKoOnSelectAuthorization AHandler) {
        onSelectAuthorization_ = std::move(AHandler);
    }
    const TKoOnSelectAuthorization& OnSelectProxyAuthorization() const {
        return onSelectProxyAuthorization_;
    }
    void SetOnSelectProxyAuthorization(TKoOnSelectAuthorization AHandler) {
        onSelectProxyAuthorization_ = std::move(AHandler);
    }
    const TKoOnAuthorization& OnAuthorization() const { return onAuthorization_; }
    void SetOnAuthorization(TKoOnAuthorization AHandler) { onAuthorization_ = std::move(AHandler); }
    const TKoOnAuthorization& OnProxyAuthorization() const { return onProxyAuthorization_; }
    void SetOnProxyAuthorization(TKoOnAuthorization AHandler) {
        onProxyAuthorization_ = std::move(AHandler);
    }

protected:
    /// Sets the published defaults.
    void SetUpComponent();
    /// Fires OnDisconnected, then frees a finished request Authenticator and resets a finished
    /// proxy Authenticator.
    void FireDisconnected() override;
    /// Forgets the cookie manager or the compressor when it is freed elsewhere.
    void Notification(TComponent* AComponent, TOperation Operation) override;

    /// Merges ARequest's RequestUrl into CurrentUri and fills the request's target fields.
    void SetUpRequest(TKoHTTPRequest* ARequest);

private:
    /// The loop of one cycle: one pass per request sent, until an answer finishes it.
    void RunRequestLoop(TKoRequestCycle& ACycle);
    /// Plans one pass before anything is sent: SetUpRequest, the caller's credentials kept from
    /// other targets, the way to the server, and the request head composed and checked.
    TKoPassPlan SetUpPass(TKoRequestCycle& ACycle, bool AAfterRedirect);
    /// Connects (or tunnels) as APlan says, sends the request and reads its final head, through
    /// the exchange it answers. A kept-alive connection that the server closed while it was idle
    /// (its close crossed the request) carries a request without a body once more, on a fresh
    /// connection, when nothing of an answer came.
    std::unique_ptr<TKoHTTPExchange> SendAndReadHead(const TKoPassPlan& APlan);
    /// Connects or reuses the connection, or opens the tunnel, then sends the head and the body.
    std::unique_ptr<TKoHTTPExchange> OpenAndSendRequest(const TKoPassPlan& APlan);
    /// The exchange of one request on the attached handler, in the wire format of the
    /// connection: HTTP/1.x.
    std::unique_ptr<TKoHTTPExchange> OpenExchange();
    /// Reads heads until one that is not an interim (1xx) answer.
    void ReadFinalResponseHead(TKoHTTPExchange& AExchange);
    /// Acts on the answer AWorker has read the head of: fires OnHeadersAvailable, then carries
    /// out the worker's verdict (reads the body, follows the redirect, answers the challenge or
    /// refuses the answer), keeping the cycle's counters.
    TKoResponseAction ActOnResponse(TKoHTTPProtocol& AWorker, TKoHTTPExchange& AExchange,
                                    const std::vector<std::int16_t>& AIgnoreReplies);
    /// Fires OnHeadersAvailable for AResponse; answers whether the cycle may go on.
    bool HeadersMayContinue(TKoHTTPResponse* AResponse);
    /// Counts the redirect and fires OnRedirect; a handled one has its body drained and, within
    /// HandleRedirects and RedirectMaximum, sets up AWorker's request to follow it.
    TKoResponseAction FollowRedirect(TKoHTTPProtocol& AWorker, TKoHTTPExchange& AExchange,
                                     const TKoResponseVerdict& AVerdict,
                                     const std::vector<std::int16_t>& AIgnoreReplies);
    /// Who sent a challenge: the server (401), the proxy carrying the request (407), or the
    /// proxy asked for a tunnel (407), whose refusal never passes for the server's answer.
    enum TChallenger { chServer, chProxy, chTunnelProxy };
    /// Answers a challenge of AFrom within MaxAuthRetries, else refuses it.
    TKoResponseAction AnswerChallenge(TKoHTTPProtocol& AWorker, TKoHTTPExchange& AExchange,
                                      TChallenger AFrom,
                                      const std::vector<std::int16_t>& AIgnoreReplies);
    /// The server's refused answer, as hoNoProtocolErrorException and hoWantProtocolErrorContent
    /// say: its body read into the caller's stream or kept for the failure, which is raised
    /// unless its code is ignored.
    TKoResponseAction RefuseAnswer(TKoHTTPProtocol& AWorker, TKoHTTPExchange& AExchange,
                                   const std::vector<std::int16_t>& AIgnoreReplies);
    /// Reads the refused answer's body; answers the failure to raise unless its code is ignored.
    TKoResponseAction Refuse(TKoHTTPProtocol& AWorker, TKoHTTPExchange& AExchange,
                             const std::vector<std::int16_t>& AIgnoreReplies);
    /// Drains a redirect answer's body under a short read time-out; dropping the connection
    /// when that fails, as what stayed would be read as the next answer.
    void DrainRedirectBody(TKoHTTPProtocol& AWorker, TKoHTTPExchange& AExchange);
    /// Ends the connection unless the last answer allows keeping it and it is in step.
    void FinishConnection();
    /// Composes AWorker's request head with the cookies for AURI (none when null) and checks
    /// that it can go on the wire.
    void ComposeHead(TKoHTTPProtocol& AWorker, TKoURI* AURI);
    /// Sends "CONNECT" through the proxy until it answers 2xx, then starts TLS in the tunnel
    /// when APlan asks for it. Raises EKoHTTPProtocolException for any other answer but a 407
    /// that credentials answer.
    void OpenTunnel(const TKoPassPlan& APlan);
    /// Acts on the proxy's answer to "CONNECT" that did not open the tunnel: a 407 is a
    /// challenge; every other answer is refused.
    TKoResponseAction ActOnTunnelAnswer(TKoHTTPProtocol& ATunnel, TKoHTTPExchange& AExchange);

    std::unique_ptr<TKoURI> currentUri_;
    std::unique_ptr<TKoHTTPProtocol> worker_;
    std::unique_ptr<TKoProxyConnectionInfo> proxyParams_;
    TKoHTTPConnection connection_;
    // SetUpComponent sets the published defaults of the settings that follow.
    std::int32_t maxAuthRetries_;
    bool allowCookies_;
    bool handleRedirects_;
    bool tunnelHttpThroughProxy_ = false;
    // The request's "Connection" is the "keep-alive" the client added itself, not the caller's.
    bool addedKeepAlive_ = false;
    TKoHTTPProtocolVersion protocolVersion_;
    std::int32_t redirectMaximum_;
    TKoHTTPOptions httpOptions_;
    // Owned when the client made it itself (ImplicitCookieManager).
    TOwnedOrBorrowed<TKoCookieManager> cookieManager_;
    TKoZLibCompressorBase* compressor_ = nullptr;
    std::int32_t authAttempts_ = 0;
    std::int32_t proxyAuthAttempts_ = 0;
    std::int32_t redirectsFollowed_ = 0;
    std::int32_t headerLineLimit_;
    // False from the moment a request is written until its answer has been read whole: a
    // failure in between leaves the connection out of step.
    bool exchangeInStep_ = true;
    TKoHTTPOnHeadersAvailable onHeadersAvailable_;
    TKoHTTPOnRedirectEvent onRedirect_;
    TKoOnSelectAuthorization onSelectAuthorization_;
    TKoOnSelectAuthorization onSelectProxyAuthorization_;
    TKoOnAuthorization onAuthorization_;
    TKoOnAuthorization onProxyAuthorization_;
};

/// The HTTP client with its settings published; it adds nothing else.
class TKoHTTP : public TKoCustomHTTP {
public:
    explicit TKoHTTP(TComponent* AOwner) : TKoCustomHTTP(AOwner) {}
};

}  // namespace ko
