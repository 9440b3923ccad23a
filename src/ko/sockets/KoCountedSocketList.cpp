/*
 * Keeps a set of sockets in a fixed record and copies such sets to and from vectors. The list's
 * members lock the list for each access to the record, so a single call is atomic, but a loop over
 * SocketCount and ItemAt needs the lock held around it, as in SocketsOf. Snapshot and Replace move
 * the whole record in one locked step. SocketsOf and ReplaceSockets take that route for a counted
 * list and go socket by socket for other kinds.
 */
#include "ko/sockets/KoCountedSocketList.h"

#include <algorithm>
#include <mutex>

#include "ko/core/KoException.h"
#include "ko/core/KoResourceStrings.h"

namespace ko {

TKoSocketRecord TKoSocketRecord::Of(const std::vector<TKoSocket>& ASockets) {
    // Checked before the copy, which would otherwise run past the 64 slots.
    EKoStackSetSizeExceeded::RaiseIf(ASockets.size() > MaxSockets, RSSetSizeExceeded);
    TKoSocketRecord record;
    std::copy(ASockets.begin(), ASockets.end(), record.Sockets.begin());
    record.Count = static_cast<std::uint32_t>(ASockets.size());
    return record;
}

std::vector<TKoSocket> TKoSocketRecord::List() const {
    return std::vector<TKoSocket>(Sockets.begin(), Sockets.begin() + Count);
}

TKoSocket TKoCountedSocketList::ItemAt(int AIndex) const {
    std::lock_guard guard(*this);
    EKoStackSetSizeExceeded::RaiseIf(AIndex < 0 || AIndex >= static_cast<int>(record_.Count),
                                     RSSetSizeExceeded);
    return record_.Sockets[static_cast<std::size_t>(AIndex)];
}

void TKoCountedSocketList::AddSocket(TKoSocket ASocket) {
    std::lock_guard guard(*this);
    // Duplicates are not looked for: a socket added twice takes two slots, and RemoveSocket frees
    // one of them per call.
    EKoStackSetSizeExceeded::RaiseIf(record_.Count == MaxSockets, RSSetSizeExceeded);
    record_.Sockets[record_.Count++] = ASocket;
}

int TKoCountedSocketList::SocketCount() const {
    std::lock_guard guard(*this);
    return static_cast<int>(record_.Count);
}

void TKoCountedSocketList::RemoveSocket(TKoSocket ASocket) {
    std::lock_guard guard(*this);
    const auto end = record_.Sockets.begin() + record_.Count;
    const auto found = std::find(record_.Sockets.begin(), end, ASocket);
    if (found == end) return;
    // The last socket fills the gap, so order is not kept: removing 5 from 5, 7, 9 leaves 9, 7
    // with Count 2, and the third slot is zeroed.
    --record_.Count;
    *found = record_.Sockets[record_.Count];
    record_.Sockets[record_.Count] = 0;
}

void TKoCountedSocketList::ClearAll() {
    std::lock_guard guard(*this);
    // Only the count is reset; the old values stay in their slots, beyond the range that lookups
    // search.
    record_.Count = 0;
}

bool TKoCountedSocketList::ContainsSocket(TKoSocket ASocket) const {
    std::lock_guard guard(*this);
    const auto end = record_.Sockets.begin() + record_.Count;
    return std::find(record_.Sockets.begin(), end, ASocket) != end;
}

std::vector<TKoSocket> TKoCountedSocketList::Snapshot() const {
    // The lock is held only while the record is copied; the vector is built from the copy
    // afterwards.
    return CopyRecord().List();
}

void TKoCountedSocketList::Replace(const std::vector<TKoSocket>& ASockets) {
    // The record is built before the lock is taken, so too many sockets raise with the stored set
    // unchanged.
    SetRecord(TKoSocketRecord::Of(ASockets));
}

TKoSocketRecord TKoCountedSocketList::CopyRecord() const {
    std::lock_guard guard(*this);
    return record_;
}

void TKoCountedSocketList::SetRecord(const TKoSocketRecord& ARecord) {
    std::lock_guard guard(*this);
    record_ = ARecord;
}

std::vector<TKoSocket> SocketsOf(const TKoSocketList* ASet) {
    if (ASet == nullptr) return {};
    if (auto* counted = dynamic_cast<const TKoCountedSocketList*>(ASet)) return counted->Snapshot();
    std::vector<TKoSocket> sockets;
    std::lock_guard guard(*ASet);
    for (int i = 0; i < ASet->SocketCount(); ++i) sockets.push_back(ASet->ItemAt(i));
    return sockets;
}

void ReplaceSockets(TKoSocketList& VSet, const std::vector<TKoSocket>& ASockets) {
    if (auto* counted = dynamic_cast<TKoCountedSocketList*>(&VSet))
        return counted->Replace(ASockets);
    std::lock_guard guard(VSet);
    VSet.ClearAll();
    for (TKoSocket socket : ASockets) VSet.AddSocket(socket);
}

}  // namespace ko
