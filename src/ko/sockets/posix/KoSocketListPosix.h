// The socket set on Linux: up to 64 sockets, waited on with poll(), so descriptors of any
// number work (select's bit masks end at 1023).
#pragma once

#include "ko/sockets/KoCountedSocketList.h"

namespace ko {

class TKoSocketListPosix : public TKoCountedSocketList {
public:
    TKoSocketListPosix() = default;

    std::unique_ptr<TKoSocketList> CloneList() const override;
    bool WaitReadable(int ATimeout) override;
    bool WaitReadableInto(std::unique_ptr<TKoSocketList>& VReadySet, int ATimeout) override;

    /// Waits until a socket of AReadSet is readable, of AWriteSet writable or of AErrorSet has
    /// an exceptional condition (any set may be nullptr); each given set is then replaced by
    /// its ready sockets (all empty when the time ran out). Raises 10022 when no set holds a
    /// socket and 10038 for a descriptor that is not open.
    static bool WaitAny(TKoSocketList* AReadSet, TKoSocketList* AWriteSet, TKoSocketList* AErrorSet,
                        int ATimeout);
};

}  // namespace ko
