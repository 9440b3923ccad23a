#include "ko/fetch/ProxyRoutes.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>

#include "ko/fetch/FetchError.h"
#include "ko/fetch/TargetUrl.h"
#include "ko/platform/SysUtils.h"
#include "ko/sockets/KoHostAndPort.h"
#include "ko/sockets/KoStack.h"

namespace ko {

namespace {

constexpr auto npos = std::string_view::npos;

struct ProxyScheme {
    std::string_view name;
    ProxyKind kind;
};

// One list for parsing and for the message that names the choices.
constexpr ProxyScheme ProxySchemes[] = {
    {"http", ProxyKind::Http},     {"socks4", ProxyKind::Socks4},   {"socks4a", ProxyKind::Socks4a},
    {"socks5", ProxyKind::Socks5}, {"socks5h", ProxyKind::Socks5h},
};

bool IsSchemeCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
}

// The length of the scheme before "://", 0 when the text starts with none: a "://" inside a
// password is no scheme's end.
std::size_t SchemeLength(std::string_view AText) {
    const std::size_t end = AText.find("://");
    if (end == npos || end == 0 || !std::ranges::all_of(AText.substr(0, end), IsSchemeCharacter))
        return 0;
    return end;
}

// The text as a message may show it: the password masked wherever the text puts it, even when
// the text is too broken to say where its user information ends.
std::string Quoted(std::string_view AText) {
    std::string shown(AText);
    const std::size_t schemeLength = SchemeLength(AText);
    const std::size_t start = schemeLength == 0 ? 0 : schemeLength + 3;
    const std::size_t at = shown.rfind('@');
    const std::size_t colon = shown.find(':', start);
    if (at != npos && at >= start && colon < at) shown.replace(colon + 1, at - colon - 1, "***");
    std::string quoted = "\"";
    for (const char c : shown) {
        if (c == '\0')
            quoted += "\\0";
        else if (c == '\r')
            quoted += "\\r";
        else if (c == '\n')
            quoted += "\\n";
        else
            quoted += c;
    }
    return quoted + "\"";
}

[[noreturn]] void RaiseInvalid(std::string_view AText, const std::string& AProblem) {
    // Appended rather than "..." + text: g++ 12 warns falsely (-Wrestrict) on that concatenation.
    std::string message = "the proxy URL ";
    message.append(Quoted(AText)).append(" ").append(AProblem);
    throw FetchError(FetchFailure::InvalidRequest, message);
}

std::string SchemeChoices() {
    std::string choices;
    for (const ProxyScheme& scheme : ProxySchemes)
        choices.append(choices.empty() ? "" : ", ").append(scheme.name).append("://");
    return choices;
}

ProxyKind KindOfScheme(std::string_view AText, std::string_view AScheme) {
    for (const ProxyScheme& scheme : ProxySchemes)
        if (SameText(AScheme, scheme.name)) return scheme.kind;
    std::string message = "the proxy scheme \"";
    message.append(AScheme).append("://\" of ").append(Quoted(AText));
    message.append(" is not supported (").append(SchemeChoices()).append(")");
    throw FetchError(FetchFailure::UnsupportedScheme, message);
}

// An encoded NUL is refused, as curl refuses it, since no header can carry it.
Credentials DecodedCredentials(std::string_view AText, std::string_view AUserInfo) {
    Credentials credentials = DecodedUserInfo(AUserInfo);
    const bool nul = credentials.user.find('\0') != std::string::npos ||
                     credentials.password.find('\0') != std::string::npos;
    if (nul) RaiseInvalid(AText, "holds an encoded NUL in its credentials");
    return credentials;
}

void CheckBrackets(std::string_view AText, const TKoHostAndPort& AParts) {
    switch (AParts.Fault) {
        case hpWellFormed:
            break;
        case hpUnclosedBracket:
            RaiseInvalid(AText, "has a \"[\" without its \"]\"");
        case hpTextBeforeBracket:
            RaiseInvalid(AText, "has text before its \"[\"");
        case hpTextAfterBracket:
            RaiseInvalid(AText, "has text after its \"]\"");
    }
    // A zone ("%25eth0") follows the address inside the brackets.
    const std::string address = AParts.Host.substr(0, AParts.Host.find('%'));
    if (AParts.Bracketed && !AParts.Host.empty() && TKoStack::CanonicalIPv6(address).empty())
        RaiseInvalid(AText, "has no IPv6 address in its brackets");
}

int ProxyPort(std::string_view AText, std::string_view ADigits) {
    int port = 0;
    const char* end = ADigits.data() + ADigits.size();
    const auto [last, error] = std::from_chars(ADigits.data(), end, port);
    if (error != std::errc() || last != end || port < 1 || port > 65535)
        RaiseInvalid(AText, "needs a port from 1 to 65535");
    return port;
}

void ReadHostAndPort(std::string_view AText, std::string_view AHostAndPort, ProxyAddress& VProxy) {
    const TKoHostAndPort parts = SplitHostAndPort(AHostAndPort);
    CheckBrackets(AText, parts);
    if (parts.Host.empty()) RaiseInvalid(AText, "names no host");
    VProxy.host = parts.Host;
    // "HOST:" keeps the default port, as curl does.
    if (!parts.Port.empty()) VProxy.port = ProxyPort(AText, parts.Port);
}

// The value of a dotted quad of decimal bytes.
std::optional<std::uint32_t> IPv4Value(std::string_view AText) {
    std::uint32_t value = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0 && !AText.starts_with('.')) return std::nullopt;
        if (part > 0) AText.remove_prefix(1);
        unsigned byte = 0;
        const auto [last, error] = std::from_chars(AText.data(), AText.data() + AText.size(), byte);
        if (error != std::errc() || byte > 255) return std::nullopt;
        value = value << 8 | byte;
        AText.remove_prefix(static_cast<std::size_t>(last - AText.data()));
    }
    if (!AText.empty()) return std::nullopt;
    return value;
}

