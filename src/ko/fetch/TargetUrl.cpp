#include "ko/fetch/TargetUrl.h"

#include <algorithm>
#include <cctype>

#include "ko/fetch/FetchError.h"
#include "ko/http/KoURI.h"
#include "ko/platform/SysUtils.h"
#include "ko/sockets/KoHostAndPort.h"

namespace ko {

namespace {

[[noreturn]] void RaiseMalformed(std::string_view AUrl, const std::string& AWhy) {
    throw FetchError(FetchFailure::InvalidRequest,
                     "malformed URL \"" + std::string(AUrl) + "\": " + AWhy, std::string(AUrl));
}

// Blanks and control bytes end a URL on the wire: one inside would split the request line.
void RefuseUnsendableBytes(std::string_view AUrl) {
    const bool unsendable = std::ranges::any_of(AUrl, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7f;
    });
    if (unsendable) {
        std::string shown;
        for (char c : AUrl) shown += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
        RaiseMalformed(shown, "it holds a blank or a control character");
    }
}

int PortOf(std::string_view AUrl, const TKoHostAndPort& ASplit, const std::string& AScheme) {
    if (!ASplit.HasPort || ASplit.Port.empty()) return AScheme == "https" ? 443 : 80;
    const bool digits = ASplit.Port.size() <= 5 && std::ranges::all_of(ASplit.Port, [](char c) {
                            return std::isdigit(static_cast<unsigned char>(c)) != 0;
                        });
    const int port = digits ? std::stoi(ASplit.Port) : 0;
    if (port < 1 || port > 65535) RaiseMalformed(AUrl, "\"" + ASplit.Port + "\" is no port");
    return port;
}

}  // namespace

std::string TargetUrl::Origin() const {
    std::string origin = scheme + "://";
    const bool v6 = host.find(':') != std::string::npos;
    if (v6) origin += '[';
    origin += LowerCase(host);
    if (v6) origin += ']';
    return origin + ":" + std::to_string(port);
}

Credentials DecodedUserInfo(std::string_view AUserInfo) {
    const std::size_t colon = AUserInfo.find(':');
    if (colon == std::string_view::npos) return {PercentDecoded(AUserInfo), std::string()};
    return {PercentDecoded(AUserInfo.substr(0, colon)),
            PercentDecoded(AUserInfo.substr(colon + 1))};
}

TargetUrl ReadTargetUrl(std::string_view url) {
    if (url.empty()) RaiseMalformed(url, "it is empty");
    RefuseUnsendableBytes(url);
    const std::size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos || schemeEnd == 0)
        RaiseMalformed(url, "it names no scheme (\"https://\")");
    TargetUrl target;
    target.scheme = LowerCase(url.substr(0, schemeEnd));
    if (target.scheme != "http" && target.scheme != "https")
        throw FetchError(FetchFailure::UnsupportedScheme,
                         "the scheme \"" + target.scheme + "\" of " + std::string(url) +
                             " is not supported: only http and https are",
                         std::string(url));
    const std::size_t authorityAt = schemeEnd + 3;
    const std::size_t authorityEnd = std::min(url.find_first_of("/?#", authorityAt), url.size());
    std::string_view authority = url.substr(authorityAt, authorityEnd - authorityAt);
    // The last "@" ends the user information: a password may hold one, a host never does.
    std::string rest(url.substr(authorityEnd));
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        target.credentials = DecodedUserInfo(authority.substr(0, at));
        authority = authority.substr(at + 1);
    }
    const TKoHostAndPort split = SplitHostAndPort(authority);
    if (split.Fault != hpWellFormed) RaiseMalformed(url, "its host is malformed");
    if (split.Host.empty()) RaiseMalformed(url, "it names no host");
    target.host = split.Host;
    target.port = PortOf(url, split, target.scheme);
    // "http://host?q" asks for "/?q": the path of an authority is never empty on the wire.
    target.url = target.scheme + "://";
    target.url.append(authority);
    if (rest.empty() || rest.front() != '/') target.url += '/';
    target.url += rest;
    return target;
}

}  // namespace ko
