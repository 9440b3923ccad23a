// The backend that puts the program's window on this system's screen: FLTK on an X display
// (FltkBackend.cpp) or the Win32 API (Win32Backend.cpp). The build compiles the one that suits
// the target, so the program names neither.
#pragma once

#include <memory>
#include <string>

#include "toolkit/ToolkitBackend.h"

namespace ko {

/// A new backend for this system's screen, not yet initialized.
std::unique_ptr<TToolkitBackend> NewScreenBackend();

/// What the program tells the user, after the reason, when the screen backend cannot be
/// initialized: what the window needs and how else to run the program. Ends with a line end.
std::string NoScreenAdvice();

/// Lets the program's standard output and error reach the console it was started from, where
/// the system would not by itself connect them (a Windows GUI program whose output is not
/// redirected). Called once, before anything is written.
void AttachToStartingConsole();

}  // namespace ko
