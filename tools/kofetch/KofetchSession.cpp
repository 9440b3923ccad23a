// Setting the client up from the options and running one request cycle per URL.
#include "KofetchSession.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <limits>

#include "KofetchBody.h"
#include "KofetchConfig.h"
#include "KofetchConnection.h"
#include "KofetchDecoder.h"
#include "KofetchFailure.h"
#include "KofetchLimits.h"
#include "KofetchProgress.h"
#include "KofetchRemoteName.h"
#include "KofetchSink.h"
#include "KofetchSocks.h"
#include "KofetchTls.h"
#include "ko/core/KoException.h"
#include "ko/fetch/FetchError.h"
#include "ko/fetch/ProxyRoutes.h"
#include "ko/http/KoURI.h"
#include "ko/platform/Streams.h"
#include "ko/platform/SysUtils.h"
#include "ko/sockets/KoSocketErrors.h"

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

bool NamesHeader(const std::vector<std::string>& ALines, const char* AName) {
    return std::ranges::any_of(ALines, [AName](const std::string& ALine) {
        return SameText(ALine.substr(0, ALine.find(':')), AName);
    });
}

bool AnyPartOf(const std::vector<TBodyPart>& AParts, TBodyKind AKind) {
    return std::ranges::any_of(AParts, [AKind](const TBodyPart& APart) { return APart.Kind == AKind; });
}

std::string SchemeOf(const std::string& AUrl) {
    const std::size_t end = AUrl.find("://");
    return end == std::string::npos ? std::string() : LowerCase(AUrl.substr(0, end));
}

std::optional<TProxySetting> ProxySettingOf(const std::optional<ProxyAddress>& AAddress) {
    if (!AAddress) return std::nullopt;
    static const TProxyKind kinds[] = {pkHttp, pkSocks4, pkSocks4a, pkSocks5, pkSocks5h};
    TProxySetting proxy;
    proxy.Kind = kinds[static_cast<int>(AAddress->kind)];
    proxy.Host = AAddress->host;
    proxy.Port = AAddress->port;
    if (AAddress->credentials) {
        proxy.HasCredentials = true;
        proxy.Username = AAddress->credentials->user;
        proxy.Password = AAddress->credentials->password;
    }
    return proxy;
}

bool SameRoute(const std::optional<TProxySetting>& A, const std::optional<TProxySetting>& B) {
    if (A.has_value() != B.has_value()) return false;
    if (!A) return true;
    return A->Kind == B->Kind && A->Host == B->Host && A->Port == B->Port &&
           A->Username == B->Username && A->Password == B->Password;
}

}  // namespace

TKofetchSession::TKofetchSession(const TKofetchOptions& AOptions, const TRunShares& AShares,
                                 bool AShowProgress)
    : options_(AOptions), shares_(AShares) {
    ApplySettings();
    HookEvents();
    if (AShowProgress) progress_ = std::make_unique<TKofetchProgress>(http_);
}

TKofetchSession::~TKofetchSession() {
    http_.SetCookieManager(nullptr);
}

