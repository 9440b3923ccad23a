// ko::Session: HTTP and HTTPS in a few lines. A session is ready for https with the system's
// roots, follows redirects, decodes gzip and deflate and keeps cookies; it keeps connections
// alive per origin for the next request, and may be used from many threads at once.
//
//     ko::Session session;
//     ko::Response r = session.Get("https://example.org/");
//     if (r.status == 200) std::cout << r.body;
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ko/fetch/CookieJar.h"
#include "ko/fetch/FetchError.h"
#include "ko/fetch/ProxyRoutes.h"
#include "ko/fetch/Request.h"
#include "ko/fetch/Response.h"

namespace ko {

class BodyTarget;
class ConnectionPool;
struct SessionSettings;
struct TargetUrl;

/// What one request of Session::SendAll came to: its response, or the failure that ended it.
struct Outcome {
    std::optional<Response> response{};
    std::optional<FetchError> error{};

    /// The response; raises the error when the request failed.
    const Response& Value() const;
};

class Session {
public:
    /// Reads the proxies from the environment (see ProxyRoutes::FromEnvironment); a malformed
    /// variable fails the requests that would go through it, naming the variable.
    Session();
    /// Waits for nothing: requests still running on other threads must have returned.
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // --- Sending. Each raises FetchError for a failure of the request itself: a bad URL or
    // header (before anything is sent), the lookup, the connect, TLS, the proxy, a time-out,
    // a malformed answer, too many redirects; never for an HTTP status. ---

    /// GET `url`.
    Response Get(std::string_view url);
    /// Sends `request`; the response's body is read whole into Response::body.
    Response Send(const Request& request);
    /// Sends `request` and hands the body to `sink` as it arrives; Response::body stays empty.
    Response Send(const Request& request, const BodySink& sink,
                  const ProgressCallback& progress = {});
    /// Sends `request` and writes the body, whatever the status, into `file`; Response::body
    /// stays empty. The file is replaced only once the whole body has come: after a failure an
    /// earlier file of that name is as it was. A file that cannot be written raises FetchError
    /// (FetchFailure::WriteFailed).
    Response Download(const Request& request, const std::filesystem::path& file,
                      const ProgressCallback& progress = {});
    /// Sends every request as Send does, at most `parallel` at a time (0 counts as 1), and
    /// answers their outcomes in the order of `requests`. Raises nothing for a failed request.
    std::vector<Outcome> SendAll(const std::vector<Request>& requests, std::size_t parallel = 6);

    // --- Settings: each applies to the requests that start after it. ---

    /// Also trust the roots in this PEM file, beside the system's ("" forgets it). A file that
    /// cannot be read fails the next https request (FetchFailure::TlsFailed), as a client key
    /// whose pass phrase is wrong does.
    void SetCaFile(const std::filesystem::path& file);
    /// Whether the server's certificate is checked (on by default). Off is for tests: anyone
    /// on the way can then read and change the traffic.
    void SetVerifyPeer(bool verify);
    /// A client certificate (PEM) and its key (PEM; "" when the certificate file holds it),
    /// with the key's pass phrase when it is encrypted.
    void SetClientCertificate(const std::filesystem::path& certificate,
                              const std::filesystem::path& key = {}, std::string passphrase = {});
    /// Bounds each whole request, from the connect to the last byte, redirects included; 0 (the
    /// default) for no bound. A request's own `timeout` takes its place.
    void SetTimeout(std::chrono::milliseconds timeout);
    /// Bounds each connect; 0 (the default) for no bound but the system's.
    void SetConnectTimeout(std::chrono::milliseconds timeout);
    /// Whether redirects are followed (on by default; off, the 3xx is the response), and how
    /// many of one request at most (20 by default, below 0 counts as 0); one more raises
    /// FetchError (FetchFailure::TooManyRedirects). A 302 or 303 answer is followed with a
    /// GET.
    void SetFollowRedirects(bool follow);
    void SetMaxRedirects(int count);
    /// The "User-Agent" of every request ("Ko/<version>" by default).
    void SetUserAgent(std::string userAgent);
    /// Headers sent with every request, before the request's own.
    void SetHeaders(std::vector<HeaderField> headers);
    /// Basic credentials for every server; a request's own, or those in its URL, win.
    void SetCredentials(Credentials credentials);
    /// Whether gzip and deflate are asked for and decoded (on by default; off, "identity" alone
    /// is asked for).
    void SetDecodeContent(bool decode);
    /// One proxy for every request ("http://", "socks4://", "socks4a://", "socks5://",
    /// "socks5h://", credentials in the URL), in place of the environment's; "" for none at
    /// all. Raises FetchError as ParseProxyUrl does.
    void SetProxy(std::string_view url);
    /// The hosts reached without a proxy, in place of the environment's no_proxy.
    void SetNoProxy(std::string_view list);
    /// How many connections to one origin (scheme, host, port and proxy) may be open at once
    /// (6 by default, 0 counts as 1); a request beyond them waits for one to come free, within its
    /// time-out.
    void SetMaxConnectionsPerOrigin(std::size_t count);

    /// The session's cookies: sent with each request they apply to, and stored from every
    /// answer.
    CookieJar& Cookies() { return cookies_; }
    /// How many connections the session has opened so far.
    std::uint64_t ConnectionsOpened() const;

private:
    /// Sends `request`, checked and its URL read, writing the body into `target`.
    Response Run(const Request& request, const TargetUrl& url, BodyTarget& target);
    SessionSettings Snapshot() const;
    /// Applies `change` to the settings and raises their generation.
    template <typename SettingsChange>
    void Update(SettingsChange&& change);

    CookieJar cookies_;
    mutable std::mutex settingsLock_;
    std::unique_ptr<SessionSettings> settings_;
    std::unique_ptr<ConnectionPool> pool_;
};

}  // namespace ko
