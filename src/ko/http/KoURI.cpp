// Splitting and composing URLs.
#include "ko/http/KoURI.h"

#include <algorithm>
#include <cstdint>

#include "ko/core/KoException.h"
#include "ko/core/KoGlobalProtocols.h"
#include "ko/core/KoResourceStrings.h"
#include "ko/core/KoSys.h"
#include "ko/sockets/KoHostAndPort.h"
#include "ko/sockets/KoIPAddress.h"

namespace ko {

namespace {

constexpr auto npos = std::string_view::npos;

// A backslash reads as "/", except as the second byte of a two-byte character.
void TurnBackslashesIntoSlashes(std::string& Text) {
    if (Text.find('\\') == std::string::npos) return;
    for (std::size_t i = 0; i < Text.size(); ++i) {
        if (IsLeadByte(Text[i])) {
            ++i;
        } else if (Text[i] == '\\') {
            Text[i] = '/';
        }
    }
}

// The text before the first Separator goes into Before, the text after it into After (which
// stays empty without a separator).
void SplitAtFirst(std::string_view Text, char Separator, std::string& Before, std::string& After) {
    const std::size_t at = Text.find(Separator);
    Before.assign(Text.substr(0, at));
    if (at != npos) After.assign(Text.substr(at + 1));
}

}  // namespace

TKoURI::TKoURI(const std::string& Text) {
    if (!Text.empty()) Parse(Text);
}

void TKoURI::Parse(const std::string& Text) {
    uriText_ = Text;
    TurnBackslashesIntoSlashes(uriText_);
    ClearParts();
    std::string_view rest = uriText_;
    const std::size_t schemeEnd = rest.find("://");
    if (schemeEnd == npos) {
        ParsePathAndQuery(rest, false);
    } else {
        protocol_.assign(rest.substr(0, schemeEnd));
        rest.remove_prefix(schemeEnd + 3);
        const std::size_t slash = rest.find('/');
        ParseAuthority(rest.substr(0, slash));
        rest = slash == npos ? std::string_view() : rest.substr(slash + 1);
        ParsePathAndQuery(rest, true);
        MoveFragmentOutOf(documentName_);
    }
    if (fragment_.empty()) MoveFragmentOutOf(query_);
}

std::string TKoURI::Compose(bool WithUserInfo, bool WithFragment) const {
    EKoURIException::RaiseIf(protocol_.empty(), RSURIProtocolFieldEmpty);
    EKoURIException::RaiseIf(host_.empty(), RSURIHostFieldEmpty);
    std::string result;
    result.reserve(uriText_.size() + 16);
    result.append(protocol_).append("://");
    if (WithUserInfo && !username_.empty()) {
        result += username_;
        if (!password_.empty()) result.append(":").append(password_);
        result += '@';
    }
    // An IPv6 literal without brackets would read back as host and port.
    if (HostNeedsBrackets()) {
        result.append("[").append(host_).append("]");
    } else {
        result += host_;
    }
    if (!port_.empty() && port_ != "80") result.append(":").append(port_);
    result.append(path_).append(documentName_).append(query_);
    if (WithFragment && !fragment_.empty()) result.append("#").append(fragment_);
    return result;
}

std::string TKoURI::PlainText() {
    uriText_ = Compose(true, true);
    return Compose(false, false);
}

void TKoURI::ClearParts() {
    protocol_.clear();
    username_.clear();
    password_.clear();
    host_.clear();
    port_.clear();
    path_.clear();
    documentName_.clear();
    query_.clear();
    fragment_.clear();
    ipVersion_ = Ko_IPv4;
}

void TKoURI::ParseAuthority(std::string_view Authority) {
    const std::size_t at = Authority.find('@');
    if (at != npos) {
        SplitAtFirst(Authority.substr(0, at), ':', username_, password_);
        if (username_.empty()) password_.clear();
        Authority.remove_prefix(at + 1);
    }
    ParseHostAndPort(Authority);
}

void TKoURI::ParseHostAndPort(std::string_view HostAndPort) {
    // "host:80:81" reads as a port that CheckUrlAuthority refuses.
    const TKoHostAndPort parts = SplitHostAndPort(HostAndPort);
    host_ = parts.Host;
    port_ = parts.Port;
    if (parts.Bracketed) ipVersion_ = Ko_IPv6;
}

// The path ends at the last "/" before the query; without "?", a "=" starts the query.
void TKoURI::ParsePathAndQuery(std::string_view Rest, bool Absolute) {
    std::size_t queryStart = Rest.find('?');
    if (queryStart == npos) queryStart = Rest.find('=');
    const std::size_t lastSlash = Rest.rfind('/', queryStart);
    const std::size_t pathLength = lastSlash == npos ? 0 : lastSlash + 1;
    if (Absolute) path_ = '/';
    path_.append(Rest.substr(0, pathLength));
    if (queryStart == npos) {
        documentName_.assign(Rest.substr(pathLength));
    } else {
        documentName_.assign(Rest.substr(pathLength, queryStart - pathLength));
        query_.assign(Rest.substr(queryStart));
    }
}

void TKoURI::MoveFragmentOutOf(std::string& Part) {
    const std::size_t hash = Part.find('#');
    if (hash == std::string::npos) return;
    fragment_.assign(Part, hash + 1);
    Part.resize(hash);
}

bool TKoURI::HostNeedsBrackets() const {
    return ipVersion_ == Ko_IPv6 || host_.find(':') != std::string::npos;
}

std::string SchemeOf(std::string_view Url) {
    const auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    const auto isSchemeChar = [&](char c) {
        return isAlpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    };
    if (Url.empty() || !isAlpha(Url.front())) return {};
    std::size_t end = 1;
    while (end < Url.size() && isSchemeChar(Url[end])) ++end;
    if (end == Url.size() || Url[end] != ':') return {};
    return std::string(Url.substr(0, end));
}

namespace {

// What a message shows of a URL's part: control bytes, DEL and bytes from 0x80 as C escapes, so
// the message stays on one line and tells what was there; a long part is cut.
std::string Shown(std::string_view Part) {
    constexpr std::size_t ShownLength = 64;
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string shown;
    for (const char c : Part.substr(0, ShownLength)) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\r') {
            shown += "\\r";
        } else if (c == '\n') {
            shown += "\\n";
        } else if (c == '\t') {
            shown += "\\t";
        } else if (byte < 0x20 || byte >= 0x7F) {
            shown.append("\\x").append(1, kHex[byte >> 4]).append(1, kHex[byte & 0x0F]);
        } else {
            shown += c;
        }
    }
    if (Part.size() > ShownLength) shown += "...";
    return shown;
}

