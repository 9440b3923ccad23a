/*
 * Checks integer parsing, text trimming and casing, replacement of a first occurrence, and the
 * local offset from UTC. The parsing tables run through the raising parser and the ones with a
 * default, so both kinds must agree on what is valid. The offset tests compare with fixed minutes
 * or with the C library, and those built on the fixture switch the zone first.
 */
#include "ko/core/KoSys.h"

#include <gtest/gtest.h>

#include "support/TimeZoneFixture.h"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "ko/core/KoException.h"

namespace ko {
namespace {

using namespace std::string_literals;

struct TParseCase {
    std::string Text;
    std::int32_t Value;
};

// Hexadecimal is marked by "$", "x" or "0x", the letter in either case: $1F is 1 * 16 + 15 = 31.
// Control bytes around the number are trimmed like spaces.
const TParseCase ParseIntCases[] = {
    {"42", 42},
    {"  42  ", 42},
    {"\t-17\r\n", -17},
    {"+5", 5},
    {"$1F", 31},
    {"x1f", 31},
    {"X1F", 31},
    {"0x1F", 31},
    {"0X1f", 31},
    {"\x01 7 \x1F", 7},
    {"2147483647", 2147483647},
    {"-2147483648", INT32_MIN},
    {"0", 0},
};

TEST(KoParseInt, TrimsThenParsesDecimalOrPrefixedHexadecimal) {
    for (const TParseCase& c : ParseIntCases) {
        SCOPED_TRACE(::testing::PrintToString(c.Text));
        EXPECT_EQ(ParseInt(c.Text), c.Value);
        // No row has the value -99, so a parser that wrongly fell back to its default would show.
        EXPECT_EQ(ParseIntDef(c.Text, -99), c.Value);
        EXPECT_EQ(ParseInt64Def(c.Text, -99), c.Value);
    }
}

struct TBadIntCase {
    std::string Text;
    std::string Trimmed;
};

// The second text is what the error message must quote. 2147483648 is one above the 32-bit
// maximum. The last row is split after the NUL, because "\03" would be read as a single octal
// escape.
const TBadIntCase BadIntCases[] = {
    {"", ""},
    {"   ", ""},
    {" 4x ", "4x"},
    {"0x", "0x"},
    {"--1", "--1"},
    {"4 2", "4 2"},
    {"2147483648", "2147483648"},
    {"1.5", "1.5"},
    {"\xE9", "\xE9"},
    {"12\0"s
     "3",
     "12\0"s
     "3"},
};

TEST(KoParseInt, BadInputRaisesConvertErrorWithTheTrimmedText) {
    for (const TBadIntCase& c : BadIntCases) {
        SCOPED_TRACE(::testing::PrintToString(c.Text));
        try {
            ParseInt(c.Text);
            ADD_FAILURE() << "nothing raised";
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message(), "'" + c.Trimmed + "' is not a valid integer value");
        }
        EXPECT_EQ(ParseIntDef(c.Text, 7), 7);
    }
}

TEST(KoParseInt64Def, TakesTheWholeSixtyFourBitRange) {
    EXPECT_EQ(ParseInt64Def(" 9223372036854775807 ", 0), INT64_MAX);
    EXPECT_EQ(ParseInt64Def("-9223372036854775808", 0), INT64_MIN);
    EXPECT_EQ(ParseInt64Def("0x7FFFFFFFFFFFFFFF", 0), INT64_MAX);
    EXPECT_EQ(ParseInt64Def("4294967296", 0), 4294967296);
    EXPECT_EQ(ParseInt64Def("9223372036854775808", 3), 3);
    EXPECT_EQ(ParseInt64Def("4x", 3), 3);
    // This is 2 to the 32nd, whose low 32 bits are zero. It must give the default 3 and not be cut
    // down to 0.
    EXPECT_EQ(ParseIntDef("4294967296", 3), 3);
}

TEST(KoReplaceFirst, ReplacesOnlyTheFirstExactOccurrence) {
    EXPECT_EQ(ReplaceFirst("a-b-c", "-", "+"), "a+b-c");
    EXPECT_EQ(ReplaceFirst("a-b-c", "-", ""), "ab-c");
    EXPECT_EQ(ReplaceFirst("a-b-c", "b-c", "xyz!"), "a-xyz!");
    EXPECT_EQ(ReplaceFirst("Abc", "a", "x"), "Abc");
    // An empty pattern matches nowhere, so the text comes back unchanged.
    EXPECT_EQ(ReplaceFirst("abc", "", "x"), "abc");
    EXPECT_EQ(ReplaceFirst("", "a", "x"), "");
}

TEST(KoSysText, TrimsControlBytesAndCasesAsciiOnly) {
    EXPECT_EQ(TrimText("\x01\t a b \r\n\x1F"), "a b");
    // 0xA0, a no-break space in Latin-1, is not trimmed.
    EXPECT_EQ(TrimText("\xE9 x \xA0"), "\xE9 x \xA0");
    EXPECT_EQ(TrimTextLeft("  a  "), "a  ");
    EXPECT_EQ(TrimTextRight("  a  "), "  a");
    EXPECT_EQ(UpperText("abz\xE9"), "ABZ\xE9");
    EXPECT_EQ(LowerText("ABZ\xC9"), "abz\xC9");
    EXPECT_TRUE(SameTextNoCase("HoSt", "hOsT"));
    EXPECT_FALSE(SameTextNoCase("\xE9", "\xC9"));
    // The first argument is a set of characters, not a sequence. The last one found is the slash
    // at position 6, counted from one; 0 means none.
    EXPECT_EQ(LastDelimiterOf("/\\", "a/b\\c/d"), 6u);
    EXPECT_EQ(LastDelimiterOf("/", "abc"), 0u);
}

using KoLocalUtcOffset = TimeZoneFixture;

double OffsetMinutes() {
    // The offset is a fraction of a day, so two hours ahead is 1/12, or 120 minutes. The
    // comparisons allow a small tolerance for the floating point product.
    return LocalUtcOffset() * MinsPerDay;
}

// The zone the process started with, the one zone a test sees on every system (Windows lets no
// test change it).
// On Windows the C library follows a TZ of its own form where the system does not, so there
// this holds while TZ is unset (as under ctest) or written in that form.
TEST(KoLocalUtcOffsetNow, IsTheCLibrarysOffsetInTheZoneInForce) {
    const std::time_t now = std::time(nullptr);
    EXPECT_NEAR(OffsetMinutes(), test::CLibraryLocalMinusUtcMinutes(now), 1e-6);
}

TEST_F(KoLocalUtcOffset, FixedZonesGiveLocalMinusUtc) {
    struct TCase {
        const char* Zone;
        int Minutes;
    };
    // The zone text gives what must be added to local time to reach UTC, so its sign is the
    // reverse of the result: "UTC-2" is 120 minutes ahead, "NST3:30" 210 behind.
    const TCase cases[] = {
        {"UTC", 0}, {"UTC-2", 120}, {"EST5", -300}, {"IST-5:30", 330}, {"NST3:30", -210},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Zone);
        UseZone(c.Zone);
        EXPECT_NEAR(OffsetMinutes(), c.Minutes, 1e-6);
    }
}

TEST_F(KoLocalUtcOffset, DaylightZonesFollowTheCurrentRule) {
    // Between them the two rules cover every day of the year with daylight time.
    int daylightSeen = 0;
    for (const char* zone : {"CET-1CEST,M3.5.0,M10.5.0/3", "AEST-10AEDT,M10.1.0,M4.1.0/3"}) {
        SCOPED_TRACE(zone);
        UseZone(zone);
        const std::time_t now = std::time(nullptr);
        // The comparison adds 1 while daylight time is in force; a negative flag means unknown and
        // adds nothing.
        daylightSeen += std::localtime(&now)->tm_isdst > 0;
        EXPECT_NEAR(OffsetMinutes(), test::CLibraryLocalMinusUtcMinutes(now), 1e-6);
    }
    EXPECT_GE(daylightSeen, 1);
}

}  // namespace
}  // namespace ko