// One text per address, whichever way it was written; "" for a name.
std::string CanonicalAddress(std::string_view AText) {
    if (AText.size() >= 2 && AText.front() == '[' && AText.back() == ']')
        return TKoStack::CanonicalIPv6(std::string(AText.substr(1, AText.size() - 2)));
    if (const std::optional<std::uint32_t> value = IPv4Value(AText)) return std::to_string(*value);
    return TKoStack::CanonicalIPv6(std::string(AText));
}

std::string_view WithoutTrailingDot(std::string_view AName) {
    if (AName.ends_with('.')) AName.remove_suffix(1);
    return AName;
}

// "example.com" names itself and every name under it, never "badexample.com".
bool NameMatches(std::string_view AEntry, const std::string& AName) {
    std::string_view entry = WithoutTrailingDot(AEntry);
    if (entry.starts_with('.')) entry.remove_prefix(1);
    const std::string lower = LowerCase(entry);
    if (AName == lower) return true;
    return AName.size() > lower.size() && AName.ends_with(lower) &&
           AName[AName.size() - lower.size() - 1] == '.';
}

bool IsBlank(char ACharacter) {
    return ACharacter == ' ' || ACharacter == '\t';
}

// The entries of a no_proxy list; as curl, a blank ends an entry as a comma does.
std::vector<std::string_view> NoProxyEntries(std::string_view AList) {
    std::vector<std::string_view> entries;
    std::size_t start = 0;
    while (start < AList.size()) {
        const auto end = std::find_if(AList.begin() + static_cast<std::ptrdiff_t>(start),
                                      AList.end(), [](char c) { return c == ',' || IsBlank(c); });
        const auto length = static_cast<std::size_t>(end - AList.begin()) - start;
        if (length > 0) entries.push_back(AList.substr(start, length));
        start += length + 1;
    }
    return entries;
}

