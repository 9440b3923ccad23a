// A session's clients and their kept-alive connections: handed to one request at a time, at
// most so many at once per origin, and the idle ones kept for the next request.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ko/fetch/PooledClient.h"

namespace ko {

class TKoCookieManager;

class ConnectionPool {
public:
    using Clock = std::chrono::steady_clock;

    /// Clients made here share ACookies, which must outlive the pool.
    explicit ConnectionPool(TKoCookieManager& ACookies);
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    /// A client held by one request; it goes back to the pool when the lease ends.
    class Lease {
    public:
        Lease(ConnectionPool& APool, std::unique_ptr<PooledClient> AClient, std::string AKey);
        ~Lease();
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        PooledClient& Client() { return *client_; }

    private:
        ConnectionPool& pool_;
        std::unique_ptr<PooledClient> client_;
        std::string key_;
    };

    /// A client for a request to AKey (see PoolKey) under ASettings: one whose connection
    /// leads there when one is idle, else an idle one without a connection, else a new one. Waits
    /// while ASettings.maxConnectionsPerOrigin requests to AKey are running; past ADeadline raises
    /// FetchError (FetchFailure::TimedOut).
    Lease Acquire(const std::string& AKey, const SessionSettings& ASettings,
                  std::optional<Clock::time_point> ADeadline);
    /// How many connections the pool's clients have opened.
    std::uint64_t ConnectionsOpened() const { return connects_; }

private:
    void WaitForRoom(std::unique_lock<std::mutex>& AHold, const std::string& AKey,
                     std::size_t ALimit, std::optional<Clock::time_point> ADeadline);
    std::unique_ptr<PooledClient> TakeIdle(const std::string& AKey, std::uint64_t AGeneration);
    void Release(std::unique_ptr<PooledClient> AClient, const std::string& AKey);

    /// The requests of one pool key: those running, and those waiting for one of them to end,
    /// woken one at a time, so a freed connection does not wake every thread of the session.
    struct OriginSlot {
        std::size_t running = 0;
        std::size_t waiting = 0;
        std::condition_variable freed;
    };

    TKoCookieManager& cookies_;
    std::atomic<std::uint64_t> connects_{0};
    TKoSSLTrustStore roots_;  // before the clients: their connections hold its roots
    std::mutex lock_;
    std::map<std::string, OriginSlot> slots_;
    std::uint64_t generation_ = 0;                     // the newest settings seen
    std::vector<std::unique_ptr<PooledClient>> idle_;  // the most recently used last
};

}  // namespace ko
