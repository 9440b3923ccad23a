#include "ko/core/KoGlobalProtocols.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>
#include "support/TimeZoneFixture.h"

#include <optional>
#include <string>

#include "ko/core/KoSys.h"
#include "ko/platform/Exception.h"
#include "ko/platform/SysUtils.h"

namespace ko {
namespace {

// A date counts whole days and a time is a fraction of a day, so adding the two gives one moment;
// noon adds 0.5.
TDateTime Moment(int Year, int Month, int Day, int Hour = 0, int Min = 0, int Sec = 0) {
    return EncodeDateOf(Year, Month, Day) + EncodeTimeOf(Hour, Min, Sec, 0);
}

const TDateTime kNov6 = Moment(1994, 11, 6, 8, 49, 37);

TEST(HttpDateText, WritesRfc1123FormInEnglish) {
    struct Case {
        TDateTime value;
        const char* text;
    } cases[] = {
        {kNov6, "Sun, 06 Nov 1994 08:49:37 GMT"},
        {Moment(5, 1, 2), "Sun, 02 Jan 0005 00:00:00 GMT"},
        {Moment(1, 1, 1), "Mon, 01 Jan 0001 00:00:00 GMT"},
        {Moment(9999, 12, 31, 23, 59, 59), "Fri, 31 Dec 9999 23:59:59 GMT"},
        {Moment(2000, 2, 29, 12, 0, 5), "Tue, 29 Feb 2000 12:00:05 GMT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(HttpDateText(c.value), c.text);
    }
}

// Years below 100 read back as two-digit years, so the round trip starts at year 100.
TEST(HttpDateText, ReadsBackAsTheSameMoment) {
    // The parser overwrites text with the zone it found. The trace therefore has to be set up
    // before the parse, while text still holds the full date.
    for (TDateTime value : {kNov6, Moment(100, 3, 1), Moment(1899, 12, 29, 23, 59, 59),
                            Moment(2038, 1, 19, 3, 14, 8), Moment(9999, 12, 31, 23, 59, 59)}) {
        std::string text = HttpDateText(value);
        SCOPED_TRACE(text);
        EXPECT_DOUBLE_EQ(ParseInternetDate(text), value);
        EXPECT_EQ(text, "GMT");
    }
}

// Every month in all three forms the reader takes, and the name the writer gives it: a month
// table with two names swapped reads and writes a wrong date.
TEST(HttpDateText, WritesAndReadsEveryMonthsName) {
    // Spelled out here instead of taken from the library, so a wrong name in the library's table
    // cannot also change the expected text.
    const char* const names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int month = 1; month <= 12; ++month) {
        const std::string name = names[month - 1];
        SCOPED_TRACE(name);
        const TDateTime moment = Moment(2026, month, 15, 10, 20, 30);
        const std::string written = HttpDateText(moment);
        // Skips the three letters of the weekday and the comma, which differ from month to month,
        // and compares the rest from the space onwards.
        EXPECT_EQ(written.substr(4), " 15 " + name + " 2026 10:20:30 GMT");
        // Most of these months do not have a Monday on the 15th, so the loop also shows that the
        // weekday is not checked against the date. The two-digit year 26 must come back as 2026.
        for (const std::string& text : {written, "Monday, 15-" + name + "-26 10:20:30 GMT",
                                        "Mon " + name + " 15 10:20:30 2026",
                                        "15 " + UpperCase(name) + " 2026 10:20:30 GMT"}) {
            SCOPED_TRACE(text);
            // The loop variable is const, while the parser needs a string it can change.
            std::string value = text;
            EXPECT_DOUBLE_EQ(ParseInternetDate(value), moment);
        }
        EXPECT_EQ(MonthNumberOf(name), month);
    }
}

TEST(HttpDateText, RefusesAValueOutsideTheCalendar) {
    EXPECT_THROW(HttpDateText(1e300), EConvertError);
}

TEST(DayAndMonthNumbers, MatchThreeLetterNamesInAnyCase) {
    EXPECT_EQ(DayNumberOf("Sun"), 1);
    EXPECT_EQ(DayNumberOf("sat"), 7);
    EXPECT_EQ(DayNumberOf("WED"), 4);
    EXPECT_EQ(MonthNumberOf("jan"), 1);
    EXPECT_EQ(MonthNumberOf("DEC"), 12);
    // The match is exact in length and nothing is trimmed: "Sun " with its trailing space and
    // "Dec." with its dot both give 0, the answer for no match.
    for (const char* other : {"", "Sunday", "Su", "Sun ", "Dec."}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(DayNumberOf(other), 0);
        EXPECT_EQ(MonthNumberOf(other), 0);
    }
    EXPECT_EQ(MonthNumberOf("November"), 0);
}

// One row for the parser: the text going in, the moment coming out and the zone left in the
// argument.
struct DateCase {
    const char* text;
    std::optional<TDateTime> moment;  // none: the text does not parse
    const char* zone;                 // what the value holds afterwards
};

TEST(ParseInternetDate, ReadsTheThreeFormsAndLooseVariants) {
    // The offset is handed back and not applied: the row with +0100 gives the same moment as the
    // one with GMT. Two-digit years turn at 80, so 79 becomes 2079 and 80 becomes 1980. With AM or
    // PM, hour 12 is special: 12:15 AM is 00:15, 12:15 PM stays 12:15, and 1:15 PM becomes 13:15;
    // the marker is consumed and leaves no zone. A missing time means midnight, and missing
    // seconds count as 0.
    const DateCase cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", kNov6, "GMT"},
        {"Sunday, 06-Nov-94 08:49:37 GMT", kNov6, "GMT"},
        {"Sun Nov  6 08:49:37 1994", kNov6, ""},
        {"Sun,06 Nov 1994 08:49:37 GMT", kNov6, "GMT"},
        {"sun, 06 nov 1994 08:49:37 +0100", kNov6, "+0100"},
        {"  06 Nov 1994 08:49:37   EST  ", kNov6, "EST"},
        {"Sunday, 06-Nov-1994 08:49:37 GMT", kNov6, "GMT"},
        {"Nov 06 1994 08:49:37 GMT", kNov6, "GMT"},
        {"06 Nov 1994", Moment(1994, 11, 6), ""},
        {"1 Jan 07 00:00:00", Moment(2007, 1, 1), ""},
        {"1 Jan 79 00:00:00", Moment(2079, 1, 1), ""},
        {"1 Jan 80 00:00:00", Moment(1980, 1, 1), ""},
        {"1 Jan 99 00:00:00", Moment(1999, 1, 1), ""},
        {"06 Nov 1994 12:15:00 AM", Moment(1994, 11, 6, 0, 15), ""},
        {"06 Nov 1994 1:15:00 PM", Moment(1994, 11, 6, 13, 15), ""},
        {"06 Nov 1994 12:15:00 PM", Moment(1994, 11, 6, 12, 15), ""},
        {"06 Nov 1994 08:49", Moment(1994, 11, 6, 8, 49), ""},
        {"29 Feb 2000 00:00:01 GMT", Moment(2000, 2, 29, 0, 0, 1), "GMT"},
        {"06 November 1994 08:49:37 GMT", std::nullopt, ""},
        {"06 Nov 1994 25:00:00 GMT", std::nullopt, ""},
        {"06 Nov 1994 08:60:00 GMT", std::nullopt, ""},
        {"29 Feb 1995 00:00:00 GMT", std::nullopt, ""},
        {"06 Nov -5 08:49:37 GMT", std::nullopt, ""},   // a year is a 16-bit number
        {"06 Nov 1994 08:49:70000", std::nullopt, ""},  // so are the parts of the time
        {"", std::nullopt, ""},
        {"   ", std::nullopt, ""},
        {"not a date at all", std::nullopt, ""},
        {"-Nov-1994 10:00:00", std::nullopt, ""},  // a leading "-" is no date delimiter
    };
    for (const DateCase& c : cases) {
        SCOPED_TRACE(c.text);
        std::string value = c.text;
        const TDateTime parsed = ParseInternetDate(value);
        // A text that does not parse must return 0, which is what value_or supplies for rows
        // without a moment.
        EXPECT_DOUBLE_EQ(parsed, c.moment.value_or(0));
        // After a failed parse the content of the argument is left unchecked, so the zone column
        // of those rows has no effect.
        if (c.moment) {
            EXPECT_EQ(value, c.zone);
        }
    }
}

// An offset needs a sign and four digits, hours below 24 and minutes below 60: "+0130" is one and
// a half hours, while "+2400" and "-0060" give 0. Leading spaces and a trailing comment such as
// "(CET)" are ignored. Zone names also give 0, so the result does not tell "EST" or a malformed
// zone from "+0000".
TEST(ParseZoneOffset, ReadsSignedHoursAndMinutesOnly) {
    struct Case {
        const char* zone;
        TDateTime offset;
    } cases[] = {
        {"+0130", EncodeTimeOf(1, 30, 0, 0)},
        {"-0800", -EncodeTimeOf(8, 0, 0, 0)},
        {"  +0100 (CET)", EncodeTimeOf(1, 0, 0, 0)},
        {"+0000", 0},
        {"GMT", 0},
        {"EST", 0},
        {"+01", 0},
        {"+2400", 0},
        {"-0060", 0},
        {"+ab00", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        EXPECT_DOUBLE_EQ(ParseZoneOffset(c.zone), c.offset);
    }
}

// Runs each test in a fixed time zone, restoring the machine's afterwards.
// Two hours east of Greenwich.
class InternetDateToLocalInZone : public TimeZoneFixture {
protected:
    void SetUp() override {
        TimeZoneFixture::SetUp();
        // In this notation the sign is the reverse of the usual one: it says what to add to local
        // time to reach UTC, so -2 lies east and local time is UTC plus two hours.
        UseZone("UTC-2");
    }
};

// The written offset is subtracted to reach UTC, then two hours are added: 08:49:37 -0500 is
// 13:49:37 UTC and 15:49:37 local. The row at 23:30 -0100 becomes 00:30 UTC on the next day, so
// the date must move too. "EST", "+01" and "+010" yield no offset and are treated as UTC.
TEST_F(InternetDateToLocalInZone, AppliesTheWrittenZoneThenTheLocalOne) {
    struct Case {
        const char* text;
        TDateTime local;
    } cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 +0100", Moment(1994, 11, 6, 9, 49, 37)},
        {"Sun, 06 Nov 1994 08:49:37 GMT", Moment(1994, 11, 6, 10, 49, 37)},
        {"Sun, 06 Nov 1994 08:49:37 -0500", Moment(1994, 11, 6, 15, 49, 37)},
        {"Sun, 06 Nov 1994 23:30:00 -0100", Moment(1994, 11, 7, 2, 30, 0)},
        {"Sunday, 06-Nov-94 08:49:37 EST", Moment(1994, 11, 6, 10, 49, 37)},
        {"Sun, 06 Nov 1994 08:49:37 +01", Moment(1994, 11, 6, 10, 49, 37)},
        {"Sun, 06 Nov 1994 08:49:37 +010", Moment(1994, 11, 6, 10, 49, 37)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Adding and subtracting offsets can leave rounding errors; 1e-9 of a day is under a tenth
        // of a millisecond.
        EXPECT_NEAR(InternetDateToLocal(c.text), c.local, 1e-9);
    }
}

// The result must be exactly 0. Applying the zone shift to a failed parse would give two hours
// instead, which a caller could take for a date.
TEST_F(InternetDateToLocalInZone, EmptyAndUnreadableTextsAreNoDate) {
    EXPECT_EQ(InternetDateToLocal(""), 0);
    EXPECT_EQ(InternetDateToLocal("yesterday"), 0);
    EXPECT_EQ(InternetDateToLocal("06 November 1994 08:49:37 +0100"), 0);
}

// The last part of the base counts as a directory even without a closing slash, so "/a" and "b"
// give "/a/b". Each leading ".." removes one part of the base, and going above the top leaves an
// empty text. A path that starts with the delimiter replaces the base. Doubled slashes in the base
// collapse, while "./" is kept as written.
TEST(ResolveRelativePath, JoinsBaseAndPath) {
    struct Case {
        const char* base;
        const char* path;
        const char* resolved;
    } cases[] = {
        {"/dir/sub", "../x.html", "/dir/x.html"},
        {"/dir/sub/", "x", "/dir/sub/x"},
        {"/dir", "/abs", "/abs"},
        {"/a", "b/", "/a/b/"},
        {"/a", "b", "/a/b"},
        {"/dir/sub/", "", "/dir/sub/"},
        {"", "x", "x"},
        {"", "", ""},
        {"/", "", "/"},
        {"/a//b", "c", "/a/b/c"},
        {"/a/b/c", "../../d", "/a/d"},
        {"/a/b", "./c", "/a/b/./c"},
        {"/a/b", "..x", "/a/x"},
        {"/a", "../../..", ""},
        {"a/b", "../c", "a/c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " + " + c.path);
        EXPECT_EQ(ResolveRelativePath(c.base, c.path), c.resolved);
    }
    // The delimiter is a parameter; with a backslash the same rules work on drive paths.
    EXPECT_EQ(ResolveRelativePath("C:\\dir\\sub", "..\\x", '\\'), "C:\\dir\\x");
}

// Positions count from 1 and 0 means not found. The optional third argument is where the backward
// search starts: from 4 in "/a/b/c" the slash at 5 is passed over and 3 is found. A start beyond
// the end, such as 100, searches the whole text.
TEST(FindLast, SearchesBackwardsIgnoringCase) {
    EXPECT_EQ(FindLast("/", "/a/b/c"), 5u);
    EXPECT_EQ(FindLast("/", "/a/b/c", 4), 3u);
    EXPECT_EQ(FindLast("/", "/a/b/c", 1), 1u);
    EXPECT_EQ(FindLast("/", "/a/b/c", 0), 0u);
    EXPECT_EQ(FindLast("B", "abcb"), 4u);
    EXPECT_EQ(FindLast("ab", "abab", 4), 3u);
    EXPECT_EQ(FindLast("ab", "abab", 100), 3u);
    EXPECT_EQ(FindLast("abc", "ab"), 0u);
    EXPECT_EQ(FindLast("x", ""), 0u);
    EXPECT_EQ(FindLast("x", "abc"), 0u);
}

// A count that is negative or longer than the text returns the whole text, while 0 returns
// nothing.
TEST(TailText, KeepsTheLastCharacters) {
    EXPECT_EQ(TailText("abcdef", 2), "ef");
    EXPECT_EQ(TailText("abcdef", 0), "");
    EXPECT_EQ(TailText("abcdef", 6), "abcdef");
    EXPECT_EQ(TailText("abcdef", 7), "abcdef");
    EXPECT_EQ(TailText("abcdef", -1), "abcdef");
}

TEST(HostTexts, TellDottedAddressesFromHostNames) {
    struct Case {
        const char* text;
        bool dotted;
        bool hostName;
    } cases[] = {
        {"1.2.3.4", true, false},  {" 10.0.0.255 ", true, false},    {"1.2.3.4.5", true, false},
        {"1.2.3", false, true},    {"1.2.3.256", false, true},       {"1.2..4", false, true},
        {"-1.2.3.4", false, true}, {"www.example.com", false, true}, {".example.com", false, false},
        {"", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(IsDottedIPv4(c.text), c.dotted);
        EXPECT_EQ(LooksLikeHostName(c.text), c.hostName);
    }
}

// The dot belongs to the result. Without a dot the whole text comes back, not an empty one.
TEST(DomainPart, StartsAtTheFirstDot) {
    EXPECT_EQ(DomainPart("a.b.c"), ".b.c");
    EXPECT_EQ(DomainPart("www.example.com"), ".example.com");
    EXPECT_EQ(DomainPart("localhost"), "localhost");
    EXPECT_EQ(DomainPart(".x"), ".x");
    EXPECT_EQ(DomainPart(""), "");
}

TEST(IsLeadByte, IsFalseWithoutAMultiByteCodePage) {
    // The cast covers all byte values, including those that are negative where char is signed.
    for (int c = 0; c < 256; ++c) EXPECT_FALSE(IsLeadByte(static_cast<char>(c))) << c;
}

// The header folding arguments: CR LF and a space at each break, after a space, tab or comma.
std::string Fold(const std::string& Line, int MaxColumn) {
    return WrapLines(Line, "\r\n ", " \t,", MaxColumn);
}

TEST(WrapLines, BreaksAfterTheLastBreakCharacterBeforeTheColumn) {
    // The break character stays at the end of the old line and the space after CR LF comes from
    // the break text, hence a space on both sides of the break.
    EXPECT_EQ(Fold("aaaa bbbb cccc dddd", 10), "aaaa bbbb \r\n cccc dddd");
    EXPECT_EQ(Fold("aaaa bbbb cccc dddd eeee ffff", 10), "aaaa bbbb \r\n cccc dddd \r\n eeee ffff");
    EXPECT_EQ(Fold("a=1,b=2,c=3,d=4", 8), "a=1,b=2,\r\n c=3,d=4");
    // The text carried over to the new line counts towards its column.
    EXPECT_EQ(Fold("aaaa bbbbbbb cc", 8), "aaaa \r\n bbbbbbb \r\n cc");
    EXPECT_EQ(Fold("short line", 78), "short line");
    EXPECT_EQ(Fold("", 10), "");
}

TEST(WrapLines, LeavesATextWithoutBreakCharactersWhole) {
    EXPECT_EQ(Fold("abcdefghijklmnopqrstuvwxyz", 5), "abcdefghijklmnopqrstuvwxyz");
    // The leading space is no place to break; a break there would leave a first line holding just
    // that space.
    EXPECT_EQ(Fold(" abcdefghijklmnopqrstuvwxyz", 5), " abcdefghijklmnopqrstuvwxyz");
}

TEST(WrapLines, NeverBreaksInsideDoubleQuotes) {
    // The spaces inside the quotes are passed over although the limit is 5, so the first line runs
    // to 16 characters before the comma allows a break.
    EXPECT_EQ(Fold("x=\"aa bb cc dd\",yz", 5), "x=\"aa bb cc dd\",\r\n yz");
    EXPECT_EQ(Fold("\"a b c d e f g h\"", 4), "\"a b c d e f g h\"");
    // An unclosed quote holds every break to the end.
    EXPECT_EQ(Fold("k=\"open a b c d e f", 4), "k=\"open a b c d e f");
}

TEST(WrapLines, KeepsExistingBreaksAndCountsColumnsFromThem) {
    EXPECT_EQ(Fold("abc\r\n def", 80), "abc\r\n def");
    EXPECT_EQ(Fold("aaaa\r\n bbbb cccc dddd", 10), "aaaa\r\n bbbb cccc \r\n dddd");
    // Recognised ignoring case: otherwise the line would break after "one ".
    EXPECT_EQ(WrapLines("one two<br>three four", "<BR>", " ", 9), "one two<br>three four");
}

}  // namespace
}  // namespace ko
