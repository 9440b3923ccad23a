// The facade over the platform's text, number and date routines.
#include "ko/core/KoSys.h"

#include <cstdlib>

#include "ko/core/KoException.h"
#include "ko/core/KoResourceStrings.h"

namespace ko {

std::int32_t ParseInt(const std::string& S) {
    // Surrounding blanks are stripped first, so " 42 " parses as 42, while text that still does
    // not parse raises instead of yielding a number.
    return StrToInt(Trim(S));
}

std::int32_t ParseIntDef(const std::string& S, std::int32_t Default) {
    std::int32_t value = 0;
    // The parsed value is used only when the attempt succeeds; otherwise Default is answered and
    // nothing is raised for bad text.
    return TryStrToInt(Trim(S), value) ? value : Default;
}

std::int64_t ParseInt64Def(const std::string& S, std::int64_t Default) {
    std::int64_t value = 0;
    return TryStrToInt64(Trim(S), value) ? value : Default;
}

std::string ReplaceFirst(const std::string& S, const std::string& OldPattern,
                         const std::string& NewPattern) {
    // An empty pattern occurs everywhere; replacing "the first" of those would only prepend.
    if (OldPattern.empty()) return S;
    const std::size_t at = S.find(OldPattern);
    if (at == std::string::npos) return S;
    std::string result = S;
    // Only the match at this position is replaced, and the inserted text is not searched again:
    // "a-b-c" with "-" replaced by "+" gives "a+b-c".
    result.replace(at, OldPattern.size(), NewPattern);
    return result;
}

std::string IntToText(std::int64_t Value) {
    return IntToStr(Value);
}
std::string IntToHexText(std::uint64_t Value, int Digits) {
    return IntToHex(Value, Digits);
}

std::string TrimText(const std::string& S) {
    return Trim(S);
}
std::string TrimTextLeft(const std::string& S) {
    return TrimLeft(S);
}
std::string TrimTextRight(const std::string& S) {
    return TrimRight(S);
}
std::string UpperText(const std::string& S) {
    return UpperCase(S);
}
std::string LowerText(const std::string& S) {
    return LowerCase(S);
}
bool SameTextNoCase(const std::string& A, const std::string& B) {
    return SameText(A, B);
}
// Positions count from 1, so test for 0 before subtracting one to get an index: the unsigned
// result would wrap.
std::size_t LastDelimiterOf(const std::string& Delimiters, const std::string& S) {
    return LastDelimiter(Delimiters, S);
}

TDateTime NowLocal() {
    return Now();
}
TDateTime EncodeDateOf(int Year, int Month, int Day) {
    return EncodeDate(Year, Month, Day);
}
TDateTime EncodeTimeOf(int Hour, int Min, int Sec, int MSec) {
    return EncodeTime(Hour, Min, Sec, MSec);
}
void DecodeDateOf(TDateTime Value, int& Year, int& Month, int& Day) {
    DecodeDate(Value, Year, Month, Day);
}
int DayOfWeekOf(TDateTime Value) {
    return DayOfWeek(Value);
}
std::string FormatDateTimeText(const std::string& Pattern, TDateTime Value) {
    return FormatDateTime(Pattern, Value);
}

bool FileExistsAt(const std::string& FileName) {
    return FileExists(FileName);
}
std::string WithTrailingPathDelimiter(const std::string& Path) {
    return IncludeTrailingPathDelimiter(Path);
}

const std::array<bool, 256>& MultiByteLeadBytes() {
    return SystemLeadBytes();
}
TOSFamily OSFamily() {
    return OperatingSystemFamily();
}

namespace {

/// The bias in minutes (UTC = local + bias) in force now.
int CurrentBiasMinutes() {
    TTimeZoneInformation info;
    // The answer tells which seasonal bias applies on top of the base one. With Bias -60 and
    // DaylightBias -60, daylight time gives -120.
    switch (QueryTimeZoneInformation(info)) {
        case tzsUnknown:
            return info.Bias;
        case tzsStandard:
            return info.Bias + info.StandardBias;
        case tzsDaylight:
            return info.Bias + info.DaylightBias;
        default:
            // Raising keeps a failed query from passing as a bias of 0, which would read as UTC.
            EKoFailedToRetreiveTimeZoneInfo::RaiseNew(RSFailedToRetrieveTimeZoneInfo);
    }
}

}  // namespace

TDateTime LocalUtcOffset() {
    const int bias = CurrentBiasMinutes();
    // The sign is taken off before splitting, because -210 would give -3 hours and -30 minutes;
    // 210 gives 3 and 30.
    const int minutes = std::abs(bias);
    const TDateTime offset = EncodeTime(minutes / 60, minutes % 60, 0, 0);
    // The bias is UTC minus local and the result is local minus UTC, so the sign flips: a bias of
    // 210 becomes minus 3:30, and -120 becomes plus 2:00.
    return bias > 0 ? -offset : offset;
}

}  // namespace ko
