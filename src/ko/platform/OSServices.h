// Operating-system services: ticks, sleeping, thread identity and names, time-zone information,
// the system code page's lead bytes.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <string>

namespace ko {

/// Milliseconds since an arbitrary origin (system start), wrapping at 2^32.
std::uint32_t TickCount();
/// The high-resolution counter and its frequency in counts per second; false when unavailable.
bool QueryHighResolutionCounter(std::int64_t& Counter, std::int64_t& Frequency);
/// Suspends the calling thread.
void SleepMilliseconds(std::uint32_t Milliseconds);

/// The calling thread's identifier.
std::uint64_t CurrentThreadId();
/// Names the calling thread for debuggers (the kernel keeps 15 characters); failures are ignored.
void NameThread(const std::string& Name);

/// The time-zone state the operating system reports for now.
enum TTimeZoneState { tzsInvalid, tzsUnknown, tzsStandard, tzsDaylight };

/// Bias values in minutes, UTC = local + bias (plus the standard or daylight bias in effect).
struct TTimeZoneInformation {
    int Bias = 0;
    int StandardBias = 0;
    int DaylightBias = 0;
};

/// Makes the C library read the TZ setting again when it changed since the last call.
void RefreshTimeZoneSetting();

/// Fills Info for the zone in force now; a change of the TZ setting is seen on the next call.
/// tzsUnknown: the zone has no daylight rule, Bias alone applies.
TTimeZoneState QueryTimeZoneInformation(TTimeZoneInformation& Info);

/// The local calendar time of AUnixSeconds in the zone in force; false when the system cannot
/// tell it.
bool LocalCalendarTime(std::int64_t AUnixSeconds, std::tm& VLocal);

/// For each byte value, whether it begins a two-byte character in the system's 8-bit code page.
/// Linux has no such code page: every entry is false there.
const std::array<bool, 256>& SystemLeadBytes();

/// The operating system's text for one of its error numbers (errno values on Linux, system error
/// codes on Windows); empty for 0.
std::string SystemErrorText(std::uint32_t AErrorNumber);

enum TOSFamily { osLinux, osWindows, osOther };
TOSFamily OperatingSystemFamily();

}  // namespace ko