void TKofetchSession::ApplySettings() {
    handler_.SetRecvBufferSize(options_.BufferSize);
    // A name's IPv6 address when its IPv4 one fails, as curl; -4 and -6 keep to theirs.
    handler_.SetFallbackToIPv6(options_.IpFamily == ifAny);
    ApplyConnectionOptions(options_, handler_, http_.ProxyParams());
    tls_ = std::make_unique<TKofetchTls>(options_, handler_);
    http_.SetIOHandler(&handler_);
    http_.SetConnectTimeout(options_.ConnectTimeoutMs);
    http_.SetReadTimeout(options_.ReadTimeoutMs);
    limits_ = std::make_unique<TKofetchLimits>(options_, http_);
    handler_.SetOnBeforeHandshake([this] { limits_->BeforeHandshake(); });
    http_.SetProtocolVersion(options_.Http10 ? pv1_0 : pv1_1);
    http_.SetHandleRedirects(options_.FollowRedirects);
    // Each redirect is decided by DecideRedirect.
    http_.SetRedirectMaximum(std::numeric_limits<std::int32_t>::max());
    TKoHTTPOptions httpOptions = http_.HTTPOptions();
    // The client answers a 401 within the request it was given, so the last answer is final;
    // an answer of 400 or more is an answer like any other, with its body.
    httpOptions.Include(hoInProcessAuth);
    httpOptions.Include(hoNoProtocolErrorException);
    httpOptions.Include(hoWantProtocolErrorContent);
    http_.SetHTTPOptions(httpOptions);
    if (options_.Compressed) {
        decoder_ = std::make_unique<TKofetchDecoder>();
        http_.SetCompressor(decoder_.get());
    }
    if (shares_.Cookies != nullptr) {
        http_.SetCookieManager(shares_.Cookies);
        http_.SetAllowCookies(true);
    }
    if (shares_.HasBodyText) {
        bodyText_ = std::make_unique<TMemoryStream>();
        bodyText_->WriteBuffer(shares_.BodyText.data(),
                               static_cast<std::int64_t>(shares_.BodyText.size()));
    }
    ApplyHeaders();
}

void TKofetchSession::ApplyHeaders() {
    TKoHTTPRequest* request = http_.Request();
    if (options_.UserAgent) request->SetUserAgent(*options_.UserAgent);
    headerContentType_ = NamesHeader(options_.Headers, "Content-Type");
    headerAccept_ = NamesHeader(options_.Headers, "Accept");
    for (const std::string& line : options_.Headers) {
        const std::size_t colon = line.find(':');
        const std::string name = line.substr(0, colon);
        const std::string value = TrimText(line.substr(colon + 1));
        for (const char* reserved : ReservedHeaders)
            if (SameText(name, reserved))
                throw EKofetchUsage("-H cannot set " + name + ": kofetch writes it itself");
        // A header the request composes from a field of its own replaces that field, so the
        // request does not carry the header twice.
        if (request->SetTextField(name, value)) continue;
        if (!value.empty()) request->CustomHeaders()->Add(name + ": " + value);
    }
    // -b "a=1; b=2" is sent as it is, beside what the cookie engine adds.
    for (const std::string& cookies : options_.Cookies)
        if (IsCookieText(cookies)) request->CustomHeaders()->Add("Cookie: " + cookies);
}

void TKofetchSession::HookEvents() {
    http_.SetOnHeadersAvailable([this](TComponent*, TKoHeaderList* AHeaders, bool&) {
        // The proxy's answer to a CONNECT comes with the tunnel's own head, not the response's.
        if (AHeaders != http_.Response()->WireHeaders())
            ShowTunnelAnswer(*AHeaders);
        else
            HeadArrived();
    });
    http_.SetOnRedirect([this](TComponent*, std::string& ALocation, std::int32_t& ACount,
                               bool& VHandled, std::string&) {
        DecideRedirect(ALocation, ACount, VHandled);
    });
    auto showStatus = [this](TComponent*, TKoStatus AStatus, std::string AText) {
        if (AStatus == hsConnecting) handler_.NoteLookupDone();
        if (options_.Verbose) WriteError("* " + AText + "\n");
    };
    http_.SetOnStatus(showStatus);
    handler_.SetOnStatus(showStatus);
}

// --- Before the request. ---

void TKofetchSession::PrepareUrl(const TTransferJob& AJob, const std::string& AUrl,
                                 const std::optional<TCredentials>& AInUrl) {
    const std::string scheme = SchemeOf(AUrl);
    if (!shares_.Schemes.contains(scheme))
        throw EKofetchUnsupportedScheme("Protocol \"" + scheme +
                                        "\" not supported or disabled (--proto)");
    const TKoURI uri(AUrl);
    ApplyRoute(scheme, uri.Host());
    ApplyCredentials(uri.Host(), AInUrl);
    TKoHTTPRequest* request = http_.Request();
    request->SetReferer(options_.Referer.value_or(""));
    resumeFrom_ = 0;
    if (options_.ResumeFrom) {
        resumeFrom_ = *options_.ResumeFrom;
        if (resumeFrom_ < 0) {
            std::error_code error;
            const auto size =
                AJob.OutputFile ? std::filesystem::file_size(*AJob.OutputFile, error) : 0;
            resumeFrom_ = error ? 0 : static_cast<std::int64_t>(size);
        }
    }
    if (resumeFrom_ > 0)
        request->SetRange(std::to_string(resumeFrom_) + "-");
    else
        request->SetRange(options_.Range.value_or(""));
    ApplyBody(AJob);
}

