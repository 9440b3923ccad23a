/*
 * Converts between day-count values, calendar fields, Unix seconds and text. Decoding first rounds
 * a value to whole milliseconds, then splits that number by floor division, so date, time and
 * weekday agree with each other. FormatDateTime runs the three decoders once and then walks the
 * pattern. Now and NowUTC read the same clock and build their result from milliseconds since 1970.
 */
#include "ko/platform/DateTime.h"

#include "ko/platform/OSServices.h"

#include <time.h>

#include <cmath>
#include <string_view>

#include "ko/platform/Exception.h"

namespace ko {

namespace {

constexpr std::int64_t MSecsPerDayInt = 86'400'000;
// Day number of 1970-01-01 in the date-time scale.
constexpr std::int64_t UnixDateDelta = 25569;
// Beyond this many days from the origin a value names no date of years 1..9999 anyway; the
// limit keeps the millisecond arithmetic inside 64 bits.
constexpr double MaxDays = 1e9;

const char* const ShortMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const LongMonthNames[] = {"January",   "February", "March",    "April",
                                      "May",       "June",     "July",     "August",
                                      "September", "October",  "November", "December"};
// Sunday comes first to match DayOfWeek, whose result less one is the index.
const char* const ShortDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const LongDayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                    "Thursday", "Friday", "Saturday"};

// Rounds towards minus infinity, where plain division truncates towards zero: -1 by 86,400,000
// gives -1, not 0. Moments before the origin thus fall in the day that contains them.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Days from 1970-01-01 to a proleptic Gregorian date, and back (H. Hinnant's civil algorithms).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day comes last.
    y -= m <= 2;
    std::int64_t era = FloorDiv(y, 400);
    unsigned yoe = static_cast<unsigned>(y - era * 400);
    // With March as month 0, (153 * month + 2) / 5 gives the days before it: 0, 31, 61 and so on.
    unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // A 400-year era has 146097 days, and 719468 moves the origin from 0000-03-01 to 1970-01-01.
    // For 1970-01-01 the era is 4 and doe is 135080, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int& Year, int& Month, int& Day) {
    z += 719468;
    std::int64_t era = FloorDiv(z, 146097);
    unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days so that dividing by 365 gives the year of the era. The last day,
    // 146096, becomes 146096 - 100 + 4 - 1 = 145999, which gives year 399 rather than 400.
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    Day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    Month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    Year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (Month <= 2));
}

// The value as whole milliseconds, rounded, so the date and the time decode from one number.
bool ToMilliseconds(TDateTime Value, std::int64_t& Milliseconds) {
    // Also turns away NaN and the infinities, which have no millisecond count.
    if (!std::isfinite(Value) || std::fabs(Value) > MaxDays) return false;
    Milliseconds = std::llround(Value * MSecsPerDay);
    return true;
}

TDateTime FromEpochMilliseconds(std::int64_t Milliseconds) {
    return static_cast<double>(Milliseconds) / MSecsPerDay + static_cast<double>(UnixDateDelta);
}

timespec RealTime() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

}  // namespace

bool IsLeapYear(int Year) {
    return Year % 4 == 0 && (Year % 100 != 0 || Year % 400 == 0);
}

int DaysInMonth(int Year, int Month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Zero days makes TryEncodeDate refuse a bad month, since no day from 1 up can fit.
    if (Month < 1 || Month > 12) return 0;
    return Month == 2 && IsLeapYear(Year) ? 29 : days[Month - 1];
}

bool TryEncodeDate(int Year, int Month, int Day, TDateTime& Result) {
    if (Year < 1 || Year > 9999 || Day < 1 || Day > DaysInMonth(Year, Month)) return false;
    std::int64_t days =
        DaysFromCivil(Year, static_cast<unsigned>(Month), static_cast<unsigned>(Day));
    Result = static_cast<double>(days + UnixDateDelta);
    return true;
}

