// What Linux answers for the operating-system services: one clock in nanoseconds, the kernel's
// thread ids and fifteen-character names, no code page.
#include "ko/platform/OSServices.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace ko {
namespace {

TEST(OSServicesTest, TickCountAndHighResolutionCounterShareOneClock) {
    std::int64_t counter = 0, frequency = 0;
    std::uint32_t before = TickCount();
    ASSERT_TRUE(QueryHighResolutionCounter(counter, frequency));
    std::uint32_t after = TickCount();
    EXPECT_EQ(frequency, 1'000'000'000);
    auto counterTicks = static_cast<std::uint32_t>(counter / 1'000'000);
    // Unsigned differences stay right across the 2^32 wrap.
    EXPECT_LE(static_cast<std::uint32_t>(counterTicks - before),
              static_cast<std::uint32_t>(after - before));
}

TEST(OSServicesTest, ThreadIdIsTheKernelsAndDiffersPerThread) {
    std::uint64_t mainId = CurrentThreadId();
    EXPECT_EQ(mainId, static_cast<std::uint64_t>(getpid()));  // gtest runs on the main thread
    std::uint64_t otherId = 0;
    std::thread([&] { otherId = CurrentThreadId(); }).join();
    EXPECT_NE(otherId, 0u);
    EXPECT_NE(otherId, mainId);
}

TEST(OSServicesTest, NameThreadKeepsFifteenCharacters) {
    struct {
        std::string name, kept;
    } cases[] = {
        {"worker", "worker"},
        {"exactly15chars_", "exactly15chars_"},
        {"a-rather-long-thread-name", "a-rather-long-t"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char kept[64] = "unset";
        std::thread([&] {
            NameThread(c.name);
            pthread_getname_np(pthread_self(), kept, sizeof kept);
        }).join();
        EXPECT_EQ(std::string(kept), c.kept);
    }
}

TEST(OSServicesTest, NoLeadBytesOnLinux) {
    const auto& leadBytes = SystemLeadBytes();
    EXPECT_TRUE(std::none_of(leadBytes.begin(), leadBytes.end(), [](bool b) { return b; }));
    EXPECT_EQ(OperatingSystemFamily(), osLinux);
}

}  // namespace
}  // namespace ko
