// One environment variable changed for a test and put back as it was when the test ends: the
// variables are process-wide, and the next test must find the value the process started with.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace ko::test {

/// Keeps the value (or the absence) of the variable AName and restores it on destruction.
class TEnvironmentScope {
public:
    explicit TEnvironmentScope(std::string AName) : name_(std::move(AName)) {
        if (const char* value = std::getenv(name_.c_str())) saved_ = value;
    }
    ~TEnvironmentScope() {
        if (saved_)
            ::setenv(name_.c_str(), saved_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    TEnvironmentScope(const TEnvironmentScope&) = delete;
    TEnvironmentScope& operator=(const TEnvironmentScope&) = delete;

    void Set(const std::string& AValue) const { ::setenv(name_.c_str(), AValue.c_str(), 1); }
    /// Sets AValue, or removes the variable for an empty one.
    void SetOrUnset(const std::string& AValue) const {
        if (AValue.empty())
            ::unsetenv(name_.c_str());
        else
            Set(AValue);
    }

private:
    std::string name_;
    std::optional<std::string> saved_;
};

}  // namespace ko::test
