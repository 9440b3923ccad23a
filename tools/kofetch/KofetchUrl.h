// The URLs kofetch is given: the scheme and user information of a target URL, and the proxy
// URLs of -x, --socks4 and its siblings, and --proxy-chain.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "KofetchUsage.h"

namespace ko::kofetch {

/// curl's port for a proxy named without one.
inline constexpr int DefaultProxyPort = 1080;

/// A user name and password, as -u gives them or a URL carries them.
struct TCredentials {
    std::string Username;
    std::string Password;
};

/// The kinds of proxy, by the scheme of -x: http://, socks4://, socks4a://, socks5:// (the
/// target's name resolved here) and socks5h:// (resolved by the proxy).
enum TProxyKind { pkHttp, pkSocks4, pkSocks4a, pkSocks5, pkSocks5h };

/// The SOCKS schemes by name, for the options that stand for one of them (--socks4 ...).
inline constexpr char Socks4Scheme[] = "socks4";
inline constexpr char Socks4aScheme[] = "socks4a";
inline constexpr char Socks5Scheme[] = "socks5";
inline constexpr char Socks5hScheme[] = "socks5h";

/// A proxy as -x names it: [SCHEME://][USER:PASS@]HOST[:PORT].
struct TProxySetting {
    TProxyKind Kind = pkHttp;
    std::string Host;  // an IPv6 address without its brackets
    int Port = DefaultProxyPort;
    bool HasCredentials = false;  // USER:PASS@ was given; both percent-decoded
    std::string Username;
    std::string Password;
};

/// The -x text [SCHEME://][USER:PASS@]HOST[:PORT][/], http:// when no scheme is named;
/// nullopt for "" (no proxy). HOST:PORT is read as SplitHostAndPort reads it. Raises
/// EKofetchUsage naming AOption for another scheme, malformed brackets, a missing host or a bad
/// port.
std::optional<TProxySetting> ParseProxy(const std::string& AOption, const std::string& AText);
/// --proxy-chain's comma-separated proxies, each as -x takes it but SOCKS only. Raises
/// EKofetchUsage naming AOption for an HTTP proxy, an empty entry, or what ParseProxy refuses.
std::vector<TProxySetting> ParseProxyChain(const std::string& AOption, const std::string& AText);

/// USER:PASS as -u and -U give them, split at the first ':' (none: an empty password).
TCredentials SplitCredentials(const std::string& AText);

/// AUrl without the USER[:PASS]@ of its authority; VCredentials gets them percent-decoded, and
/// stays unset when the URL carries none.
std::string TakeUrlCredentials(const std::string& AUrl, std::optional<TCredentials>& VCredentials);

/// AUrl with "http://" before it when it names no scheme ("localhost:8080/a"), as curl guesses.
std::string WithDefaultScheme(const std::string& AUrl);

}  // namespace ko::kofetch
