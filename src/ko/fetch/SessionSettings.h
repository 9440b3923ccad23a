// The settings a session's requests run under: one copy per request, taken when it starts, so
// a change made meanwhile on another thread applies to the next request and not halfway.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ko/fetch/ProxyRoutes.h"
#include "ko/fetch/Request.h"

namespace ko {

struct SessionSettings {
    std::filesystem::path caFile{};
    bool verifyPeer = true;
    std::filesystem::path certificate{};
    std::filesystem::path key{};
    std::string passphrase{};
    std::chrono::milliseconds timeout{0};
    std::chrono::milliseconds connectTimeout{0};
    bool followRedirects = true;
    int maxRedirects = 20;
    std::string userAgent{};
    std::vector<HeaderField> headers{};
    std::optional<Credentials> credentials{};
    bool decodeContent = true;
    ProxyRoutes routes{};
    std::size_t maxConnectionsPerOrigin = 6;
    /// Raised by every change: a connection set up under older settings is not used again.
    std::uint64_t generation = 0;
};

/// "Ko/" and the library's version, the default User-Agent.
std::string DefaultUserAgent();

}  // namespace ko
