// The operating-system services every system answers alike: sleeping, and the time-zone query
// against the C library's own view of the zone. What only one system answers is in its folder.
#include "ko/platform/OSServices.h"

#include <gtest/gtest.h>

#include <ctime>

#include "support/TimeZoneFixture.h"

namespace ko {
namespace {

TEST(OSServicesTest, SleepLastsAtLeastTheRequestedTime) {
    std::int64_t start = 0, end = 0, frequency = 0;
    ASSERT_TRUE(QueryHighResolutionCounter(start, frequency));
    SleepMilliseconds(25);
    ASSERT_TRUE(QueryHighResolutionCounter(end, frequency));
    EXPECT_GE(end - start, 25 * frequency / 1000);
}

/// The bias of Info with the part of State added: minutes west of UTC in force.
int WestOfUtc(TTimeZoneState State, const TTimeZoneInformation& Info) {
    if (State == tzsDaylight) return Info.Bias + Info.DaylightBias;
    if (State == tzsStandard) return Info.Bias + Info.StandardBias;
    return Info.Bias;
}

// The zone the process started with, the only one a Windows test can see. There the C library
// follows a TZ of its own form where the system does not, so this holds while TZ is unset (as
// under ctest) or written in that form.
TEST(OSServicesTest, TheZoneInForceAgreesWithTheCLibrary) {
    TTimeZoneInformation info;
    const TTimeZoneState state = QueryTimeZoneInformation(info);
    ASSERT_NE(state, tzsInvalid);
    const std::time_t now = std::time(nullptr);
    EXPECT_EQ(WestOfUtc(state, info), -test::CLibraryLocalMinusUtcMinutes(now));
    if (std::localtime(&now)->tm_isdst > 0) {
        EXPECT_EQ(state, tzsDaylight);
    }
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
        SetZoneOnly(c.zone);  // no tzset here: the query must read TZ itself
        TTimeZoneInformation info;
        TTimeZoneState state = QueryTimeZoneInformation(info);
        const int westOfUTC = -test::CLibraryLocalMinusUtcMinutes(std::time(nullptr));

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
