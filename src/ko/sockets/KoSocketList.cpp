// The abstract socket set and the process-wide choice of the set class.
#include "ko/sockets/KoSocketList.h"

#include "ko/platform/ConfiguredClass.h"
#include "ko/sockets/KoPlatformSockets.h"

namespace ko {

namespace {

TConfiguredClass<TKoSocketListClass>& SocketListClass() {
    static auto* setting = new TConfiguredClass<TKoSocketListClass>(PlatformSocketListClass());
    return *setting;
}

}  // namespace

bool TKoSocketList::WaitAny(TKoSocketList*, TKoSocketList*, TKoSocketList*, int) {
    return false;
}

std::unique_ptr<TKoSocketList> TKoSocketList::NewSocketList() {
    return ConfiguredSocketListClass().Create();
}

void SetConfiguredSocketListClass(const TKoSocketListClass& AClass) {
    SocketListClass().Set(AClass);
}

TKoSocketListClass ConfiguredSocketListClass() {
    return SocketListClass().Get();
}

}  // namespace ko
