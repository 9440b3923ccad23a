// Which proxy a request goes through: proxy URLs, the environment's variables as curl reads
// them, and the no_proxy list.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ko/fetch/FetchError.h"
#include "ko/fetch/Request.h"

namespace ko {

/// The kinds of proxy by the scheme of their URL: http://, socks4://, socks4a://, socks5:// (the
/// server's name resolved here) and socks5h:// (resolved by the proxy).
enum class ProxyKind { Http, Socks4, Socks4a, Socks5, Socks5h };

/// curl's port for a proxy named without one.
inline constexpr int DefaultProxyPort = 1080;

struct ProxyAddress {
    ProxyKind kind = ProxyKind::Http;
    std::string host{};  // an IPv6 address without its brackets
    int port = DefaultProxyPort;
    std::optional<Credentials> credentials{};  // percent-decoded from the URL

    friend bool operator==(const ProxyAddress&, const ProxyAddress&) = default;
};

/// Reads "[SCHEME://][USER[:PASS]@]HOST[:PORT][/]", http:// when no scheme is named. Raises
/// FetchError: FetchFailure::UnsupportedScheme for another scheme, FetchFailure::InvalidRequest
/// for a missing host, malformed brackets or a bad port.
ProxyAddress ParseProxyUrl(std::string_view text);

/// Whether `host` (a name, an IPv4 address, or an IPv6 address with or without brackets) is
/// named by a no_proxy list: comma-separated host names (each also covering its subdomains; a
/// leading dot changes nothing), IP addresses, or "*" for every host. Letter case is ignored.
bool NoProxyMatches(std::string_view list, std::string_view host);

class ProxyRoutes {
public:
    /// No proxy for anything.
    ProxyRoutes() = default;
    /// The proxies the environment names, as curl reads them: http_proxy (lower case only),
    /// https_proxy or HTTPS_PROXY, all_proxy or ALL_PROXY for a scheme without its own, and
    /// no_proxy or NO_PROXY. Raises nothing: a malformed value fails the requests that would go
    /// through it (see For), as it does in curl, and leaves the others alone.
    static ProxyRoutes FromEnvironment();
    /// One proxy for every scheme; "" means none. The no_proxy list stays as it is.
    void SetProxy(std::string_view url);
    /// Replaces the no_proxy list.
    void SetNoProxy(std::string_view list);
    /// The no_proxy list in use: the environment's (no_proxy, else NO_PROXY), or SetNoProxy's.
    const std::string& NoProxy() const { return noProxy_; }

    /// The proxy a request to `scheme` ("http", "https") and `host` goes through; nullopt for
    /// none. Raises FetchError, as ParseProxyUrl does and naming the variable, when the
    /// environment's value for that way is malformed and no_proxy does not name the host.
    std::optional<ProxyAddress> For(std::string_view scheme, std::string_view host) const;

private:
    /// One way out: a proxy, none, or the failure of a malformed variable.
    struct Route {
        std::optional<ProxyAddress> proxy;
        std::optional<FetchError> failure;
        bool Set() const { return proxy || failure; }
    };
    static Route RouteFromEnvironment(std::initializer_list<const char*> ANames);

    Route http_;
    Route https_;
    Route other_;  // all_proxy: for a scheme without its own
    std::string noProxy_;
};

}  // namespace ko
