// The date-time type: days since 1899-12-30 with the time of day as the fraction.
#pragma once

#include <cstdint>
#include <string>

namespace ko {

using TDateTime = double;

constexpr double HoursPerDay = 24;
constexpr double MinsPerDay = 24 * 60;
constexpr double SecsPerDay = 24 * 60 * 60;
constexpr double MSecsPerDay = SecsPerDay * 1000;

/// True for a leap year of the proleptic Gregorian calendar.
bool IsLeapYear(int Year);
/// Days in the month (1..12) of the year.
int DaysInMonth(int Year, int Month);

/// The date of year (1..9999), month and day; false for a date that does not exist.
bool TryEncodeDate(int Year, int Month, int Day, TDateTime& Result);
/// As TryEncodeDate; raises EConvertError "Invalid argument to date encode" for an impossible date.
TDateTime EncodeDate(int Year, int Month, int Day);
/// The time of day as a fraction; false unless hour < 24, min < 60, sec < 60 and msec < 1000.
bool TryEncodeTime(int Hour, int Min, int Sec, int MSec, TDateTime& Result);
/// As TryEncodeTime; raises EConvertError "Invalid argument to time encode".
TDateTime EncodeTime(int Hour, int Min, int Sec, int MSec);

/// Splits a value into its calendar date. The day is the one the value lies in (rounded to the
/// millisecond), so a value before 1899-12-30 decodes consistently with EncodeDate + EncodeTime.
void DecodeDate(TDateTime Value, int& Year, int& Month, int& Day);
void DecodeTime(TDateTime Value, int& Hour, int& Min, int& Sec, int& MSec);
/// 1 = Sunday ... 7 = Saturday.
int DayOfWeek(TDateTime Value);

/// Local time now, to the millisecond.
TDateTime Now();
/// UTC now, to the millisecond.
TDateTime NowUTC();
/// The date-time of a count of seconds since 1970-01-01 00:00 (UTC), and back.
TDateTime UnixToDateTime(std::int64_t Seconds);
std::int64_t DateTimeToUnix(TDateTime Value);

/// Formats by pattern with English names: yyyy, yy, mmmm, mmm, mm, m, dddd, ddd, dd, d,
/// hh, h, nn, n, ss, s, zzz, and text in double or single quotes as is; other characters as is.
std::string FormatDateTime(const std::string& Pattern, TDateTime Value);

}  // namespace ko
