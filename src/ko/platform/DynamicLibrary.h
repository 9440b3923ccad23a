// Loading shared libraries at run time and finding their exports by name.
#pragma once

#include <string>

namespace ko {

/// A loaded library; nullptr stands for none.
using TLibraryHandle = void*;

/// Loads AFileName (a bare name is searched as the system's loader searches, a path is used as
/// it is); nullptr when it cannot be loaded, with the loader's reason in LastLoadError().
TLibraryHandle LoadDynamicLibrary(const std::string& AFileName);
/// The address of the export AName, or nullptr when ALibrary has none of that name.
void* FindExport(TLibraryHandle ALibrary, const char* AName);
/// Releases a library LoadDynamicLibrary gave; nullptr is ignored.
void FreeDynamicLibrary(TLibraryHandle ALibrary);
/// The loader's reason for the calling thread's last failed LoadDynamicLibrary.
std::string LastLoadError();

}  // namespace ko
