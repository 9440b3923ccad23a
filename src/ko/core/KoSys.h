// The facade through which the stack uses the platform's text, number and date routines, with
// fixed English conventions whatever the user's locale.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "ko/platform/DateTime.h"
#include "ko/platform/OSServices.h"
#include "ko/platform/SysUtils.h"

namespace ko {

/// printf-style formatting (%s, %d, %.2d, %.4d, %x ...) with English conventions.
template <class... Args>
std::string FormatText(const std::string& Pattern, const Args&... Arguments) {
    return Format(Pattern, Arguments...);
}

/// Trims characters of value 32 and below at both ends, then parses a signed 32-bit integer
/// (sign, decimal, or hexadecimal after "$", "x", "X", "0x", "0X"). Raises EConvertError
/// "'%s' is not a valid integer value" with the trimmed text.
std::int32_t ParseInt(const std::string& S);
/// As ParseInt, answering Default for a text that is not a valid integer.
std::int32_t ParseIntDef(const std::string& S, std::int32_t Default);
/// As ParseIntDef for 64-bit integers.
std::int64_t ParseInt64Def(const std::string& S, std::int64_t Default);

/// S with only the first occurrence of OldPattern replaced, case-sensitively.
std::string ReplaceFirst(const std::string& S, const std::string& OldPattern,
                         const std::string& NewPattern);

std::string IntToText(std::int64_t Value);
std::string IntToHexText(std::uint64_t Value, int Digits);

std::string TrimText(const std::string& S);
std::string TrimTextLeft(const std::string& S);
std::string TrimTextRight(const std::string& S);
std::string UpperText(const std::string& S);
std::string LowerText(const std::string& S);
/// Equality ignoring ASCII letter case.
bool SameTextNoCase(const std::string& A, const std::string& B);
/// 1-based position of the last of S's characters that is one of Delimiters, 0 if none.
std::size_t LastDelimiterOf(const std::string& Delimiters, const std::string& S);

TDateTime NowLocal();
TDateTime EncodeDateOf(int Year, int Month, int Day);
TDateTime EncodeTimeOf(int Hour, int Min, int Sec, int MSec);
void DecodeDateOf(TDateTime Value, int& Year, int& Month, int& Day);
int DayOfWeekOf(TDateTime Value);
std::string FormatDateTimeText(const std::string& Pattern, TDateTime Value);

bool FileExistsAt(const std::string& FileName);
std::string WithTrailingPathDelimiter(const std::string& Path);

/// The byte values that begin a two-byte character in the system's 8-bit code page.
const std::array<bool, 256>& MultiByteLeadBytes();
TOSFamily OSFamily();

/// Local time minus UTC as a day fraction (positive east of Greenwich). Raises
/// EKoFailedToRetreiveTimeZoneInfo when the operating system cannot report the zone.
TDateTime LocalUtcOffset();

}  // namespace ko
