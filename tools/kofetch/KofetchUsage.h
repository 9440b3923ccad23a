// The failure of a command line kofetch cannot run. Every part that reads the command line
// raises it, so it stands apart from the option table.
#pragma once

#include "ko/platform/Exception.h"

namespace ko::kofetch {

/// A command line kofetch cannot run; its message says what is wrong (exit code 2).
KO_PLATFORM_EXCEPTION(EKofetchUsage, Exception);

}  // namespace ko::kofetch
