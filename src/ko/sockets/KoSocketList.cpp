// The abstract socket set and the process-wide choice of the set class.
#include "ko/sockets/KoSocketList.h"

#include <mutex>

#include "ko/sockets/KoSocketListPosix.h"

namespace ko {

namespace {

// A function-local static, so the class is set before the first set is made whatever the
// order of static initialisation; never destroyed, as sets may be made during process exit.
struct TSocketListState {
    std::mutex Lock;
    TKoSocketListClass ConfiguredClass = TKoSocketListClass::Of<TKoSocketListPosix>();
};

TSocketListState& SocketListState() {
    static TSocketListState* state = new TSocketListState();
    return *state;
}

}  // namespace

bool TKoSocketList::WaitAny(TKoSocketList*, TKoSocketList*, TKoSocketList*, int) {
    return false;
}

std::unique_ptr<TKoSocketList> TKoSocketList::NewSocketList() {
    return ConfiguredSocketListClass().Create();
}

void SetConfiguredSocketListClass(const TKoSocketListClass& AClass) {
    TSocketListState& state = SocketListState();
    std::lock_guard guard(state.Lock);
    state.ConfiguredClass = AClass;
}

TKoSocketListClass ConfiguredSocketListClass() {
    TSocketListState& state = SocketListState();
    std::lock_guard guard(state.Lock);
    return state.ConfiguredClass;
}

}  // namespace ko