TDateTime EncodeDate(int Year, int Month, int Day) {
    TDateTime result;
    if (!TryEncodeDate(Year, Month, Day, result))
        throw EConvertError("Invalid argument to date encode");
    return result;
}

bool TryEncodeTime(int Hour, int Min, int Sec, int MSec, TDateTime& Result) {
    if (Hour < 0 || Hour >= 24 || Min < 0 || Min >= 60 || Sec < 0 || Sec >= 60 || MSec < 0 ||
        MSec >= 1000)
        return false;
    // At most 86,399,999, so the int arithmetic cannot overflow. 12:00 gives 43,200,000 ms, which
    // is 0.5.
    std::int64_t ms = ((Hour * 60 + Min) * 60 + Sec) * 1000 + MSec;
    Result = static_cast<double>(ms) / MSecsPerDay;
    return true;
}

TDateTime EncodeTime(int Hour, int Min, int Sec, int MSec) {
    TDateTime result;
    if (!TryEncodeTime(Hour, Min, Sec, MSec, result))
        throw EConvertError("Invalid argument to time encode");
    return result;
}

void DecodeDate(TDateTime Value, int& Year, int& Month, int& Day) {
    std::int64_t ms;
    if (!ToMilliseconds(Value, ms)) {
        // Month 0 is the mark of an undecodable value that FormatDateTime tests for.
        Year = Month = Day = 0;
        return;
    }
    // For -0.25 the count is -21,600,000 ms, so the day is -1, 1899-12-29, and DecodeTime finds
    // 18:00 in it.
    CivilFromDays(FloorDiv(ms, MSecsPerDayInt) - UnixDateDelta, Year, Month, Day);
}

void DecodeTime(TDateTime Value, int& Hour, int& Min, int& Sec, int& MSec) {
    std::int64_t ms;
    if (!ToMilliseconds(Value, ms)) {
        Hour = Min = Sec = MSec = 0;
        return;
    }
    // The remainder is never negative. A value that rounds up to midnight reads 00:00 here and the
    // next day in DecodeDate.
    int ofDay = static_cast<int>(ms - FloorDiv(ms, MSecsPerDayInt) * MSecsPerDayInt);
    MSec = ofDay % 1000;
    Sec = ofDay / 1000 % 60;
    Min = ofDay / 60000 % 60;
    Hour = ofDay / 3600000;
}

int DayOfWeek(TDateTime Value) {
    std::int64_t ms;
    if (!ToMilliseconds(Value, ms)) return 0;
    // Day 0, 1899-12-30, was a Saturday.
    std::int64_t day = FloorDiv(ms, MSecsPerDayInt);
    // Day 0 gives 6 + 1 = 7, Saturday; day 1 wraps to 1, Sunday; day -1 gives 6, Friday.
    return static_cast<int>(day + 6 - FloorDiv(day + 6, 7) * 7) + 1;
}

TDateTime Now() {
    RefreshTimeZoneSetting();
    timespec now = RealTime();
    tm local{};
    // When the local conversion fails, the result is UTC instead of an error.
    if (!LocalCalendarTime(now.tv_sec, local)) return NowUTC();
    std::int64_t days =
        DaysFromCivil(local.tm_year + 1900LL, static_cast<unsigned>(local.tm_mon + 1),
                      static_cast<unsigned>(local.tm_mday));
    // Arithmetic rather than EncodeTime, which would refuse a leap second.
    std::int64_t ms = ((local.tm_hour * 60LL + local.tm_min) * 60 + local.tm_sec) * 1000 +
                      now.tv_nsec / 1'000'000;
    // A second of 60 simply carries over: 23:59:60 becomes 00:00:00 of the next day.
    return FromEpochMilliseconds(days * MSecsPerDayInt + ms);
}

TDateTime NowUTC() {
    timespec now = RealTime();
    return FromEpochMilliseconds(static_cast<std::int64_t>(now.tv_sec) * 1000 +
                                 now.tv_nsec / 1'000'000);
}