// Each URL starts from its own credentials: -u's, else those in it (as curl lets -u win), else
// .netrc's with --netrc, else none, so a URL never carries what an earlier one's answer or text
// put in the request.
void TKofetchSession::ApplyCredentials(const std::string& AHost,
                                       const std::optional<TCredentials>& AInUrl) {
    TKoHTTPRequest* request = http_.Request();
    request->SetAuthenticator(nullptr);
    std::optional<TCredentials> credentials = AInUrl;
    if (options_.Credentials) credentials = SplitCredentials(*options_.Credentials);
    if (!credentials && options_.Netrc != nuIgnored)
        credentials = NetrcCredentials(options_.NetrcFile, AHost, options_.Netrc == nuRequired);
    request->SetUsername(credentials ? credentials->Username : std::string());
    request->SetPassword(credentials ? credentials->Password : std::string());
    request->SetBasicAuthentication(credentials.has_value());
}

void TKofetchSession::ApplyBody(const TTransferJob& AJob) {
    TKoHTTPRequest* request = http_.Request();
    body_.reset();
    std::string contentType;
    if (AJob.Upload) {
        try {
            body_ = std::make_unique<TFileStream>(
                *AJob.Upload == "-" ? shares_.StandardInputCopy : *AJob.Upload, fmOpenRead);
        } catch (const EStreamError& failure) {
            throw EKofetchReadError("cannot read the upload " + *AJob.Upload + ": " +
                                    failure.Message());
        }
    } else if (!options_.FormParts.empty()) {
        TRequestBody form = MultipartBody(options_.FormParts, shares_.StandardInputCopy);
        body_ = std::move(form.Source);
        contentType = form.ContentType;
    } else if (bodyText_ && !options_.BodyInQuery) {
        bodyText_->SetPosition(0);
        contentType = AnyPartOf(options_.Body, bkJson) ? "application/json"
                                                        : "application/x-www-form-urlencoded";
    }
    if (!headerContentType_) request->SetContentType(contentType);
    if (!headerAccept_)
        request->SetAccept(AnyPartOf(options_.Body, bkJson) ? "application/json" : "*/*");
}

// The proxy of each URL: -x's (none for ""), else the environment's for its scheme and host.
// A change of proxy ends the kept connection, which leads elsewhere.
void TKofetchSession::ApplyRoute(const std::string& AScheme, const std::string& AHost) {
    std::optional<TProxySetting> route = options_.Proxy;
    if (shares_.Routes != nullptr) {
        try {
            route = ProxySettingOf(shares_.Routes->For(AScheme, AHost));
        } catch (const FetchError& failure) {
            throw EKofetchUsage(failure.what());
        }
    } else if (route && NoProxyMatches(shares_.NoProxy, AHost)) {
        route.reset();
    }
    if (routeApplied_ && SameRoute(route, route_)) return;
    if (routeApplied_) http_.DropConnection();
    route_ = route;
    routeApplied_ = true;
    ApplyProxy();
}

