// Setting the client up from the options and running one request cycle per URL.
#include "KofetchSession.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>

#include "KofetchFailure.h"
#include "KofetchLimits.h"
#include "KofetchProgress.h"
#include "KofetchSink.h"
#include "KofetchSocks.h"
#include "KofetchTls.h"
#include "ko/core/KoException.h"
#include "ko/core/KoSys.h"
#include "ko/http/KoURI.h"
#include "ko/http/KoZLibCompressor.h"
#include "ko/platform/Streams.h"
#include "ko/platform/SysUtils.h"

namespace ko::kofetch {

namespace {

// The client writes these from the URL and the body; a second copy would break the request.
const char* const ReservedHeaders[] = {"Host", "Content-Length", "Transfer-Encoding"};

std::string HeadText(const std::string& AFirstLine, const TKoHeaderList& ALines,
                     const std::string& APrefix, const std::string& ALineEnd) {
    std::string text = APrefix + AFirstLine + ALineEnd;
    for (int i = 0; i < ALines.Count(); ++i)
        if (!ALines[i].empty()) text += APrefix + ALines[i] + ALineEnd;
    return text + (APrefix.empty() ? ALineEnd : APrefix + ALineEnd);
}

}  // namespace

TKofetchSession::TKofetchSession(const TKofetchOptions& AOptions, TKofetchSink& ASink,
                                 bool AShowProgress)
    : options_(AOptions), sink_(ASink) {
    ApplySettings();
    LoadBody();
    HookEvents();
    if (AShowProgress) progress_ = std::make_unique<TKofetchProgress>(http_);
}

TKofetchSession::~TKofetchSession() = default;

void TKofetchSession::ApplySettings() {
    handler_.SetRecvBufferSize(options_.BufferSize);
    handler_.SetFallbackToIPv6(true);  // a name's IPv6 address when its IPv4 one fails, as curl
    tls_ = std::make_unique<TKofetchTls>(options_, handler_);
    http_.SetIOHandler(&handler_);
    ApplyProxy();
    http_.SetConnectTimeout(options_.ConnectTimeoutMs);
    http_.SetReadTimeout(options_.ReadTimeoutMs);
    limits_ = std::make_unique<TKofetchLimits>(options_, http_);
    handler_.SetOnBeforeHandshake([this] { limits_->BeforeHandshake(); });
    http_.SetProtocolVersion(options_.Http10 ? pv1_0 : pv1_1);
    http_.SetHandleRedirects(options_.FollowRedirects);
    // The client follows a redirect while its count stays below RedirectMaximum, so N
    // redirects need a maximum of N + 1.
    constexpr std::int64_t Unbounded = std::numeric_limits<std::int32_t>::max();
    const std::int64_t maximum =
        options_.MaxRedirects < 0 ? Unbounded : std::int64_t{options_.MaxRedirects} + 1;
    http_.SetRedirectMaximum(static_cast<std::int32_t>(std::min(maximum, Unbounded)));
    TKoHTTPRequest* request = http_.Request();
    if (options_.UserAgent) request->SetUserAgent(*options_.UserAgent);
    // The client answers a 401 within the request it was given, so the last answer is final.
    TKoHTTPOptions httpOptions = http_.HTTPOptions();
    httpOptions.Include(hoInProcessAuth);
    http_.SetHTTPOptions(httpOptions);
    if (options_.Compressed) {
        compressor_ = std::make_unique<TKoZLibCompressor>(nullptr);
        http_.SetCompressor(compressor_.get());
    }
    if (!options_.Body.empty() && options_.FormBody)
        request->SetContentType("application/x-www-form-urlencoded");
    for (const std::string& line : options_.Headers) ApplyHeader(line);
}

// Each URL starts from its own credentials: -u's, else those in it (as curl lets -u win), else
// none, so a URL never carries what an earlier one's answer or text put in the request.
void TKofetchSession::ApplyServerCredentials(const std::optional<TCredentials>& AInUrl) {
    TKoHTTPRequest* request = http_.Request();
    request->SetAuthenticator(nullptr);
    std::optional<TCredentials> credentials = AInUrl;
    if (options_.Credentials) credentials = SplitCredentials(*options_.Credentials);
    request->SetUsername(credentials ? credentials->Username : std::string());
    request->SetPassword(credentials ? credentials->Password : std::string());
    request->SetBasicAuthentication(credentials.has_value());
}

// Credentials in the -x text win over -U's, as in curl. They go with the first request (the
// client answers a 407 only through an event kofetch has no use for).
void TKofetchSession::ApplyProxy() {
    // SOCKS proxies carry the connection itself; an HTTP proxy, if any, is reached through them.
    if (std::vector<TProxySetting> chain = SocksChainOf(options_); !chain.empty())
        socks_ = std::make_unique<TKofetchSocks>(options_, chain, handler_);
    if (!options_.Proxy || options_.Proxy->Kind != pkHttp) return;
    TKoProxyConnectionInfo* proxy = http_.ProxyParams();
    proxy->SetProxyServer(options_.Proxy->Host);
    proxy->SetProxyPort(options_.Proxy->Port);
    http_.SetTunnelHttpThroughProxy(options_.ProxyTunnel);
    const std::optional<TCredentials> credentials = ProxyCredentialsOf(options_, *options_.Proxy);
    if (!credentials) return;
    proxy->SetProxyUsername(credentials->Username);
    proxy->SetProxyPassword(credentials->Password);
    proxy->SetBasicAuthentication(true);
}

void TKofetchSession::ApplyHeader(const std::string& ALine) {
    const std::size_t colon = ALine.find(':');
    const std::string name = ALine.substr(0, colon);
    const std::string value = TrimText(ALine.substr(colon + 1));
    for (const char* reserved : ReservedHeaders)
        if (SameText(name, reserved))
            throw EKofetchUsage("-H cannot set " + name + ": kofetch writes it itself");
    // A header the request composes from a field of its own replaces that field, so the request
    // does not carry the header twice.
    if (http_.Request()->SetTextField(name, value)) return;
    if (!value.empty()) http_.Request()->CustomHeaders()->Add(name + ": " + value);
}

void TKofetchSession::LoadBody() {
    if (options_.Body.empty()) return;
    body_ = std::make_unique<TMemoryStream>();
    bool first = true;
    for (const TBodyPart& part : options_.Body) {
        if (!first) body_->WriteBuffer("&", 1);
        first = false;
        if (part.FromFile) {
            TFileStream file(part.Text, fmOpenRead);
            body_->CopyFrom(&file, 0);
        } else {
            body_->WriteBuffer(part.Text.data(), static_cast<std::int64_t>(part.Text.size()));
        }
    }
}

void TKofetchSession::HookEvents() {
    // The proxy's answer to a CONNECT comes with the tunnel's own head, not the response's.
    http_.SetOnHeadersAvailable([this](TComponent*, TKoHeaderList* AHeaders, bool&) {
        if (AHeaders != http_.Response()->WireHeaders())
            ShowTunnelAnswer(*AHeaders);
        else
            ShowHeads();
    });
    http_.SetOnRedirect([this](TComponent*, std::string&, std::int32_t& ACount, bool& VHandled,
                               std::string&) { DecideRedirect(ACount, VHandled); });
    if (!options_.Verbose) return;
    auto showStatus = [](TComponent*, TKoStatus, std::string AText) {
        WriteError("* " + AText + "\n");
    };
    http_.SetOnStatus(showStatus);
    handler_.SetOnStatus(showStatus);
}

void TKofetchSession::ShowHeads() {
    tunnelRefused_ = false;
    TKoHTTPResponse* response = http_.Response();
    if (options_.Verbose) {
        TKoHTTPRequest* request = http_.Request();
        const std::string requestLine =
            request->RequestMethod() + " " + request->RequestUrl() +
            (http_.ProtocolVersion() == pv1_0 ? " HTTP/1.0" : " HTTP/1.1");
        WriteError(HeadText(requestLine, *request->WireHeaders(), "> ", "\n") +
                   HeadText(response->StatusLine(), *response->WireHeaders(), "< ", "\n"));
    }
    if (options_.IncludeHead)
        sink_.WriteText(HeadText(response->StatusLine(), *response->WireHeaders(), "", "\r\n"));
}

// Only a refusal reaches this: the client opens a tunnel answered 200 without showing its head.
void TKofetchSession::ShowTunnelAnswer(const TKoHeaderList& AHeaders) {
    tunnelRefused_ = true;
    if (!options_.Verbose) return;
    std::string text = "* The proxy refused the tunnel; the header lines of its answer:\n";
    for (int i = 0; i < AHeaders.Count(); ++i)
        if (!AHeaders[i].empty()) text += "< " + AHeaders[i] + "\n";
    WriteError(text);
}

// Without -L a redirect ends the URL quietly (Handled true takes the client's path that drains
// the body and finishes); with -L, the answer after the last redirect allowed is refused, so a
// redirect loop fails instead of looking like an empty success.
void TKofetchSession::DecideRedirect(std::int32_t ACount, bool& VHandled) {
    if (!options_.FollowRedirects) {
        VHandled = true;
        return;
    }
    VHandled = ACount < http_.RedirectMaximum();
    if (VHandled) redirectsFollowed_ = ACount;
}

void TKofetchSession::Fetch(const std::string& AUrl) {
    using TClock = std::chrono::steady_clock;
    figures_ = TTransferFigures{};
    figures_.UrlEffective = AUrl;
    redirectsFollowed_ = 0;
    http_.Response()->SetStatusLine(std::string());
    const std::int64_t bodyBytesBefore = sink_.BodyBytes();
    const TClock::time_point start = TClock::now();
    if (progress_) progress_->BeginUrl();
    limits_->BeginUrl();
    auto finish = [&] {
        if (progress_) progress_->EndUrl();
        RecordFigures(std::chrono::duration<double>(TClock::now() - start).count(),
                      sink_.BodyBytes() - bodyBytesBefore);
    };
    try {
        Perform(AUrl);
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

void TKofetchSession::Perform(const std::string& AUrl) {
    tunnelRefused_ = false;
    // Taken out of the URL, as the client would keep them still percent-encoded.
    std::optional<TCredentials> inUrl;
    const std::string url = TakeUrlCredentials(WithDefaultScheme(AUrl), inUrl);
    ApplyServerCredentials(inUrl);
    try {
        http_.PerformRequest(options_.EffectiveMethod(), url, body_.get(), &sink_, {});
    } catch (const EKofetchTimeLimit&) {
        // Raised between two reads of the connection, which is out of step from then on.
        try {
            http_.EndConnection();
            if (http_.IOHandler() != nullptr) http_.IOHandler()->TakeInputText();
        } catch (...) {
            // The limit is the failure to report, not how the close went.
        }
        throw;
    } catch (const EKoReadTimeout&) {
        limits_->RaiseIfItWasALimit(false);
        throw;
    } catch (const EKoConnectTimeout&) {
        limits_->RaiseIfItWasALimit(true);
        throw;
    } catch (const EKoSocksError&) {
        limits_->RaiseIfPastMaxTime();
        throw;
    } catch (const EKoHTTPProtocolException& failure) {
        // curl tells a refused tunnel from a refused answer of the server: 56, not 22.
        if (!tunnelRefused_) throw;
        throw EKofetchTunnelRefused("CONNECT tunnel failed: " + failure.Message());
    } catch (const EKoOpenSSLError& failure) {
        tls_->RaiseNamingSetting(failure);
    }
}

void TKofetchSession::RecordFigures(double ASeconds, std::int64_t ABodyBytes) {
    TKoHTTPResponse* response = http_.Response();
    if (!response->StatusLine().empty()) figures_.HttpCode = std::max(0, response->StatusCode());
    figures_.SizeDownload = ABodyBytes;
    figures_.TimeTotal = ASeconds;
    figures_.NumRedirects = redirectsFollowed_;
    if (redirectsFollowed_ > 0) figures_.UrlEffective = http_.CurrentUri()->PlainText();
}

}  // namespace ko::kofetch