// Unset and empty alike give nullopt: the C runtime of Windows cannot hold an empty variable.
std::optional<std::string> EnvironmentValue(const char* AName) {
    const char* value = std::getenv(AName);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

}  // namespace

ProxyAddress ParseProxyUrl(std::string_view text) {
    if (text.find_first_of(std::string_view("\0\r\n", 3)) != npos)
        RaiseInvalid(text, "holds a NUL, CR or LF");
    ProxyAddress proxy;
    std::string_view rest = text;
    if (const std::size_t schemeLength = SchemeLength(text); schemeLength != 0) {
        proxy.kind = KindOfScheme(text, text.substr(0, schemeLength));
        rest.remove_prefix(schemeLength + 3);
    }
    const std::size_t authorityEnd = std::min(rest.find_first_of("/?#"), rest.size());
    // A proxy has no path: only a closing "/" may follow its port.
    if (const std::string_view after = rest.substr(authorityEnd); !after.empty() && after != "/")
        RaiseInvalid(text, "has text after its host and port");
    std::string_view authority = rest.substr(0, authorityEnd);
    if (const std::size_t at = authority.rfind('@'); at != npos) {
        proxy.credentials = DecodedCredentials(text, authority.substr(0, at));
        authority.remove_prefix(at + 1);
    }
    ReadHostAndPort(text, authority, proxy);
    return proxy;
}

bool NoProxyMatches(std::string_view list, std::string_view host) {
    if (host.empty()) return false;
    // curl takes "*" as every host only when it stands alone.
    if (list == "*") return true;
    const std::string address = CanonicalAddress(WithoutTrailingDot(host));
    const std::string name = address.empty() ? LowerCase(WithoutTrailingDot(host)) : "";
    for (const std::string_view entry : NoProxyEntries(list)) {
        if (address.empty() ? NameMatches(entry, name) : CanonicalAddress(entry) == address)
            return true;
    }
    return false;
}

ProxyRoutes::Route ProxyRoutes::RouteFromEnvironment(std::initializer_list<const char*> ANames) {
    for (const char* name : ANames) {
        const std::optional<std::string> value = EnvironmentValue(name);
        if (!value) continue;
        try {
            return {ParseProxyUrl(*value), std::nullopt};
        } catch (const FetchError& error) {
            return {std::nullopt,
                    FetchError(error.Failure(), std::string(name) + ": " + error.what())};
        }
    }
    return {};
}

ProxyRoutes ProxyRoutes::FromEnvironment() {
    ProxyRoutes routes;
    // Never HTTP_PROXY: a CGI program finds the client's "Proxy:" header there.
    routes.http_ = RouteFromEnvironment({"http_proxy"});
    routes.https_ = RouteFromEnvironment({"https_proxy", "HTTPS_PROXY"});
    routes.other_ = RouteFromEnvironment({"all_proxy", "ALL_PROXY"});
    routes.noProxy_ =
        EnvironmentValue("no_proxy").value_or(EnvironmentValue("NO_PROXY").value_or(""));
    return routes;
}

void ProxyRoutes::SetProxy(std::string_view url) {
    if (url.empty()) {
        http_ = https_ = other_ = Route{};
        return;
    }
    http_ = https_ = other_ = Route{ParseProxyUrl(url), std::nullopt};
}

void ProxyRoutes::SetNoProxy(std::string_view list) {
    noProxy_ = list;
}

std::optional<ProxyAddress> ProxyRoutes::For(std::string_view scheme, std::string_view host) const {
    const Route* own = nullptr;
    if (SameText(scheme, "http")) own = &http_;
    if (SameText(scheme, "https")) own = &https_;
    const Route& chosen = own != nullptr && own->Set() ? *own : other_;
    if (!chosen.Set() || NoProxyMatches(noProxy_, host)) return std::nullopt;
    if (chosen.failure) throw *chosen.failure;
    return chosen.proxy;
}

}  // namespace ko
