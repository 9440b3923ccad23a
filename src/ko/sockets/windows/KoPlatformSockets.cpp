#include "ko/sockets/KoPlatformSockets.h"

#include "ko/sockets/windows/KoSocketListWindows.h"
#include "ko/sockets/windows/KoStackWindows.h"

namespace ko {

TKoStackClass PlatformStackClass() {
    return TKoStackClass::Of<TKoStackWindows>();
}

TKoSocketListClass PlatformSocketListClass() {
    return TKoSocketListClass::Of<TKoSocketListWindows>();
}

}  // namespace ko