// The characters of DNS names, of the names in hosts files and of NetBIOS names, which IPv4
// addresses are written with too. Bytes from 0x80 are not among them: the resolver, the "Host"
// line and the TLS server name each need an international name in its ASCII form.
bool IsHostNameCharacter(char AChar) {
    return (AChar >= 'a' && AChar <= 'z') || (AChar >= 'A' && AChar <= 'Z') ||
           (AChar >= '0' && AChar <= '9') || AChar == '-' || AChar == '.' || AChar == '_';
}

bool IsHostName(std::string_view AHost) {
    return std::all_of(AHost.begin(), AHost.end(), IsHostNameCharacter);
}

// Decimal digits alone, no sign or blank, for 1 to 65535; leading zeros are allowed.
bool IsPortNumber(std::string_view APort) {
    std::int32_t value = 0;
    for (const char c : APort) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
        if (value > 65535) return false;
    }
    return value > 0;
}

// The host and port as Parse delimits them in AText: after "://" and the user information (up
// to the first "@"), up to the first "/".
std::string_view WrittenHostAndPort(std::string_view AText) {
    const std::size_t schemeEnd = AText.find("://");
    if (schemeEnd == npos) return {};
    AText.remove_prefix(schemeEnd + 3);
    AText = AText.substr(0, AText.find('/'));
    const std::size_t at = AText.find('@');
    if (at != npos) AText.remove_prefix(at + 1);
    return AText;
}

