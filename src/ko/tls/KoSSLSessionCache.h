// The TLS sessions a handler keeps for resumption: the last resumable session per server, so a
// new connection to the same server skips the full handshake, as browsers and curl do.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "ko/tls/KoSSLOptions.h"
#include "ko/tls/KoSSLSocket.h"

namespace ko {

/// A session is offered only under the settings it was made with: a resumed session skips the
/// certificate check, so a change of the trusted roots or of the peer check must not inherit a
/// session that an earlier setting accepted.
class TKoSSLSessionCache {
public:
    /// The most servers kept; the oldest goes first.
    static constexpr std::size_t Capacity = 32;

    /// Takes the session kept for AServer ("host:port") under ASettings and APeerCheck out of
    /// the cache, or nothing. A session kept under other settings is dropped.
    TKoSSLSessionHandle Take(const std::string& AServer, const TKoSSLOptions& ASettings,
                             bool APeerCheck);
    /// Keeps ASession for AServer, replacing what was kept for it.
    void Keep(const std::string& AServer, const TKoSSLOptions& ASettings, bool APeerCheck,
              TKoSSLSessionHandle ASession);
    void Clear() { entries_.clear(); }
    std::size_t Count() const { return entries_.size(); }

private:
    struct TEntry {
        std::string Server;
        TKoSSLOptions Settings;
        bool PeerCheck;
        TKoSSLSessionHandle Session;
    };
    std::vector<TEntry>::iterator Find(const std::string& AServer);

    std::vector<TEntry> entries_;
};

}  // namespace ko
