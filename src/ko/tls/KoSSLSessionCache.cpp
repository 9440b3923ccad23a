/*
 * Take moves a session out and Keep appends one at the back, so the vector holds at most one entry
 * per server, longest kept first.
 */
#include "ko/tls/KoSSLSessionCache.h"

#include <algorithm>

#include "ko/tls/KoSSLOpenSSLHeaders.h"

namespace ko {

std::vector<TKoSSLSessionCache::TEntry>::iterator TKoSSLSessionCache::Find(
    const std::string& AServer) {
    return std::find_if(entries_.begin(), entries_.end(),
                        [&](const TEntry& AEntry) { return AEntry.Server == AServer; });
}

TKoSSLSessionHandle TKoSSLSessionCache::Take(const std::string& AServer,
                                             const TKoSSLOptions& ASettings, bool APeerCheck) {
    auto found = Find(AServer);
    if (found == entries_.end()) return nullptr;
    TKoSSLSessionHandle session;
    if (found->Settings == ASettings && found->PeerCheck == APeerCheck)
        session = std::move(found->Session);
    // The entry goes whether or not its settings matched, so a kept session is handed out at most
    // once.
    entries_.erase(found);
    return session;
}

void TKoSSLSessionCache::Keep(const std::string& AServer, const TKoSSLOptions& ASettings,
                              bool APeerCheck, TKoSSLSessionHandle ASession) {
    // Without a session, an earlier entry for the server stays.
    if (!ASession) return;
    auto found = Find(AServer);
    // Removed before the capacity test: replacing one of 32 entries leaves 31, so no other server
    // is evicted.
    if (found != entries_.end()) entries_.erase(found);
    if (entries_.size() >= Capacity) entries_.erase(entries_.begin());
    TEntry entry{AServer, {}, APeerCheck, std::move(ASession)};
    entry.Settings.Assign(&ASettings);
    entries_.push_back(std::move(entry));
}

}  // namespace ko
