// What a caller asks of a ko::Session: the request as a value, and the callbacks that watch or
// receive a body as it arrives.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ko {

/// One header line of a request or a response.
struct HeaderField {
    std::string name{};
    std::string value{};

    friend bool operator==(const HeaderField&, const HeaderField&) = default;
};

/// A user name and password for Basic authentication.
struct Credentials {
    std::string user{};
    std::string password{};

    friend bool operator==(const Credentials&, const Credentials&) = default;
};

/// Called as the body arrives with the bytes so far and the whole count (0 when unknown, also
/// when the body comes compressed, as `done` counts decoded bytes): at most about 20 times a
/// second, and once more at the end. Returning false cancels the request
/// (FetchFailure::Cancelled).
using ProgressCallback = std::function<bool(std::uint64_t done, std::uint64_t total)>;

/// Receives the decoded body piece by piece; returning false cancels the request
/// (FetchFailure::Cancelled).
using BodySink = std::function<bool(std::string_view piece)>;

/// One request. Its headers, body and settings belong to it alone: nothing of them stays in the
/// session for the next request.
struct Request {
    std::string method = "GET";
    std::string url{};
    /// Sent after the session's own; one named like a header the session writes ("User-Agent",
    /// "Accept-Encoding") or like one of SetHeaders' takes its place. "Host", "Content-Length" and
    /// "Transfer-Encoding" are the session's and refused here.
    std::vector<HeaderField> headers{};
    std::string body{};
    /// When set, the body is streamed from this file instead of `body` (never held in memory).
    std::filesystem::path bodyFile{};
    /// This request's own bound on the whole exchange, in place of the session's; 0 for none.
    std::optional<std::chrono::milliseconds> timeout{};
    /// This request's own credentials, in place of the session's and of those in the URL (which
    /// are percent-decoded). Basic credentials go with the first request; a redirect to another
    /// host does not carry them.
    std::optional<Credentials> credentials{};
};

}  // namespace ko
