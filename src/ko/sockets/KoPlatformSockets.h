// The socket stack and socket set of the system the library was built for, which the process
// starts with as its configured classes. Each system's folder (posix/, windows/) answers them.
#pragma once

#include "ko/platform/Persistent.h"

namespace ko {

// Named only: KoStack and KoSocketList ask for these defaults, so this header needs neither.
class TKoStack;
class TKoSocketList;

TClassRef<TKoStack> PlatformStackClass();
TClassRef<TKoSocketList> PlatformSocketListClass();

}  // namespace ko
