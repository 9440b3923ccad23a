// The socket stack and socket set of the system the library was built for, which the process
// starts with as its configured classes. Each system's folder (posix/, windows/) answers them.
#pragma once

#include "ko/sockets/KoSocketList.h"
#include "ko/sockets/KoStack.h"

namespace ko {

TKoStackClass PlatformStackClass();
TKoSocketListClass PlatformSocketListClass();

}  // namespace ko
