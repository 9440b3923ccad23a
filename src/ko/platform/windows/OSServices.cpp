/*
 * Answers questions about clocks, threads, time zone, lead bytes and error texts from the Win32
 * API. The functions need no order of calls. Two answers are worked out on first use and kept for
 * the life of the process: the address of SetThreadDescription and the lead-byte table. Clocks,
 * zone and error texts are asked for afresh on every call.
 */
#include "ko/platform/OSServices.h"

#include <windows.h>

#include <string>

namespace ko {

namespace {

// SetThreadDescription came with Windows 10; older systems (and some wine versions) lack it,
// so it is looked up rather than imported.
using TSetThreadDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);

TSetThreadDescription ThreadDescriptionSetter() {
    static const auto setter = reinterpret_cast<TSetThreadDescription>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "SetThreadDescription")));
    return setter;
}

// The first call only measures, the second fills. The length is passed in, so no terminator is
// counted and the string supplies its own; empty text gives length 0 and an empty result.
std::wstring WideText(const std::string& AText) {
    const int length =
        MultiByteToWideChar(CP_ACP, 0, AText.data(), static_cast<int>(AText.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, AText.data(), static_cast<int>(AText.size()), wide.data(),
                        length);
    return wide;
}

std::array<bool, 256> ReadLeadBytes() {
    std::array<bool, 256> leadBytes{};
    CPINFO info{};
    if (!GetCPInfo(CP_ACP, &info)) return leadBytes;
    // The ranges come in pairs, first and last byte, ended by a pair of zeros.
    for (int i = 0; i + 1 < MAX_LEADBYTES && info.LeadByte[i] != 0; i += 2) {
        // A pair 0x81, 0x9F marks 129 to 159, both ends included. The counter is an int because a
        // byte could never pass an upper bound of 255 and end the loop.
        for (int value = info.LeadByte[i]; value <= info.LeadByte[i + 1]; ++value)
            leadBytes[static_cast<std::size_t>(value)] = true;
    }
    return leadBytes;
}

}  // namespace

// Milliseconds in 32 bits wrap to 0 after about 49.7 days, so measure a span by unsigned
// subtraction, which stays right across one wrap.
std::uint32_t TickCount() {
    return GetTickCount();
}

bool QueryHighResolutionCounter(std::int64_t& Counter, std::int64_t& Frequency) {
    LARGE_INTEGER counter{};
    LARGE_INTEGER frequency{};
    if (!QueryPerformanceFrequency(&frequency) || !QueryPerformanceCounter(&counter)) return false;
    Counter = counter.QuadPart;
    Frequency = frequency.QuadPart;
    return true;
}

void SleepMilliseconds(std::uint32_t Milliseconds) {
    Sleep(Milliseconds);
}

std::uint64_t CurrentThreadId() {
    return GetCurrentThreadId();
}

void NameThread(const std::string& Name) {
    if (const TSetThreadDescription setter = ThreadDescriptionSetter())
        setter(GetCurrentThread(), WideText(Name).c_str());
}

// The system reads its zone afresh on every query; there is no setting to refresh.
void RefreshTimeZoneSetting() {}

TTimeZoneState QueryTimeZoneInformation(TTimeZoneInformation& Info) {
    Info = TTimeZoneInformation{};
    TIME_ZONE_INFORMATION zone{};
    const DWORD state = GetTimeZoneInformation(&zone);
    if (state == TIME_ZONE_ID_INVALID) return tzsInvalid;
    // Biases are minutes to add to local time to reach UTC. A zone one hour ahead of UTC has Bias
    // -60; with a DaylightBias of -60 in force the sum is -120.
    Info.Bias = static_cast<int>(zone.Bias);
    Info.StandardBias = static_cast<int>(zone.StandardBias);
    Info.DaylightBias = static_cast<int>(zone.DaylightBias);
    if (state == TIME_ZONE_ID_STANDARD) return tzsStandard;
    if (state == TIME_ZONE_ID_DAYLIGHT) return tzsDaylight;
    return tzsUnknown;
}

bool LocalCalendarTime(std::int64_t AUnixSeconds, std::tm& VLocal) {
    const auto seconds = static_cast<time_t>(AUnixSeconds);
    return localtime_s(&VLocal, &seconds) == 0;
}

const std::array<bool, 256>& SystemLeadBytes() {
    static const std::array<bool, 256> leadBytes = ReadLeadBytes();
    return leadBytes;
}

std::string SystemErrorText(std::uint32_t AErrorNumber) {
    if (AErrorNumber == 0) return {};
    char buffer[512] = {};
    // No arguments are passed for inserts, so a %1 stays in the text as it is. A number the system
    // has no text for gives length 0 and so an empty answer.
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, AErrorNumber, 0, buffer, sizeof buffer, nullptr);
    // The system's texts end with a line break and often a full stop.
    while (length > 0 &&
           (buffer[length - 1] == '\n' || buffer[length - 1] == '\r' || buffer[length - 1] == ' '))
        --length;
    // "Access is denied." plus its line break shrinks from 19 to 17 characters: the break goes,
    // the full stop stays.
    return std::string(buffer, length);
}

TOSFamily OperatingSystemFamily() {
    return osWindows;
}

}  // namespace ko
