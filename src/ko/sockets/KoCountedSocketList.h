// The socket set's record as Winsock lays it out: a 32-bit count and room for 64 sockets, of
// which the first count are meaningful. Both systems' sets keep it, so the 64-socket limit
// and its message are the same everywhere; they differ only in how they wait.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "ko/sockets/KoSocketList.h"

namespace ko {

/// The record: 260 bytes, the layout of Winsock's fd_set.
struct TKoSocketRecord {
    static constexpr int MaxSockets = 64;
    std::uint32_t Count = 0;
    std::array<TKoSocket, MaxSockets> Sockets{};

    /// The record of ASockets; more than MaxSockets raises EKoStackSetSizeExceeded.
    static TKoSocketRecord Of(const std::vector<TKoSocket>& ASockets);
    /// The first Count sockets.
    std::vector<TKoSocket> List() const;
};

class TKoCountedSocketList : public TKoSocketList {
public:
    /// The most sockets one set holds.
    static constexpr int MaxSockets = TKoSocketRecord::MaxSockets;

    TKoSocket ItemAt(int AIndex) const override;
    void AddSocket(TKoSocket ASocket) override;
    int SocketCount() const override;
    void RemoveSocket(TKoSocket ASocket) override;
    void ClearAll() override;
    bool ContainsSocket(TKoSocket ASocket) const override;

    /// The stored sockets, copied under the lock.
    std::vector<TKoSocket> Snapshot() const;
    /// Replaces the stored sockets under the lock; more than MaxSockets raises.
    void Replace(const std::vector<TKoSocket>& ASockets);
    /// The whole record, copied out or in under the lock.
    TKoSocketRecord CopyRecord() const;
    void SetRecord(const TKoSocketRecord& ARecord);

private:
    TKoSocketRecord record_;
};

/// The sockets of any set, read under its lock; none for nullptr.
std::vector<TKoSocket> SocketsOf(const TKoSocketList* ASet);
/// Replaces the sockets of any set under its lock.
void ReplaceSockets(TKoSocketList& VSet, const std::vector<TKoSocket>& ASockets);

}  // namespace ko
