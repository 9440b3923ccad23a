#include "ko/fetch/Session.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <thread>

#include "ko/fetch/BodyTarget.h"
#include "ko/fetch/ConnectionPool.h"
#include "ko/fetch/PooledClient.h"
#include "ko/fetch/SessionSettings.h"
#include "ko/fetch/TargetUrl.h"
#include "ko/platform/SysUtils.h"

#ifndef KO_VERSION_TEXT
#define KO_VERSION_TEXT "0"
#endif

namespace ko {

namespace {

// The token characters of RFC 9110, 5.6.2: what a method and a header name are made of.
bool IsToken(std::string_view AText) {
    static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
    return !AText.empty() && std::ranges::all_of(AText, [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
               extra.find(c) != std::string_view::npos;
    });
}

[[noreturn]] void RaiseInvalid(const std::string& AWhy, const std::string& AUrl = {}) {
    throw FetchError(FetchFailure::InvalidRequest, AWhy, AUrl);
}

// Header fields that the session writes itself from the URL and the body.
void CheckHeader(const HeaderField& AField, const std::string& AUrl) {
    if (!IsToken(AField.name))
        RaiseInvalid("the header name \"" + AField.name + "\" is not a token", AUrl);
    if (AField.value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
        RaiseInvalid("the value of the header " + AField.name +
                         " holds a line break or a NUL, which would split the request",
                     AUrl);
    for (const char* reserved : {"Host", "Content-Length", "Transfer-Encoding"})
        if (SameText(AField.name, reserved))
            RaiseInvalid("the header " + AField.name + " is the session's to write", AUrl);
}

// Everything a request is refused for before anything is sent; answers its URL, read.
TargetUrl CheckedTarget(const Request& ARequest) {
    if (!IsToken(ARequest.method))
        RaiseInvalid("the method \"" + ARequest.method + "\" is not a token", ARequest.url);
    for (const HeaderField& field : ARequest.headers) CheckHeader(field, ARequest.url);
    return ReadTargetUrl(ARequest.url);
}

}  // namespace

std::string DefaultUserAgent() {
    return std::string("Ko/") + KO_VERSION_TEXT;
}

const Response& Outcome::Value() const {
    if (error) throw *error;
    return *response;
}

Session::Session()
    : settings_(std::make_unique<SessionSettings>()),
      pool_(std::make_unique<ConnectionPool>(cookies_.Manager())) {
    settings_->routes = ProxyRoutes::FromEnvironment();
}

Session::~Session() = default;

Response Session::Get(std::string_view url) {
    return Send(Request{.url = std::string(url)});
}

Response Session::Send(const Request& request) {
    const TargetUrl url = CheckedTarget(request);
    std::string body;
    Response response = Run(request, url, *BodyTarget::IntoString(body, {}));
    response.body = std::move(body);
    return response;
}

Response Session::Send(const Request& request, const BodySink& sink,
                       const ProgressCallback& progress) {
    const TargetUrl url = CheckedTarget(request);
    return Run(request, url, *BodyTarget::IntoSink(sink, progress));
}

Response Session::Download(const Request& request, const std::filesystem::path& file,
                           const ProgressCallback& progress) {
    const TargetUrl url = CheckedTarget(request);  // before the file: a bad URL makes none
    return Run(request, url, *BodyTarget::IntoFile(file, progress));
}

std::vector<Outcome> Session::SendAll(const std::vector<Request>& requests, std::size_t parallel) {
    std::vector<Outcome> outcomes(requests.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next++; i < requests.size(); i = next++) {
            try {
                outcomes[i].response = Send(requests[i]);
            } catch (const FetchError& failure) {
                outcomes[i].error = failure;
            }
        }
    };
    const std::size_t workers =
        std::clamp<std::size_t>(parallel, 1, std::max<std::size_t>(requests.size(), 1));
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < workers; ++i) threads.emplace_back(work);
    work();
    for (std::thread& thread : threads) thread.join();
    return outcomes;
}

Response Session::Run(const Request& request, const TargetUrl& url, BodyTarget& target) {
    const SessionSettings settings = Snapshot();
    const std::chrono::milliseconds timeout = request.timeout.value_or(settings.timeout);
    std::optional<ConnectionPool::Clock::time_point> deadline;
    if (timeout.count() > 0) deadline = ConnectionPool::Clock::now() + timeout;
    const std::string key = PoolKey(url, settings.routes.For(url.scheme, url.host));
    ConnectionPool::Lease lease = pool_->Acquire(key, settings, deadline);
    return lease.Client().Perform(request, url, target, settings, deadline);
}

SessionSettings Session::Snapshot() const {
    std::lock_guard<std::mutex> hold(settingsLock_);
    return *settings_;
}

template <typename SettingsChange>
void Session::Update(SettingsChange&& change) {
    std::lock_guard<std::mutex> hold(settingsLock_);
    change(*settings_);
    ++settings_->generation;
}

void Session::SetCaFile(const std::filesystem::path& file) {
    Update([&](SessionSettings& s) { s.caFile = file; });
}

void Session::SetVerifyPeer(bool verify) {
    Update([&](SessionSettings& s) { s.verifyPeer = verify; });
}

void Session::SetClientCertificate(const std::filesystem::path& certificate,
                                   const std::filesystem::path& key, std::string passphrase) {
    Update([&](SessionSettings& s) {
        s.certificate = certificate;
        s.key = key;
        s.passphrase = std::move(passphrase);
    });
}

void Session::SetTimeout(std::chrono::milliseconds timeout) {
    Update(
        [&](SessionSettings& s) { s.timeout = std::max(timeout, std::chrono::milliseconds(0)); });
}

void Session::SetConnectTimeout(std::chrono::milliseconds timeout) {
    Update([&](SessionSettings& s) {
        s.connectTimeout = std::max(timeout, std::chrono::milliseconds(0));
    });
}

void Session::SetFollowRedirects(bool follow) {
    Update([&](SessionSettings& s) { s.followRedirects = follow; });
}

void Session::SetMaxRedirects(int count) {
    Update([&](SessionSettings& s) { s.maxRedirects = std::max(count, 0); });
}

void Session::SetUserAgent(std::string userAgent) {
    CheckHeader({"User-Agent", userAgent}, {});
    Update([&](SessionSettings& s) { s.userAgent = std::move(userAgent); });
}

void Session::SetHeaders(std::vector<HeaderField> headers) {
    for (const HeaderField& field : headers) CheckHeader(field, {});
    Update([&](SessionSettings& s) { s.headers = std::move(headers); });
}

void Session::SetCredentials(Credentials credentials) {
    Update([&](SessionSettings& s) { s.credentials = std::move(credentials); });
}

void Session::SetDecodeContent(bool decode) {
    Update([&](SessionSettings& s) { s.decodeContent = decode; });
}

void Session::SetProxy(std::string_view url) {
    if (!url.empty()) ParseProxyUrl(url);  // raises before anything changes
    Update([&](SessionSettings& s) { s.routes.SetProxy(url); });
}

void Session::SetNoProxy(std::string_view list) {
    Update([&](SessionSettings& s) { s.routes.SetNoProxy(list); });
}

void Session::SetMaxConnectionsPerOrigin(std::size_t count) {
    Update(
        [&](SessionSettings& s) { s.maxConnectionsPerOrigin = std::max<std::size_t>(count, 1); });
}

std::uint64_t Session::ConnectionsOpened() const {
    return pool_->ConnectionsOpened();
}

}  // namespace ko
