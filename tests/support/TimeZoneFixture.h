// A fixture for tests that change the time zone: UseZone sets TZ, and the previous setting is
// put back when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace ko {

class TimeZoneFixture : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* zone = std::getenv("TZ")) saved_ = zone;
    }
    void TearDown() override {
        if (saved_)
            setenv("TZ", saved_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    /// POSIX zone texts count west as positive: "UTC-2" is two hours east of Greenwich.
    static void UseZone(const char* Zone) {
        setenv("TZ", Zone, 1);
        tzset();
    }

private:
    std::optional<std::string> saved_;
};

}  // namespace ko