// The host of a bracketed authority as written, brackets and whatever Parse dropped around
// them included: up to the ":" of the port.
std::string_view WrittenBracketedHost(std::string_view AHostAndPort) {
    const std::size_t close = AHostAndPort.find(']');
    return AHostAndPort.substr(0, AHostAndPort.find(':', close));
}

}  // namespace

void CheckUrlAuthority(const TKoURI& AUri) {
    if (AUri.Protocol().empty()) return;
    EKoInvalidURLAuthority::RaiseIf(AUri.Host().empty(), RSURIHostMissing);
    if (AUri.IPVersion() == Ko_IPv6) {
        // Parse takes the first "[" to the "]" after it wherever they stand; only "[address]"
        // alone is an IPv6 host.
        const std::string_view written = WrittenBracketedHost(WrittenHostAndPort(AUri.UriText()));
        const bool bracketed = written.size() == AUri.Host().size() + 2 && written.front() == '[';
        if (!bracketed || CanonicalIPv6Text(AUri.Host()).empty())
            EKoInvalidURLAuthority::RaiseNew(FormatText(RSURIInvalidHost, Shown(written)));
    } else if (!IsHostName(AUri.Host())) {
        EKoInvalidURLAuthority::RaiseNew(FormatText(RSURIInvalidHost, Shown(AUri.Host())));
    }
    if (!AUri.Port().empty() && !IsPortNumber(AUri.Port()))
        EKoInvalidURLAuthority::RaiseNew(FormatText(RSURIInvalidPort, Shown(AUri.Port())));
}

namespace {

// Drops the last segment of Output and the "/" before it.
void DropLastSegment(std::string& Output) {
    const std::size_t slash = Output.rfind('/');
    Output.resize(slash == std::string::npos ? 0 : slash);
}

}  // namespace

std::string RemoveDotSegments(std::string_view Path) {
    std::string output;
    output.reserve(Path.size());
    while (!Path.empty()) {
        if (Path.starts_with("../")) {
            Path.remove_prefix(3);
        } else if (Path.starts_with("./") || Path.starts_with("/./")) {
            Path.remove_prefix(2);
        } else if (Path == "/.") {
            Path = "/";
        } else if (Path.starts_with("/../")) {
            Path.remove_prefix(3);
            DropLastSegment(output);
        } else if (Path == "/..") {
            Path = "/";
            DropLastSegment(output);
        } else if (Path == "." || Path == "..") {
            Path = {};
        } else {
            const std::size_t next = Path.find('/', 1);
            output.append(Path.substr(0, next));
            Path.remove_prefix(next == npos ? Path.size() : next);
        }
    }
    return output;
}

std::string PercentEncodeTarget(std::string_view Text) {
    static constexpr std::string_view kNeverRaw = " \"<>\\^`{|}";
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(Text.size());
    for (const char c : Text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool keptForTheCheck = c == '\r' || c == '\n' || c == '\0';
        const bool encoded = !keptForTheCheck && (byte < 0x20 || byte >= 0x7F ||
                                                  kNeverRaw.find(c) != std::string_view::npos);
        if (!encoded) {
            result += c;
            continue;
        }
        result += '%';
        result += kHex[byte >> 4];
        result += kHex[byte & 0x0F];
    }
    return result;
}

namespace {

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string PercentDecoded(std::string_view Text) {
    std::string text;
    text.reserve(Text.size());
    for (std::size_t at = 0; at < Text.size(); ++at) {
        const int high = Text[at] == '%' && at + 2 < Text.size() ? HexDigitValue(Text[at + 1]) : -1;
        const int low = high >= 0 ? HexDigitValue(Text[at + 2]) : -1;
        if (low >= 0) {
            text += static_cast<char>(high * 16 + low);
            at += 2;
        } else {
            text += Text[at];
        }
    }
    return text;
}

}  // namespace ko
