#include "ko/sockets/KoPlatformSockets.h"

#include "ko/sockets/posix/KoSocketListPosix.h"
#include "ko/sockets/posix/KoStackPosix.h"

namespace ko {

TKoStackClass PlatformStackClass() {
    return TKoStackClass::Of<TKoStackPosix>();
}

TKoSocketListClass PlatformSocketListClass() {
    return TKoSocketListClass::Of<TKoSocketListPosix>();
}

}  // namespace ko
