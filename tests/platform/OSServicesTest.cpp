#include "ko/platform/OSServices.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>
#include "support/TimeZoneFixture.h"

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

TEST(OSServicesTest, SleepLastsAtLeastTheRequestedTime) {
    std::int64_t start = 0, end = 0, frequency = 0;
    ASSERT_TRUE(QueryHighResolutionCounter(start, frequency));
    SleepMilliseconds(25);
    ASSERT_TRUE(QueryHighResolutionCounter(end, frequency));
    EXPECT_GE(end - start, 25 * frequency / 1000);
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

using TimeZoneTest = TimeZoneFixture;

TEST_F(TimeZoneTest, BiasPlusBiasInEffectIsTheOffsetWestOfUTC) {
    struct {
        const char* zone;
        int bias;  // minutes west; only for zones without daylight rule
        bool hasDaylightRule;
    } cases[] = {
        {"UTC", 0, false},
        {"EST5", 300, false},
        {"UTC-2", -120, false},
        {"CET-1CEST,M3.5.0,M10.5.0/3", -60, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        setenv("TZ", c.zone, 1);  // no tzset here: the query must read TZ itself
        TTimeZoneInformation info;
        TTimeZoneState state = QueryTimeZoneInformation(info);
        time_t now = time(nullptr);
        tm local{};
        ASSERT_NE(localtime_r(&now, &local), nullptr);
        int westOfUTC = static_cast<int>(-local.tm_gmtoff / 60);

        EXPECT_EQ(info.Bias, c.bias);
        if (!c.hasDaylightRule) {
            EXPECT_EQ(state, tzsUnknown);
            EXPECT_EQ(info.Bias, westOfUTC);
        } else if (state == tzsDaylight) {
            EXPECT_EQ(info.Bias + info.DaylightBias, westOfUTC);
            EXPECT_EQ(info.DaylightBias, -60);
        } else {
            EXPECT_EQ(state, tzsStandard);
            EXPECT_EQ(info.Bias + info.StandardBias, westOfUTC);
            EXPECT_EQ(info.StandardBias, 0);
        }
    }
}

}  // namespace
}  // namespace ko
