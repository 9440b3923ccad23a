// The folder of the running test program on Windows, where the build leaves what a test loads
// or reads beside it (stand-in DLLs, the test authority's files).
#pragma once

#ifdef _WIN32
#include <filesystem>
#include <string>

#include "support/LeanWindows.h"

namespace ko::test {

inline std::filesystem::path ProgramFolder() {
    char path[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    return std::filesystem::path(std::string(path, length)).parent_path();
}

}  // namespace ko::test
#endif
