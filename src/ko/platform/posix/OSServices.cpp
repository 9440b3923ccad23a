#include "ko/platform/OSServices.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace ko {

namespace {

// The kernel keeps this many characters of a thread name, not counting the terminator.
constexpr std::size_t MaxThreadNameLength = 15;

std::int64_t MonotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// strerror_r is the GNU variant (answers the text) or the XSI one (fills the buffer); these
// overloads accept whichever the C library declares.
[[maybe_unused]] std::string StrErrorResult(const char* AText, const char*) {
    return AText;
}
[[maybe_unused]] std::string StrErrorResult(int AFailed, const char* ABuffer) {
    return AFailed == 0 ? ABuffer : "";
}

}  // namespace

std::uint32_t TickCount() {
    return static_cast<std::uint32_t>(MonotonicNanoseconds() / 1'000'000);
}

bool QueryHighResolutionCounter(std::int64_t& Counter, std::int64_t& Frequency) {
    timespec now{};
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return false;
    Counter = static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    Frequency = 1'000'000'000;
    return true;
}

void SleepMilliseconds(std::uint32_t Milliseconds) {
    timespec left{static_cast<time_t>(Milliseconds / 1000),
                  static_cast<long>(Milliseconds % 1000) * 1'000'000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

std::uint64_t CurrentThreadId() {
    return static_cast<std::uint64_t>(::syscall(SYS_gettid));
}

void NameThread(const std::string& Name) {
    std::string shortName = Name.substr(0, MaxThreadNameLength);
    pthread_setname_np(pthread_self(), shortName.c_str());
}

// tzset() is costly to run on every call: with TZ unset, glibc examines /etc/localtime on disk
// each time, which would cost microseconds on every date a header parser converts.
void RefreshTimeZoneSetting() {
    static std::mutex lock;
    static bool known = false;
    static bool wasSet = false;
    static std::string lastValue;
    std::lock_guard<std::mutex> guard(lock);
    const char* value = std::getenv("TZ");
    const bool isSet = value != nullptr;
    if (known && isSet == wasSet && (!isSet || lastValue == value)) return;
    tzset();
    known = true;
    wasSet = isSet;
    lastValue = isSet ? value : "";
}

TTimeZoneState QueryTimeZoneInformation(TTimeZoneInformation& Info) {
    Info = TTimeZoneInformation{};
    RefreshTimeZoneSetting();
    time_t now = time(nullptr);
    tm local{};
    if (!localtime_r(&now, &local)) return tzsInvalid;
    Info.Bias = static_cast<int>(timezone / 60);
    int biasInEffect = static_cast<int>(-local.tm_gmtoff / 60) - Info.Bias;
    if (local.tm_isdst > 0) {
        Info.DaylightBias = biasInEffect;
        return tzsDaylight;
    }
    if (daylight == 0) return tzsUnknown;
    Info.StandardBias = biasInEffect;
    return tzsStandard;
}

bool LocalCalendarTime(std::int64_t AUnixSeconds, std::tm& VLocal) {
    const auto seconds = static_cast<time_t>(AUnixSeconds);
    return localtime_r(&seconds, &VLocal) != nullptr;
}

const std::array<bool, 256>& SystemLeadBytes() {
    static const std::array<bool, 256> none{};
    return none;
}

std::string SystemErrorText(std::uint32_t AErrorNumber) {
    if (AErrorNumber == 0) return {};
    char buffer[256] = {};
    return StrErrorResult(strerror_r(static_cast<int>(AErrorNumber), buffer, sizeof buffer),
                          buffer);
}

TOSFamily OperatingSystemFamily() {
    return osLinux;
}

}  // namespace ko
