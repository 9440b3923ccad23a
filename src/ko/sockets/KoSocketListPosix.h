// The socket set on Linux: up to 64 sockets, waited on with poll(), so descriptors of any
// number work (select's bit masks end at 1023).
#pragma once

#include <array>
#include <vector>

#include "ko/sockets/KoSocketList.h"

namespace ko {

class TKoSocketListPosix : public TKoSocketList {
public:
    /// The most sockets one set holds.
    static constexpr int MaxSockets = 64;

    TKoSocketListPosix() = default;

    TKoSocket ItemAt(int AIndex) const override;
    void AddSocket(TKoSocket ASocket) override;
    std::unique_ptr<TKoSocketList> CloneList() const override;
    int SocketCount() const override;
    void RemoveSocket(TKoSocket ASocket) override;
    void ClearAll() override;
    bool ContainsSocket(TKoSocket ASocket) const override;
    bool WaitReadable(int ATimeout) override;
    bool WaitReadableInto(std::unique_ptr<TKoSocketList>& VReadySet, int ATimeout) override;

    /// Waits until a socket of AReadSet is readable, of AWriteSet writable or of AErrorSet has
    /// an exceptional condition (any set may be nullptr); each given set is then replaced by
    /// its ready sockets (all empty when the time ran out). Raises 10022 when no set holds a
    /// socket and 10038 for a descriptor that is not open.
    static bool WaitAny(TKoSocketList* AReadSet, TKoSocketList* AWriteSet, TKoSocketList* AErrorSet,
                        int ATimeout);

    /// The stored sockets, copied under the lock.
    std::vector<TKoSocket> Snapshot() const;
    /// Replaces the stored sockets under the lock; more than MaxSockets raises.
    void Replace(const std::vector<TKoSocket>& ASockets);

private:
    std::array<TKoSocket, MaxSockets> sockets_{};
    int count_ = 0;
};

}  // namespace ko
