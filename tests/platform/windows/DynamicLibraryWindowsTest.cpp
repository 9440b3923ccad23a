// Loading a library by its bare name on Windows: from beside the program or the system's
// folder, never from the working folder, where anyone could put a library of that name.
#include "ko/platform/DynamicLibrary.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/ProgramFolder.h"
#include "support/TempFolder.h"

namespace ko {
namespace {

TEST(DynamicLibraryWindows, ABareNameIsNotLookedForInTheWorkingFolder) {
    test::TTempFolder folder("ko-planted");
    ASSERT_TRUE(folder.Ready());
    const std::filesystem::path planted = std::filesystem::path(folder.Path()) / "ko_planted.dll";
    std::filesystem::copy_file(test::ProgramFolder() / KO_LOADABLE_STUB, planted);
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(folder.Path());

    EXPECT_EQ(nullptr, LoadDynamicLibrary("ko_planted.dll"));
    EXPECT_NE(std::string::npos, LastLoadError().find("ko_planted.dll"));
    // Named with its folder, the same file loads; and a bare name beside the program does.
    TLibraryHandle byPath = LoadDynamicLibrary(planted.string());
    EXPECT_NE(nullptr, byPath);
    TLibraryHandle beside = LoadDynamicLibrary(KO_LOADABLE_STUB);
    EXPECT_NE(nullptr, beside);
    EXPECT_NE(nullptr, FindExport(beside, "getaddrinfo"));
    EXPECT_NE(nullptr, LoadDynamicLibrary("kernel32.dll")) << "the system's folder";

    FreeDynamicLibrary(byPath);
    FreeDynamicLibrary(beside);
    std::filesystem::current_path(before);
}

}  // namespace
}  // namespace ko