TDateTime UnixToDateTime(std::int64_t Seconds) {
    return static_cast<double>(Seconds) / SecsPerDay + static_cast<double>(UnixDateDelta);
}

std::int64_t DateTimeToUnix(TDateTime Value) {
    // Rounds because most seconds have no exact binary fraction of a day; truncating could lose
    // one.
    return std::llround((Value - static_cast<double>(UnixDateDelta)) * SecsPerDay);
}

namespace {

struct TDateTimeParts {
    int year, month, day, hour, minute, second, msec, weekDay;
};

// Pads with zeros on the left but never cuts: 7 in two digits is "07", 2024 stays "2024".
std::string Padded(int Value, int Digits) {
    std::string digits = std::to_string(Value);
    if (static_cast<int>(digits.size()) < Digits)
        digits.insert(0, static_cast<std::size_t>(Digits) - digits.size(), '0');
    return digits;
}

// Month and weekDay must be at least 1, as they index the name tables less one; FormatDateTime
// checks this first.
void AppendField(std::string& Out, char Letter, int Count, const TDateTimeParts& P) {
    switch (Letter) {
        case 'y':
            // For 2005, one or two letters give "05", three or more give "2005".
            Out += Count <= 2 ? Padded(P.year % 100, 2) : Padded(P.year, 4);
            break;
        // Always the month, even after hours: minutes need the letter n, so "hh:mm" prints the
        // month.
        case 'm':
            if (Count >= 4)
                Out += LongMonthNames[P.month - 1];
            else if (Count == 3)
                Out += ShortMonthNames[P.month - 1];
            else
                Out += Padded(P.month, Count);
            break;
        case 'd':
            if (Count >= 4)
                Out += LongDayNames[P.weekDay - 1];
            else if (Count == 3)
                Out += ShortDayNames[P.weekDay - 1];
            else
                Out += Padded(P.day, Count);
            break;
        case 'h':
            Out += Padded(P.hour, Count >= 2 ? 2 : 1);
            break;
        case 'n':
            Out += Padded(P.minute, Count >= 2 ? 2 : 1);
            break;
        case 's':
            Out += Padded(P.second, Count >= 2 ? 2 : 1);
            break;
        case 'z':
            // Two letters do not pad: 5 ms is "5" for z and zz, and "005" from zzz on.
            Out += Padded(P.msec, Count >= 3 ? 3 : 1);
            break;
    }
}

}  // namespace

std::string FormatDateTime(const std::string& Pattern, TDateTime Value) {
    TDateTimeParts p{};
    DecodeDate(Value, p.year, p.month, p.day);
    DecodeTime(Value, p.hour, p.minute, p.second, p.msec);
    p.weekDay = DayOfWeek(Value);
    // Stops a value that could not be decoded before its zeros reach the name tables.
    if (p.month < 1 || p.weekDay < 1) throw EConvertError("Invalid argument to date encode");
    std::string out;
    for (std::size_t i = 0; i < Pattern.size();) {
        char c = Pattern[i];
        if (c == '"' || c == '\'') {
            std::size_t close = Pattern.find(c, i + 1);
            // An unclosed quote takes the rest of the pattern as text. The other kind of quote may
            // stand inside a quoted part.
            if (close == std::string::npos) close = Pattern.size();
            out.append(Pattern, i + 1, close - i - 1);
            i = close + 1;
            continue;
        }
        // Capitals work like small letters, so "YYYY" equals "yyyy".
        char letter = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (std::string_view("ymdhnsz").find(letter) == std::string_view::npos) {
            out += c;
            ++i;
            continue;
        }
        // Setting bit 0x20 folds case here too, so a run of mixed case such as "Mmm" is one field.
        std::size_t run = i;
        while (run < Pattern.size() && (Pattern[run] | 0x20) == letter) ++run;
        AppendField(out, letter, static_cast<int>(run - i), p);
        i = run;
    }
    return out;
}

}  // namespace ko
