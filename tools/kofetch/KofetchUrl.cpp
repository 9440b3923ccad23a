// Reading the URLs kofetch is given: a target URL's scheme and user information, and the proxy
// URLs with their scheme, credentials, host and port.
#include "KofetchUrl.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <utility>

#include "ko/http/KoURI.h"
#include "ko/platform/SysUtils.h"
#include "ko/sockets/KoHostAndPort.h"

namespace ko::kofetch {

namespace {

[[noreturn]] void RaiseUsage(const std::string& AText) {
    throw EKofetchUsage(AText);
}

// The USER:PASS of a URL's user information, each percent-decoded: "%40" becomes "@", so a
// password can hold the characters the URL form reserves.
TCredentials DecodedCredentials(const std::string& AUserInfo) {
    const TCredentials split = SplitCredentials(AUserInfo);
    return {PercentDecoded(split.Username), PercentDecoded(split.Password)};
}

// Takes "USER:PASS@" off the front of AAuthority into AProxy.
std::string TakeProxyCredentials(const std::string& AAuthority, TProxySetting& AProxy) {
    const std::size_t at = AAuthority.rfind('@');
    if (at == std::string::npos) return AAuthority;
    const TCredentials credentials = DecodedCredentials(AAuthority.substr(0, at));
    AProxy.HasCredentials = true;
    AProxy.Username = credentials.Username;
    AProxy.Password = credentials.Password;
    return AAuthority.substr(at + 1);
}

// The proxy schemes, HTTP's first: one list for parsing and for the messages.
const std::pair<const char*, TProxyKind> ProxySchemes[] = {
    {"http", pkHttp},         {Socks4Scheme, pkSocks4},   {Socks4aScheme, pkSocks4a},
    {Socks5Scheme, pkSocks5}, {Socks5hScheme, pkSocks5h},
};

// "http://, socks4://, ..." from the scheme at AFirst on.
std::string SchemeList(std::size_t AFirst) {
    std::string list;
    for (std::size_t i = AFirst; i < std::size(ProxySchemes); ++i)
        list += (list.empty() ? "" : ", ") + std::string(ProxySchemes[i].first) + "://";
    return list;
}

TProxyKind ProxyKindOf(const std::string& AOption, const std::string& AScheme) {
    for (const auto& [scheme, kind] : ProxySchemes)
        if (SameText(AScheme, scheme)) return kind;
    RaiseUsage(AOption + ": the proxy scheme \"" + AScheme + "://\" is not supported (" +
               SchemeList(0) + ")");
}

int ParseProxyPort(const std::string& AOption, const std::string& AText) {
    int port = 0;
    const char* end = AText.data() + AText.size();
    auto [last, error] = std::from_chars(AText.data(), end, port);
    if (error != std::errc() || last != end || port < 1 || port > 65535)
        RaiseUsage(AOption + " needs a proxy port from 1 to 65535, not \"" + AText + "\"");
    return port;
}

// Refuses the brackets SplitHostAndPort finds malformed.
void CheckBrackets(const std::string& AOption, const std::string& AText,
                   TKoHostAndPortFault AFault) {
    switch (AFault) {
        case hpWellFormed:
            return;
        case hpUnclosedBracket:
            RaiseUsage(AOption + ": unclosed [ in \"" + AText + "\"");
        case hpTextBeforeBracket:
            RaiseUsage(AOption + ": unexpected text before [ in \"" + AText + "\"");
        case hpTextAfterBracket:
            RaiseUsage(AOption + ": unexpected text after ] in \"" + AText + "\"");
    }
}

// HOST, HOST:PORT, [IPV6] or [IPV6]:PORT; a bare IPV6 has no port.
void ReadProxyHostAndPort(const std::string& AOption, const std::string& AText,
                          TProxySetting& AProxy) {
    const TKoHostAndPort parts = SplitHostAndPort(AText);
    CheckBrackets(AOption, AText, parts.Fault);
    if (parts.Host.empty()) RaiseUsage(AOption + " needs a proxy host");
    AProxy.Host = parts.Host;
    // "HOST:" keeps the default port, as curl does.
    if (!parts.Port.empty()) AProxy.Port = ParseProxyPort(AOption, parts.Port);
}

}  // namespace

std::optional<TProxySetting> ParseProxy(const std::string& AOption, const std::string& AText) {
    if (AText.empty()) return std::nullopt;
    std::string rest = AText;
    TProxySetting proxy;
    const std::size_t schemeEnd = rest.find("://");
    if (schemeEnd != std::string::npos) {
        proxy.Kind = ProxyKindOf(AOption, rest.substr(0, schemeEnd));
        rest = rest.substr(schemeEnd + 3);
    }
    // A path after the authority means nothing to a proxy.
    rest = rest.substr(0, rest.find('/'));
    ReadProxyHostAndPort(AOption, TakeProxyCredentials(rest, proxy), proxy);
    return proxy;
}

std::vector<TProxySetting> ParseProxyChain(const std::string& AOption, const std::string& AText) {
    std::vector<TProxySetting> chain;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = std::min(AText.find(',', start), AText.size());
        const std::string entry = AText.substr(start, comma - start);
        if (entry.empty()) RaiseUsage(AOption + " needs proxies separated by single commas");
        TProxySetting proxy = *ParseProxy(AOption, entry);
        // A tunnel through an HTTP proxy ends at its target; it cannot carry the next hop.
        if (proxy.Kind == pkHttp)
            RaiseUsage(AOption + " takes SOCKS proxies only (" + SchemeList(1) + "), not \"" +
                       entry + "\"");
        chain.push_back(proxy);
        if (comma == AText.size()) return chain;
        start = comma + 1;
    }
}

std::string WithDefaultScheme(const std::string& AUrl) {
    return AUrl.find("://") == std::string::npos ? "http://" + AUrl : AUrl;
}

TCredentials SplitCredentials(const std::string& AText) {
    const std::size_t colon = AText.find(':');
    return {AText.substr(0, colon), colon == std::string::npos ? "" : AText.substr(colon + 1)};
}

std::string TakeUrlCredentials(const std::string& AUrl, std::optional<TCredentials>& VCredentials) {
    VCredentials.reset();
    const std::size_t schemeEnd = AUrl.find("://");
    if (schemeEnd == std::string::npos) return AUrl;
    const std::size_t authorityAt = schemeEnd + 3;
    const std::size_t authorityEnd = std::min(AUrl.find_first_of("/?#", authorityAt), AUrl.size());
    const std::size_t at = AUrl.rfind('@', authorityEnd);
    if (at == std::string::npos || at < authorityAt) return AUrl;
    VCredentials = DecodedCredentials(AUrl.substr(authorityAt, at - authorityAt));
    return AUrl.substr(0, authorityAt) + AUrl.substr(at + 1);
}

}  // namespace ko::kofetch
