// A fixture for tests that change the time zone: UseZone sets TZ, and the previous setting is
// put back when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <optional>

#include "support/EnvironmentScope.h"

namespace ko {

class TimeZoneFixture : public ::testing::Test {
protected:
    void SetUp() override { zone_.emplace("TZ"); }
    void TearDown() override {
        zone_.reset();
        tzset();
    }
    /// POSIX zone texts count west as positive: "UTC-2" is two hours east of Greenwich.
    void UseZone(const char* Zone) {
        zone_->Set(Zone);
        tzset();
    }

private:
    std::optional<test::TEnvironmentScope> zone_;
};

}  // namespace ko