// Credentials in the proxy's URL win over -U's, as in curl. They go with the first request
// (the client answers a 407 only through an event kofetch has no use for).
void TKofetchSession::ApplyProxy() {
    TKoProxyConnectionInfo* proxy = http_.ProxyParams();
    proxy->ClearFields();
    handler_.SetTransparentProxy(nullptr);
    socks_.reset();
    // SOCKS proxies carry the connection itself; an HTTP proxy, if any, is reached through them.
    std::vector<TProxySetting> chain = options_.ProxyChain;
    if (route_ && route_->Kind != pkHttp) chain.push_back(*route_);
    if (!chain.empty()) socks_ = std::make_unique<TKofetchSocks>(options_, chain, handler_);
    if (!route_ || route_->Kind != pkHttp) return;
    proxy->SetProxyServer(route_->Host);
    proxy->SetProxyPort(route_->Port);
    http_.SetTunnelHttpThroughProxy(options_.ProxyTunnel);
    const std::optional<TCredentials> credentials = ProxyCredentialsOf(options_, *route_);
    if (!credentials) return;
    proxy->SetProxyUsername(credentials->Username);
    proxy->SetProxyPassword(credentials->Password);
    proxy->SetBasicAuthentication(true);
}

// --- As the answers come. ---

void TKofetchSession::HeadArrived() {
    tunnelRefused_ = false;
    TKoHTTPResponse* response = http_.Response();
    const std::int32_t code = response->StatusCode();
    sink_->SetDiscarding(false);
    // -f refuses the answer's body before any of it is written.
    refused_ = (options_.Fail || options_.FailWithBody) && code >= 400;
    if (refused_ && options_.Fail && !options_.FailWithBody) sink_->SetDiscarding(true);
    RecordHead();
    // A redirect that is followed has its body drained, never written.
    if (!(code >= 300 && code < 400 && options_.FollowRedirects)) {
        CheckResume();
        CheckSize();
        TakeHeaderName();  // before -i writes the head, which opens the file
    }
    ShowHeads();
    if (options_.HeadOnly) sink_->SetDiscarding(true);
}

void TKofetchSession::RecordHead() {
    TKoHTTPResponse* response = http_.Response();
    figures_.HttpCode = std::max(0, response->StatusCode());
    const std::string& line = response->StatusLine();
    figures_.HttpVersion = line.starts_with("HTTP/") ? line.substr(5, line.find(' ') - 5) : "";
    figures_.ContentType = response->ContentType();
    figures_.Headers.clear();
    const TKoHeaderList& lines = *response->WireHeaders();
    for (int i = 0; i < lines.Count(); ++i) {
        const std::string& text = lines[i];
        const std::size_t colon = text.find(':');
        if (colon != std::string::npos)
            figures_.Headers.emplace_back(text.substr(0, colon), TrimText(text.substr(colon + 1)));
    }
    if (const TKoSocketHandle* socket = handler_.SocketHandle()) {
        figures_.RemoteIp = socket->RemoteIP();
        figures_.RemotePort = socket->RemotePort();
        figures_.LocalIp = socket->IP();
        figures_.LocalPort = socket->Port();
    }
}

void TKofetchSession::ShowHeads() {
    TKoHTTPResponse* response = http_.Response();
    TKoHTTPRequest* request = http_.Request();
    const std::string requestLine = request->RequestMethod() + " " + request->RequestUrl() +
                                    (http_.ProtocolVersion() == pv1_0 ? " HTTP/1.0" : " HTTP/1.1");
    const std::string head =
        HeadText(response->StatusLine(), *response->WireHeaders(), "", "\r\n");
    // The heads as they went over the wire, for -w's sizes.
    figures_.SizeRequest += static_cast<std::int64_t>(
        HeadText(requestLine, *request->WireHeaders(), "", "\r\n").size());
    figures_.SizeHeader += static_cast<std::int64_t>(head.size());
    if (options_.Verbose)
        WriteError(HeadText(requestLine, *request->WireHeaders(), "> ", "\n") +
                   HeadText(response->StatusLine(), *response->WireHeaders(), "< ", "\n"));
    WriteHeadTo(head);
    // As curl's, -f keeps the body of a refused answer but not its head.
    if (options_.IncludeHead || options_.HeadOnly) sink_->WriteText(head);
}

