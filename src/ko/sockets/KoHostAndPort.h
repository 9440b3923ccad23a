// The one reading of a "host:port" text, the host and port of an RFC 3986 authority: "[v6]" and
// "[v6]:port" for an IPv6 literal, "host" and "host:port" otherwise. A host holds no ":" outside
// brackets, so the first one starts the port: "a:80:81" is host "a" with the port "80:81", which
// a caller refuses as no number.
#pragma once

#include <string>
#include <string_view>

namespace ko {

/// What keeps a text from being a well-formed host and port. The split is made all the same, as
/// far as it goes, so that a lenient reader can keep a result and a strict one can refuse it.
enum TKoHostAndPortFault {
    hpWellFormed,
    /// A "[" without a "]" after it, as in "[::1" (then split as if it had no brackets).
    hpUnclosedBracket,
    /// Text before the "[", as in "x[::1]:80" (the brackets still give the host).
    hpTextBeforeBracket,
    /// Text after the "]" that is not ":port", as in "[::1]x" or "[::1]x:80" (the brackets
    /// still give the host, and a ":" later on still starts the port).
    hpTextAfterBracket,
};

/// The parts of a host-and-port text.
struct TKoHostAndPort {
    /// The host as written; an IPv6 literal without its brackets.
    std::string Host;
    /// The port as written, not checked; empty when none was written or "host:" ends at the ":".
    std::string Port;
    /// Whether a ":" after the host was written, with or without a port after it.
    bool HasPort = false;
    /// Whether the host was written in brackets.
    bool Bracketed = false;
    TKoHostAndPortFault Fault = hpWellFormed;
};

/// Splits AText (nothing before the host, such as a scheme or user information, and nothing
/// after the port, such as a path). Never fails: a malformed text says so in Fault.
TKoHostAndPort SplitHostAndPort(std::string_view AText);

}  // namespace ko
