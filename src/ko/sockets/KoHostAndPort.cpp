// Splitting host-and-port texts.
#include "ko/sockets/KoHostAndPort.h"

namespace ko {

namespace {

constexpr auto npos = std::string_view::npos;

// "host" or "host:port": the first ":" ends the host.
void SplitUnbracketed(std::string_view AText, TKoHostAndPort& VParts) {
    const std::size_t colon = AText.find(':');
    if (colon == npos) {
        VParts.Host.assign(AText);
        return;
    }
    VParts.Host.assign(AText.substr(0, colon));
    VParts.Port.assign(AText.substr(colon + 1));
    VParts.HasPort = true;
}

// What follows the "]": nothing, or ":port". Other text makes the whole malformed, yet a ":"
// after it still starts the port, so that a lenient reader keeps the port it was given.
void SplitAfterBracket(std::string_view AAfter, TKoHostAndPort& VParts) {
    if (AAfter.empty()) return;
    if (AAfter.front() != ':' && VParts.Fault == hpWellFormed) VParts.Fault = hpTextAfterBracket;
    const std::size_t colon = AAfter.find(':');
    if (colon == npos) return;
    VParts.Port.assign(AAfter.substr(colon + 1));
    VParts.HasPort = true;
}

}  // namespace

TKoHostAndPort SplitHostAndPort(std::string_view AText) {
    TKoHostAndPort parts;
    const std::size_t open = AText.find('[');
    const std::size_t close = open == npos ? npos : AText.find(']', open + 1);
    if (close == npos) {
        if (open != npos) parts.Fault = hpUnclosedBracket;
        SplitUnbracketed(AText, parts);
        return parts;
    }
    parts.Host.assign(AText.substr(open + 1, close - open - 1));
    parts.Bracketed = true;
    if (open != 0) parts.Fault = hpTextBeforeBracket;
    SplitAfterBracket(AText.substr(close + 1), parts);
    return parts;
}

}  // namespace ko