void TKofetchSession::WriteHeadTo(const std::string& AText) {
    if (shares_.HeaderDump == nullptr) return;
    std::lock_guard<std::mutex> hold(*shares_.HeaderDumpLock);
    shares_.HeaderDump->WriteAll(AText.data(), static_cast<std::int64_t>(AText.size()));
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

// A resumed body is appended to what the file holds, so anything but the part asked for
// would corrupt it. A 416, or a whole body exactly as long as the file, says the file is
// already whole: nothing is written.
void TKofetchSession::CheckResume() {
    if (resumeFrom_ <= 0) return;
    TKoHTTPResponse* response = http_.Response();
    const std::int32_t code = response->StatusCode();
    if (code == 416 || code >= 400) {
        if (code == 416) sink_->SetDiscarding(true);
        return;
    }
    if (response->HasContentRange()) {
        if (response->ContentRangeStart() == resumeFrom_) return;
        throw EKofetchRangeError("The server's part starts at byte " +
                                 std::to_string(response->ContentRangeStart()) + ", not at " +
                                 std::to_string(resumeFrom_) + ". Cannot resume.");
    }
    if (response->ContentLengthKnown() && response->ContentLength() == resumeFrom_) {
        sink_->SetDiscarding(true);
        return;
    }
    throw EKofetchRangeError("HTTP server doesn't seem to support byte ranges. Cannot resume.");
}

void TKofetchSession::CheckSize() {
    if (options_.MaxFileSize <= 0 || sink_->BodyBytes() > 0) return;
    TKoHTTPResponse* response = http_.Response();
    if (response->ContentLengthKnown() && response->ContentLength() > options_.MaxFileSize)
        throw EKofetchFileTooLarge("Maximum file size exceeded: the body is " +
                                   std::to_string(response->ContentLength()) +
                                   " bytes, --max-filesize allows " +
                                   std::to_string(options_.MaxFileSize));
}

// -J: the name the server offers, only its last segment and never over an existing file.
void TKofetchSession::TakeHeaderName() {
    if (!options_.RemoteHeaderName || !job_->RemoteName) return;
    const std::string disposition = http_.Response()->WireHeaders()->Values("Content-Disposition");
    if (disposition.empty()) return;
    if (const std::optional<std::string> name = FileNameFromDisposition(disposition))
        sink_->Rename(UnderFolder(options_.OutputDir, *name), omCreateNew);
}

// Without -L the redirect answer is the answer, its body written; with -L one past
// --max-redirs ends the URL.
void TKofetchSession::DecideRedirect(std::string& ALocation, std::int32_t ACount,
                                     bool& VHandled) {
    if (!options_.FollowRedirects) {
        VHandled = false;
        figures_.RedirectUrl = ALocation;
        return;
    }
    if (options_.MaxRedirects >= 0 && ACount > options_.MaxRedirects) {
        VHandled = false;
        tooManyRedirects_ = true;
        sink_->SetDiscarding(true);
        return;
    }
    const std::string scheme = SchemeOf(ALocation);
    if (!scheme.empty() && !shares_.RedirectSchemes.contains(scheme))
        throw EKofetchUnsupportedScheme("Protocol \"" + scheme +
                                        "\" not supported or disabled (--proto-redir)");
    if (options_.AutoReferer) http_.Request()->SetReferer(http_.CurrentUri()->PlainText());
    VHandled = true;
    redirectsFollowed_ = ACount;
    redirectTime_ = handler_.Moments().StartTransfer;
}

// --- The request. ---

void TKofetchSession::Fetch(const TTransferJob& AJob, TKofetchSink& ASink) {
    using TClock = std::chrono::steady_clock;
    figures_ = TTransferFigures{};
    figures_.Url = AJob.Url;
    figures_.UrlNumber = static_cast<std::int32_t>(AJob.Number);
    figures_.UrlEffective = AJob.Url;
    figures_.FilenameEffective = AJob.OutputFile.value_or("");
    sink_ = &ASink;
    job_ = &AJob;
    redirectsFollowed_ = 0;
    redirectTime_ = 0;
    refused_ = false;
    tooManyRedirects_ = false;
    ASink.SetLimit(options_.MaxFileSize);
    if (decoder_) decoder_->ResetCount();
    http_.Response()->SetStatusLine(std::string());
    const TClock::time_point start = TClock::now();
    handler_.BeginUrl();
    if (progress_) progress_->BeginUrl();
    limits_->BeginUrl();
    try {
        Perform(AJob.Url);
    } catch (...) {
        if (progress_) progress_->EndUrl();
        figures_.TimeTotal = std::chrono::duration<double>(TClock::now() - start).count();
        FinishUrl();
        throw;
    }
    if (progress_) progress_->EndUrl();
    figures_.TimeTotal = std::chrono::duration<double>(TClock::now() - start).count();
    FinishUrl();
    if (tooManyRedirects_)
        throw EKofetchTooManyRedirects("Maximum (" + std::to_string(options_.MaxRedirects) +
                                       ") redirects followed");
    if (refused_)
        throw EKofetchHttpError("The requested URL returned error: " +
                                std::to_string(figures_.HttpCode));
    ASink.Finish();
}

void TKofetchSession::FinishUrl() {
    const TTransferMoments& moments = handler_.Moments();
    figures_.TimeNameLookup = moments.NameLookup;
    figures_.TimeConnect = moments.Connect;
    figures_.TimeAppConnect = moments.AppConnect;
    figures_.TimePreTransfer = moments.PreTransfer;
    figures_.TimeStartTransfer = moments.StartTransfer;
    figures_.TimeRedirect = redirectTime_;
    figures_.NumConnects = handler_.Connects();
    figures_.NumRedirects = redirectsFollowed_;
    if (redirectsFollowed_ > 0) figures_.UrlEffective = http_.CurrentUri()->PlainText();
    const std::int64_t encoded = decoder_ ? decoder_->EncodedBytes() : 0;
    figures_.SizeDownload = encoded > 0 ? encoded : sink_->BodyBytes();
    figures_.SizeUpload = body_ ? body_->Size() : (bodyText_ && !options_.BodyInQuery
                                                       ? bodyText_->Size()
                                                       : 0);
    figures_.Method = http_.Request()->RequestMethod();
    // As curl's, no scheme without a connection.
    if (figures_.NumConnects > 0 || figures_.HttpCode > 0)
        figures_.Scheme = UpperCase(SchemeOf(figures_.UrlEffective));
    figures_.FilenameEffective = sink_->FileName();
}

void TKofetchSession::Perform(const std::string& AUrl) {
    tunnelRefused_ = false;
    // Taken out of the URL, as the client would keep them still percent-encoded.
    std::optional<TCredentials> inUrl;
    const std::string url = TakeUrlCredentials(AUrl, inUrl);
    PrepareUrl(*job_, url, inUrl);
    TStream* source = body_ ? body_.get() : (options_.BodyInQuery ? nullptr : bodyText_.get());
    try {
        http_.PerformRequest(options_.EffectiveMethod(job_->Upload.has_value()), url, source,
                             sink_, {});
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
    } catch (const EKoSocketError& failure) {
        TranslateConnectFailure(failure);
        throw;
    }
}

// The library's socket message names no host; kofetch's says which host and port failed, and
// whether it was the proxy.
void TKofetchSession::TranslateConnectFailure(const EKoSocketError& AFailure) {
    const std::int32_t number = AFailure.SocketErrorNumber();
    // The first hop is what the socket connects to: a SOCKS proxy, an HTTP proxy, or the server.
    std::optional<TProxySetting> hop;
    if (!options_.ProxyChain.empty())
        hop = options_.ProxyChain.front();
    else
        hop = route_;
    const std::string host = hop ? hop->Host : http_.Host();
    const std::string port = std::to_string(hop ? hop->Port : http_.Port());
    const std::string reason = TrimText(AFailure.Message());
    if (SocketError::IsLookupFailure(number)) {
        if (hop) throw EKofetchProxyNotResolved("Could not resolve proxy: " + host);
        throw EKofetchHostNotResolved("Could not resolve host: " + host + " (" + reason + ")");
    }
    if (SocketError::IsConnectFailure(number))
        throw EKofetchConnectFailed("Failed to connect to " + std::string(hop ? "proxy " : "") +
                                    host + " port " + port + ": " + reason);
}

}  // namespace ko::kofetch
