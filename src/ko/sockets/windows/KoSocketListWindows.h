// The socket set on Windows: the counted record of up to 64 sockets, waited on with Winsock's
// select, which takes that very record.
#pragma once

#include "ko/sockets/KoCountedSocketList.h"

namespace ko {

class TKoSocketListWindows : public TKoCountedSocketList {
public:
    TKoSocketListWindows() = default;

    std::unique_ptr<TKoSocketList> CloneList() const override;
    /// The socket library's own membership test (__WSAFDIsSet) on the record.
    bool ContainsSocket(TKoSocket ASocket) const override;
    bool WaitReadable(int ATimeout) override;
    bool WaitReadableInto(std::unique_ptr<TKoSocketList>& VReadySet, int ATimeout) override;

    /// select on copies of the given sets' records (any may be nullptr); each given set is
    /// then replaced by its ready sockets (all empty when the time ran out).
    static bool WaitAny(TKoSocketList* AReadSet, TKoSocketList* AWriteSet, TKoSocketList* AErrorSet,
                        int ATimeout);
    /// select on the records with ATimeout in ms (WaitInfinite: no limit), its result checked
    /// by the process-wide stack; true when a socket is ready.
    static bool SelectOnSets(TKoSocketRecord* VRead, TKoSocketRecord* VWrite,
                             TKoSocketRecord* VError, int ATimeout);
};

}  // namespace ko
