// The URL of a session's request, read and checked before anything is sent: its scheme, host
// and port, and the credentials it carries, taken out of it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ko/fetch/Request.h"

namespace ko {

struct TargetUrl {
    /// The URL without its user information, as the client is given it.
    std::string url{};
    std::string scheme{};  // "http" or "https", in lower case
    std::string host{};    // an IPv6 address without its brackets
    int port = 0;
    /// USER[:PASS]@ of the URL, percent-decoded.
    std::optional<Credentials> credentials{};

    /// "scheme://host:port", the host in lower case: what a kept connection is kept for.
    std::string Origin() const;
};

/// Reads `url`. Raises FetchError: FetchFailure::InvalidRequest for an empty or malformed URL
/// (no "scheme://", no host, a bad port, blanks, control bytes), FetchFailure::UnsupportedScheme
/// for a scheme other than http and https.
TargetUrl ReadTargetUrl(std::string_view url);

/// The USER[:PASS] of a URL's user information, split at the first ":" (none: an empty
/// password), each percent-decoded.
Credentials DecodedUserInfo(std::string_view AUserInfo);

}  // namespace ko
