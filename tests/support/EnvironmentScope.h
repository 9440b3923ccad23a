// One environment variable changed for a test and put back as it was when the test ends: the
// variables are process-wide, and the next test must find the value the process started with.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace ko::test {

namespace detail {

// The C runtime of Windows has no setenv; _putenv_s changes its copy and the process's alike.
// An empty value removes the variable there, so Windows has no variable set to "".
#ifdef _WIN32
inline void SetEnvironmentValue(const std::string& AName, const std::string& AValue) {
    ::_putenv_s(AName.c_str(), AValue.c_str());
}
inline void RemoveEnvironmentValue(const std::string& AName) {
    ::_putenv_s(AName.c_str(), "");
}
#else
inline void SetEnvironmentValue(const std::string& AName, const std::string& AValue) {
    ::setenv(AName.c_str(), AValue.c_str(), 1);
}
inline void RemoveEnvironmentValue(const std::string& AName) {
    ::unsetenv(AName.c_str());
}
#endif

}  // namespace detail

/// Keeps the value (or the absence) of the variable AName and restores it on destruction.
class TEnvironmentScope {
public:
    explicit TEnvironmentScope(std::string AName) : name_(std::move(AName)) {
        if (const char* value = std::getenv(name_.c_str())) saved_ = value;
    }
    ~TEnvironmentScope() {
        if (saved_)
            detail::SetEnvironmentValue(name_, *saved_);
        else
            detail::RemoveEnvironmentValue(name_);
    }
    TEnvironmentScope(const TEnvironmentScope&) = delete;
    TEnvironmentScope& operator=(const TEnvironmentScope&) = delete;

    const std::string& Name() const { return name_; }
    /// On Windows an empty AValue removes the variable.
    void Set(const std::string& AValue) const { detail::SetEnvironmentValue(name_, AValue); }
    /// Sets AValue, or removes the variable for an empty one.
    void SetOrUnset(const std::string& AValue) const {
        if (AValue.empty())
            detail::RemoveEnvironmentValue(name_);
        else
            Set(AValue);
    }

private:
    std::string name_;
    std::optional<std::string> saved_;
};

}  // namespace ko::test
