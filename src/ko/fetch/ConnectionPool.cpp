#include "ko/fetch/ConnectionPool.h"

#include <algorithm>
#include <utility>

#include "ko/fetch/FetchError.h"

namespace ko {

namespace {

// Idle clients kept in all; each holds a TLS context and perhaps a connection.
constexpr std::size_t MaxIdleClients = 64;

}  // namespace

ConnectionPool::Lease::Lease(ConnectionPool& APool, std::unique_ptr<PooledClient> AClient,
                             std::string AKey)
    : pool_(APool), client_(std::move(AClient)), key_(std::move(AKey)) {}

ConnectionPool::Lease::~Lease() {
    pool_.Release(std::move(client_), key_);
}

ConnectionPool::ConnectionPool(TKoCookieManager& ACookies) : cookies_(ACookies) {}

ConnectionPool::~ConnectionPool() = default;

ConnectionPool::Lease ConnectionPool::Acquire(const std::string& AKey,
                                              const SessionSettings& ASettings,
                                              std::optional<Clock::time_point> ADeadline) {
    std::unique_ptr<PooledClient> client;
    {
        std::unique_lock<std::mutex> hold(lock_);
        WaitForRoom(hold, AKey, std::max<std::size_t>(ASettings.maxConnectionsPerOrigin, 1),
                    ADeadline);
        generation_ = std::max(generation_, ASettings.generation);
        client = TakeIdle(AKey, ASettings.generation);
    }
    // Made or checked outside the lock: both may take a while.
    if (!client) {
        client =
            std::make_unique<PooledClient>(ASettings, ClientShares{cookies_, connects_, roots_});
    }
    return Lease(*this, std::move(client), AKey);
}

void ConnectionPool::WaitForRoom(std::unique_lock<std::mutex>& AHold, const std::string& AKey,
                                 std::size_t ALimit, std::optional<Clock::time_point> ADeadline) {
    OriginSlot& slot = slots_[AKey];
    auto room = [&] { return slot.running < ALimit; };
    ++slot.waiting;
    const bool admitted = !ADeadline ? (slot.freed.wait(AHold, room), true)
                                     : slot.freed.wait_until(AHold, *ADeadline, room);
    --slot.waiting;
    if (admitted) {
        ++slot.running;
        return;
    }
    if (slot.running == 0 && slot.waiting == 0) slots_.erase(AKey);
    throw FetchError(FetchFailure::TimedOut,
                     "no connection to " + AKey + " came free within the request's time-out");
}

std::unique_ptr<PooledClient> ConnectionPool::TakeIdle(const std::string& AKey,
                                                       std::uint64_t AGeneration) {
    auto take = [&](auto matches) -> std::unique_ptr<PooledClient> {
        for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
            if ((*it)->Generation() != AGeneration || !matches(**it)) continue;
            std::unique_ptr<PooledClient> client = std::move(*it);
            idle_.erase(std::next(it).base());
            return client;
        }
        return nullptr;
    };
    if (auto kept = take([&](PooledClient& c) { return c.OpenKey() == AKey; })) return kept;
    // A closed one next. One with a connection elsewhere stays for its own origin: a new client
    // is made instead, and Release drops the oldest idle ones past the bound.
    return take([](PooledClient& c) { return c.OpenKey().empty(); });
}

void ConnectionPool::Release(std::unique_ptr<PooledClient> AClient, const std::string& AKey) {
    std::vector<std::unique_ptr<PooledClient>> dropped;
    {
        std::lock_guard<std::mutex> hold(lock_);
        const auto slot = slots_.find(AKey);
        --slot->second.running;
        if (slot->second.waiting > 0)
            slot->second.freed.notify_one();
        else if (slot->second.running == 0)
            slots_.erase(slot);
        idle_.push_back(std::move(AClient));
        // Clients of older settings are not used again.
        for (auto& client : idle_)
            if (client->Generation() < generation_) dropped.push_back(std::move(client));
        std::erase(idle_, nullptr);
        if (idle_.size() > MaxIdleClients) {
            dropped.push_back(std::move(idle_.front()));
            idle_.erase(idle_.begin());
        }
    }
    // The dropped clients close their connections here, outside the lock.
}

}  // namespace ko
