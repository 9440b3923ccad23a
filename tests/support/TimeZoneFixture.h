// A fixture for tests that change the time zone: UseZone sets TZ, and the previous setting is
// put back when the test ends. Windows takes its zone from GetTimeZoneInformation, which a TZ
// change inside the running process never reaches (wine reads the host's zone once, at process
// start), so there every such test skips.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <optional>

#include "ko/platform/OSServices.h"
#include "support/EnvironmentScope.h"

namespace ko {

class TimeZoneFixture : public ::testing::Test {
protected:
    void SetUp() override {
        if (OperatingSystemFamily() == osWindows)
            GTEST_SKIP() << "Windows keeps the zone the process started with: a change of TZ "
                            "inside the process does not reach GetTimeZoneInformation";
        zone_.emplace("TZ");
    }
    void TearDown() override {
        zone_.reset();
        tzset();
    }
    /// POSIX zone texts count west as positive: "UTC-2" is two hours east of Greenwich.
    void UseZone(const char* Zone) {
        SetZoneOnly(Zone);
        tzset();
    }
    /// Sets TZ without telling the C library, for code that must notice the change itself.
    void SetZoneOnly(const char* Zone) {
        if (zone_) zone_->Set(Zone);
    }

private:
    std::optional<test::TEnvironmentScope> zone_;
};

namespace test {

/// Local time minus UTC at AMoment in minutes, as the C library's localtime and gmtime tell it.
inline int CLibraryLocalMinusUtcMinutes(std::time_t AMoment) {
    const std::tm local = *std::localtime(&AMoment);
    const std::tm utc = *std::gmtime(&AMoment);
    // The two are less than a day apart, so a change of year is one day either way.
    const int days = local.tm_year != utc.tm_year ? (local.tm_year > utc.tm_year ? 1 : -1)
                                                  : local.tm_yday - utc.tm_yday;
    return (days * 24 + local.tm_hour - utc.tm_hour) * 60 + local.tm_min - utc.tm_min;
}

}  // namespace test

}  // namespace ko
