// Internet date texts and the protocol text helpers of the HTTP client.
#include "ko/core/KoGlobalProtocols.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "ko/core/KoGlobal.h"
#include "ko/core/KoSys.h"
#include "ko/platform/Exception.h"

namespace ko {

namespace {

// The writer's spellings, and the upper-case ones the reader compares with.
const std::array<const char*, 7> kDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const std::array<const char*, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const std::array<std::string_view, 7> kUpperDayNames = {"SUN", "MON", "TUE", "WED",
                                                        "THU", "FRI", "SAT"};
const std::array<std::string_view, 12> kUpperMonthNames = {
    "JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

// 1-based index of upper-cased S among Names, 0 when it is none of them.
template <std::size_t N>
int NameNumberOf(const std::string& S, const std::array<std::string_view, N>& Names) {
    // Only three-letter abbreviations match, so a full name such as "Sunday" gives 0 and a caller
    // holding one must cut it first, as DropDayName does.
    if (S.size() != 3) return 0;
    const std::string upper = UpperText(S);
    for (std::size_t i = 0; i < N; ++i) {
        if (upper == Names[i]) return static_cast<int>(i) + 1;
    }
    return 0;
}

// Up to Count characters of S from the 1-based position From; empty past the end.
std::string Slice(const std::string& S, std::size_t From, std::size_t Count) {
    // From counts from 1, so 0 must not be passed. The size test comes first because substr throws
    // for a position beyond the end.
    return From > S.size() ? std::string() : S.substr(From - 1, Count);
}

// The parts of a date are 16-bit values: a number beyond that range makes the text unreadable.
int AsWord(std::int32_t Value) {
    if (Value < 0 || Value > 65535) throw EConvertError("Date part out of range");
    return Value;
}

// A leading day name ("Sun", "Sun,", "Sunday,") goes, whatever its length.
void DropDayName(std::string& Value) {
    if (DayNumberOf(Value.substr(0, 3)) == 0) return;
    // "Sun,06 Nov 1994" becomes "Sun, 06 Nov 1994", so that removing the first token takes the
    // name and leaves the day number.
    if (Value.size() > 4 && Value[3] == ',' && Value[4] != ' ') Value.insert(4, 1, ' ');
    TakeToken(Value);
    Value = TrimTextLeft(Value);
}

// "-" for the RFC 850 form '06-Nov-94 ...', a space for the others.
std::string DateDelimiterOf(const std::string& Value) {
    const std::size_t dash = Value.find('-');
    const std::size_t space = Value.find(' ');
    // A dash counts only ahead of the first space, so the zone sign in "06 Nov 1994 08:49:37
    // -0500" does not select the dashed form.
    const bool dashed =
        dash != std::string::npos && dash > 0 && space != std::string::npos && dash < space;
    return dashed ? "-" : " ";
}

int TakeDay(std::string& Value, const std::string& Delimiter) {
    // A day that is no number is read as 1 instead of failing the date.
    const int day = AsWord(ParseIntDef(TakeToken(Value, Delimiter), 1));
    Value = TrimTextLeft(Value);
    return day;
}

int TakeMonth(std::string& Value, const std::string& Delimiter) {
    // An unknown name gives month 0, which goes on to EncodeDateOf unchanged.
    const int month = MonthNumberOf(TakeToken(Value, Delimiter));
    Value = TrimTextLeft(Value);
    return month;
}

// The asctime form has the time before the year: when the next token is no year, the rest of
// the value is taken as the year and the token stays for the time.
int TakeYear(std::string& Value) {
    std::string token = TakeToken(Value);
    int year = AsWord(ParseIntDef(token, 1900));
    // 1900 doubles as the mark for "not a number". With "08:49:37 1994" the token is the time, so
    // the year comes from the remaining "1994" and Value becomes "08:49:37" for TakeTimeOfDay.
    if (year == 1900) {
        year = AsWord(ParseIntDef(Value, 1900));
        Value = std::move(token);
    }
    // Two-digit years pivot at 80: 79 becomes 2079, 80 becomes 1980 and 94 becomes 1994. Years
    // from 100 up stay as written.
    if (year < 80) return year + 2000;
    if (year < 100) return year + 1900;
    return year;
}

TDateTime TakeDate(std::string& Value) {
    DropDayName(Value);
    const std::string delimiter = DateDelimiterOf(Value);
    int day = 0;
    int month = 0;
    // The first token is only looked at here, since the chosen branch takes it again. "Nov 6 ..."
    // goes month first, "06 Nov ..." day first.
    if (MonthNumberOf(TakeToken(Value, delimiter, false)) > 0) {
        month = TakeMonth(Value, delimiter);
        day = TakeDay(Value, delimiter);
    } else {
        day = TakeDay(Value, delimiter);
        month = TakeMonth(Value, delimiter);
    }
    const int year = TakeYear(Value);
    return EncodeDateOf(year, month, day);
}

// Cuts the value before the first Designator ("AM" or "PM"); answers whether there was one.
bool CutAtDesignator(std::string& Value, const char* Designator) {
    const std::size_t at = Value.find(Designator);
    if (at == std::string::npos) return false;
    Value.resize(at);
    return true;
}

TDateTime TakeTimeOfDay(std::string& Value) {
    // The search is case-sensitive, and the cut also drops whatever follows the designator, zone
    // text included.
    const bool morning = CutAtDesignator(Value, "AM");
    const bool afternoon = CutAtDesignator(Value, "PM");
    // Without a colon there is no time: the result stays at midnight and Value is left as it is,
    // so a zone text in it survives.
    if (Value.find(':') == std::string::npos) return 0;
    std::string time = TakeToken(Value);
    Value = TrimTextLeft(Value);
    int hours = AsWord(ParseIntDef(TakeToken(time, ":"), 0));
    const int minutes = AsWord(ParseIntDef(TakeToken(time, ":"), 0));
    // Hours and minutes have been cut off by now, so the rest is the seconds. "08:49" leaves
    // nothing here and counts as 0 seconds.
    const int seconds = AsWord(ParseIntDef(time, 0));
    if (morning) {
        // On the 12-hour clock 12 AM is hour 0 and 12 PM stays 12, while 1 PM becomes 13.
        if (hours == 12) hours = 0;
    } else if (afternoon && hours < 12) {
        hours += 12;
    }
    return EncodeTimeOf(hours, minutes, seconds, 0);
}

bool IsOneOf(char C, const std::string& Set) {
    return Set.find(C) != std::string::npos;
}

}  // namespace

std::string HttpDateText(TDateTime UtcValue) {
    // Formatted first: it refuses a value that names no calendar day before the names are used.
    const std::string time = FormatDateTimeText("hh\":\"nn\":\"ss", UtcValue);
    int year = 0, month = 0, day = 0;
    DecodeDateOf(UtcValue, year, month, day);
    // The day and month numbers are 1-based and the tables 0-based, hence the - 1. "GMT" is a
    // literal and nothing is converted, so the caller must pass a UTC value.
    return FormatText("%s, %.2d %s %.4d %s %s", kDayNames[DayOfWeekOf(UtcValue) - 1], day,
                      kMonthNames[month - 1], year, time, "GMT");
}

TDateTime ParseInternetDate(std::string& Value) {
    Value = TrimText(Value);
    if (Value.empty()) return 0;
    TDateTime result = 0;
    try {
        result = TakeDate(Value);
        result += TakeTimeOfDay(Value);
    } catch (const Exception&) {
        // The date may already be in result when the time fails, so it is cleared: a text counts
        // as a whole or not at all. Value keeps whatever was not yet consumed.
        result = 0;
    }
    Value = TrimTextLeft(Value);
    return result;
}

TDateTime ParseZoneOffset(const std::string& Zone) {
    const std::string zone = TrimText(Zone).substr(0, 5);
    // Named zones such as "GMT" or "EST" have no sign and count as offset 0.
    if (zone.empty() || (zone[0] != '+' && zone[0] != '-')) return 0;
    TDateTime offset = 0;
    try {
        // For "+0530" the slices are "05" and "30", which gives 5.5 hours, or about 0.229 of a
        // day.
        offset = EncodeTimeOf(ParseInt(Slice(zone, 2, 2)), ParseInt(Slice(zone, 4, 2)), 0, 0);
    } catch (const Exception&) {
        return 0;
    }
    return zone[0] == '-' ? -offset : offset;
}

TDateTime InternetDateToLocal(std::string Value) {
    if (Value.empty()) return 0;
    const TDateTime written = ParseInternetDate(Value);
    // 0 means "no date" to every caller; shifting it by the local offset would turn a garbage
    // header into a real moment on 1899-12-30.
    if (written == 0) return 0;
    // A zone needs a sign and four digits, so a shorter remainder is not examined.
    const TDateTime zone = Value.size() > 4 ? ParseZoneOffset(Value) : 0;
    // Subtracting the zone gives UTC: 08:49 at "+0100" is 07:49 UTC, which a local offset of two
    // hours turns into 09:49.
    return written - zone + LocalUtcOffset();
}

int DayNumberOf(const std::string& S) {
    return NameNumberOf(S, kUpperDayNames);
}

int MonthNumberOf(const std::string& S) {
    return NameNumberOf(S, kUpperMonthNames);
}

std::string ResolveRelativePath(const std::string& BasePath, const std::string& Path,
                                char Delimiter) {
    // An absolute Path comes back untouched, with its ".." segments and repeated delimiters still
    // in it.
    if (!Path.empty() && Path.front() == Delimiter) return Path;
    // An empty Path counts as having a trailing delimiter, so "" against "/a/b" gives "/a/b/".
    const bool keepTrailing = Path.empty() || Path.back() == Delimiter;
    std::string work = BasePath;
    // The base is treated as a directory and its last segment is kept: "/a/b" with "c" gives
    // "/a/b/c".
    if (!work.empty() && work.back() != Delimiter) work += Delimiter;
    work += Path;

    std::string result;
    result.reserve(work.size());
    for (std::size_t i = 0; i < work.size(); ++i) {
        const char c = work[i];
        const bool atSegmentStart = !result.empty() && result.back() == Delimiter;
        if (c == Delimiter) {
            if (!atSegmentStart) result += c;
        } else if (c == '.' && atSegmentStart && work.compare(i, 2, "..") == 0) {
            // Removes the delimiter and then the segment before it. For "/a/b/../c" the result
            // shrinks from "/a/b/" to "/a/", the next delimiter is dropped as a repeat, and "/a/c"
            // comes out. Climbing above the root empties the result, and the following delimiter
            // starts it again.
            result.pop_back();
            while (!result.empty() && result.back() != Delimiter) result.pop_back();
            ++i;
        } else {
            result += c;
        }
    }
    // The root keeps its delimiter even when Path had no trailing one, as for "/a" with "..",
    // which would otherwise become empty.
    if (result.size() == 1 && result[0] == Delimiter) return result;
    if (!result.empty() && result.back() == Delimiter && !keepTrailing) result.pop_back();
    return result;
}

std::size_t FindLast(const std::string& Needle, const std::string& Haystack, std::int64_t Start) {
    const auto needleLength = static_cast<std::int64_t>(Needle.size());
    const auto haystackLength = static_cast<std::int64_t>(Haystack.size());
    if (Start == -1) Start = haystackLength;
    // Caps the start at the last position where Needle still fits: 4 for two characters in five. A
    // Needle longer than Haystack gives 0 or less, so the loop does not run.
    Start = std::min(Start, haystackLength - needleLength + 1);
    for (std::int64_t position = Start; position >= 1; --position) {
        if (TextEquals(Haystack.substr(position - 1, Needle.size()), Needle)) {
            return static_cast<std::size_t>(position);
        }
    }
    return 0;
}

std::string TailText(const std::string& Text, std::int64_t Count) {
    if (Count < 0 || Count > static_cast<std::int64_t>(Text.size())) return Text;
    return Text.substr(Text.size() - static_cast<std::size_t>(Count));
}

bool IsDottedIPv4(const std::string& S) {
    std::string rest = TrimText(S);
    for (int part = 0; part < 4; ++part) {
        // A missing or non-numeric part becomes -1 and fails the range test, so "1.2.3" is
        // refused. Text after a fourth dot is not looked at.
        const std::int32_t value = ParseIntDef(TakeToken(rest, "."), -1);
        if (value < 0 || value > 255) return false;
    }
    return true;
}

bool LooksLikeHostName(const std::string& S) {
    if (!S.empty() && S[0] == '.') return false;
    // An empty text passes both tests and answers true, so a caller that needs a name must check
    // for that itself.
    return !IsDottedIPv4(S);
}

std::string DomainPart(const std::string& Host) {
    const std::size_t dot = Host.find('.');
    return dot == std::string::npos ? Host : Host.substr(dot);
}

bool IsLeadByte(char C) {
    // The cast matters where char is signed: a byte from 0x80 up would otherwise be a negative
    // index.
    return MultiByteLeadBytes()[static_cast<unsigned char>(C)];
}

// Positions are 1-based as in the folding rules; Line[p - 1] is the character at p.
std::string WrapLines(const std::string& Line, const std::string& BreakText,
                      const std::string& BreakChars, int MaxColumn) {
    const auto length = static_cast<std::int64_t>(Line.size());
    const auto at = [&Line](std::int64_t p) { return Line[static_cast<std::size_t>(p - 1)]; };
    const auto skippable = [&BreakChars](char c) {
        return IsOneOf(c, BreakChars) || c == '\r' || c == '\n';
    };
    // p is the next character to read, lineStart the first one not yet written to result, and
    // lastBreak the last character that may end a line.
    std::int64_t p = 1, column = 1, lineStart = 1, lastBreak = 0;
    bool quoteOpen = false, existingBreak = false;
    std::string result;
    while (p <= length) {
        const char c = at(p);
        // Both bytes of a two-byte character are stepped over together, so the second is never
        // mistaken for a quote or a break character.
        if (IsLeadByte(c)) {
            ++p;
            ++column;
        } else if (!BreakText.empty() && c == BreakText[0]) {
            if (!quoteOpen) {
                existingBreak = TextEquals(Line.substr(p - 1, BreakText.size()), BreakText);
                if (existingBreak) {
                    // Moves to the last character of the break already present; the common step
                    // below then passes it.
                    p += static_cast<std::int64_t>(BreakText.size()) - 1;
                    lastBreak = p;
                }
            }
        } else if (IsOneOf(c, BreakChars)) {
            if (!quoteOpen) lastBreak = p;
        } else if (c == '"') {
            quoteOpen = !quoteOpen;
        }
        ++p;
        ++column;
        // An overlong line waits until a break character beyond its first position is known, so a
        // long word without one stays whole.
        if (quoteOpen || !(existingBreak || (column > MaxColumn && lastBreak > lineStart))) {
            continue;
        }
        column = p - lastBreak;
        // The break character stays at the end of the old line. "aaa bbb" with a space as break
        // character and MaxColumn 5 is cut when column reaches 6: "aaa ", BreakText, then "bbb".
        result.append(Line, lineStart - 1, lastBreak - lineStart + 1);
        if (c != '"') {
            while (p <= length && skippable(at(p))) ++p;
            if (!existingBreak && p < length) result += BreakText;
        }
        // Characters skipped above are still written, because the next line starts right after the
        // break and not at p. Setting lastBreak equal to lineStart prevents a second cut at the
        // same place.
        lineStart = lastBreak = lastBreak + 1;
        existingBreak = false;
    }
    if (lineStart <= length) result.append(Line, lineStart - 1);
    return result;
}

}  // namespace ko
