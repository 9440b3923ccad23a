#include "ko/platform/SysUtils.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <locale>

#include "ko/platform/Exception.h"
#include "ko/platform/OSServices.h"
#include "support/TempFolder.h"

namespace ko {
namespace {

constexpr std::int32_t kMin32 = std::numeric_limits<std::int32_t>::min();
// The 64-bit minimum cannot be written as a minus sign before a literal, because
// 9223372036854775808 does not fit a signed 64-bit integer.
constexpr std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();

// One text through both widths: whether each parses and to what.
struct TIntCase {
    // A std::string, because one row holds a NUL after the digit. As a C string it would end there
    // and pass for a valid "1".
    std::string text;
    // When a flag is false, the value beside it is only filler that the tests never read.
    bool ok32;
    std::int32_t value32;
    bool ok64;
    std::int64_t value64;
};

// Decimal texts are checked against the signed range, while hexadecimal digits fill the bits of
// the width. So "$FFFFFFFF" is -1 in 32 bits but 4294967295 in 64. A minus sign applies after
// that, which turns "-$FFFFFFFF" into 1 and -4294967295. Leading zeros do not count towards the
// width, so a "1" behind eighteen zeros is still 1.
const TIntCase kIntCases[] = {
    // decimal
    {"0", true, 0, true, 0},
    {"123", true, 123, true, 123},
    {"-123", true, -123, true, -123},
    {"+123", true, 123, true, 123},
    {"-0", true, 0, true, 0},
    {"000123", true, 123, true, 123},
    {"2147483647", true, 2147483647, true, 2147483647},
    {"-2147483648", true, kMin32, true, -2147483648LL},
    {"2147483648", false, 0, true, 2147483648LL},
    {"-2147483649", false, 0, true, -2147483649LL},
    {"9223372036854775807", false, 0, true, kMax64},
    {"-9223372036854775808", false, 0, true, kMin64},
    {"9223372036854775808", false, 0, false, 0},
    {"-9223372036854775809", false, 0, false, 0},
    {"99999999999999999999", false, 0, false, 0},
    // hexadecimal, every prefix, either case of digits
    {"$FF", true, 255, true, 255},
    {"$ff", true, 255, true, 255},
    {"xFf", true, 255, true, 255},
    {"XfF", true, 255, true, 255},
    {"0x10", true, 16, true, 16},
    {"0X10", true, 16, true, 16},
    {"$0000000000000000001", true, 1, true, 1},
    {"-$10", true, -16, true, -16},
    {"+$10", true, 16, true, 16},
    {"-0x10", true, -16, true, -16},
    {"$7FFFFFFF", true, 2147483647, true, 2147483647},
    {"$80000000", true, kMin32, true, 2147483648LL},
    {"$FFFFFFFF", true, -1, true, 4294967295LL},
    {"-$FFFFFFFF", true, 1, true, -4294967295LL},
    {"$100000000", false, 0, true, 4294967296LL},
    {"$FFFFFFFFFFFFFFFF", false, 0, true, -1},
    {"$8000000000000000", false, 0, true, kMin64},
    {"$10000000000000000", false, 0, false, 0},
    // not integers
    {"", false, 0, false, 0},
    {"+", false, 0, false, 0},
    {"-", false, 0, false, 0},
    {"$", false, 0, false, 0},
    {"x", false, 0, false, 0},
    {"0x", false, 0, false, 0},
    {"-$", false, 0, false, 0},
    {" 1", false, 0, false, 0},
    {"1 ", false, 0, false, 0},
    {"1\t", false, 0, false, 0},
    {"1a", false, 0, false, 0},
    {"12.0", false, 0, false, 0},
    {"1e3", false, 0, false, 0},
    {"--1", false, 0, false, 0},
    {"+-1", false, 0, false, 0},
    {"$-1", false, 0, false, 0},
    {"0x-1", false, 0, false, 0},
    {"$G", false, 0, false, 0},
    {"0$1", false, 0, false, 0},
    {"0xx1", false, 0, false, 0},
    {"$$1", false, 0, false, 0},
    {"h10", false, 0, false, 0},
    {std::string("1\0", 2), false, 0, false, 0},
    {"\xB2", false, 0, false, 0},
};

TEST(SysUtilsTest, TryStrToIntRules) {
    for (const TIntCase& c : kIntCases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        // No row expects 77, so a parser that reports success without storing a result fails the
        // comparison.
        std::int32_t value32 = 77;
        std::int64_t value64 = 77;
        EXPECT_EQ(TryStrToInt(c.text, value32), c.ok32);
        EXPECT_EQ(TryStrToInt64(c.text, value64), c.ok64);
        if (c.ok32) {
            EXPECT_EQ(value32, c.value32);
        }
        if (c.ok64) {
            EXPECT_EQ(value64, c.value64);
        }
    }
}

TEST(SysUtilsTest, StrToIntRaisesWithTheText) {
    for (const TIntCase& c : kIntCases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        // Both widths raise the same text, which quotes the input whole: an empty input appears as
        // '' and an embedded NUL is kept.
        std::string message = "'" + c.text + "' is not a valid integer value";
        if (c.ok32) {
            EXPECT_EQ(StrToInt(c.text), c.value32);
        } else {
            // Only EConvertError is caught, so an exception of another type escapes and fails the
            // test as well.
            try {
                StrToInt(c.text);
                ADD_FAILURE() << "no exception";
            } catch (const EConvertError& e) {
                EXPECT_EQ(e.Message(), message);
            }
        }
        if (c.ok64) {
            EXPECT_EQ(StrToInt64(c.text), c.value64);
        } else {
            try {
                StrToInt64(c.text);
                ADD_FAILURE() << "no exception";
            } catch (const EConvertError& e) {
                EXPECT_EQ(e.Message(), message);
            }
        }
    }
}

TEST(SysUtilsTest, IntToStrAndIntToHex) {
    EXPECT_EQ(IntToStr(0), "0");
    EXPECT_EQ(IntToStr(-42), "-42");
    EXPECT_EQ(IntToStr(kMin64), "-9223372036854775808");
    // The digit count is a minimum that pads with zeros and never cuts: 255 with 4 gives "00FF",
    // 0xABCDEF with 2 keeps all six digits, and zero with 0 still gives one digit.
    struct {
        std::uint64_t value;
        int digits;
        std::string expected;
    } cases[] = {
        {255, 4, "00FF"},
        {0, 0, "0"},
        {0, 3, "000"},
        {0xABCDEF, 2, "ABCDEF"},
        {std::numeric_limits<std::uint64_t>::max(), 1, "FFFFFFFFFFFFFFFF"},
    };
    for (const auto& c : cases) EXPECT_EQ(IntToHex(c.value, c.digits), c.expected);
}

TEST(SysUtilsTest, TrimRemovesControlsAndSpacesOnly) {
    // The bytes stripped here, NUL, 0x01 and 0x1F among them, lie at or below the space, and those
    // inside the text stay. 0xA0 must stay too; compared as a signed char it would be negative and
    // fall below the space.
    struct {
        std::string text, both, left, right;
    } cases[] = {
        {"  a b \t", "a b", "a b \t", "  a b"},
        {std::string("\0\x01x\x1F ", 5), "x", "x\x1F ", std::string("\0\x01x", 3)},
        {"\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0"},
        {" \r\n ", "", "", ""},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(Trim(c.text), c.both);
        EXPECT_EQ(TrimLeft(c.text), c.left);
        EXPECT_EQ(TrimRight(c.text), c.right);
    }
}

TEST(SysUtilsTest, CaseRoutinesTouchAsciiLettersOnly) {
    // The punctuation sits right beside the letter ranges: "[" follows "Z", "`" precedes "a", "{"
    // follows "z" and "@" precedes "A". A range that is off by one would change one of them.
    EXPECT_EQ(UpperCase("azAZ09-\xE4\xC4[`{"), "AZAZ09-\xE4\xC4[`{");
    EXPECT_EQ(LowerCase("azAZ09-\xE4\xC4@[`"), "azaz09-\xE4\xC4@[`");
    EXPECT_TRUE(SameText("Content-Type", "content-TYPE"));
    EXPECT_FALSE(SameText("\xE4", "\xC4"));
    EXPECT_FALSE(SameText("abc", "abcd"));
    EXPECT_FALSE(SameText("[", "{"));  // differ by the case bit, but are not letters
    // When one text is the start of the other, the shorter sorts first. Bytes compare as unsigned,
    // so 0x80 comes after "z" instead of before it.
    struct {
        std::string a, b;
        int sign;
    } cases[] = {
        {"abc", "ABC", 0}, {"a", "B", -1},   {"B", "a", 1}, {"ab", "abc", -1}, {"abc", "ab", 1},
        {"", "", 0},       {"\x80", "z", 1}, {"_", "a", 1},  // compared upper-cased, so "_" sorts
                                                             // after "A"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a + " vs " + c.b);
        int result = CompareText(c.a, c.b);
        // Only the sign of the result is promised, so it is reduced to -1, 0 or 1; a result of 32,
        // for instance, gives 1 - 0 = 1.
        EXPECT_EQ((result > 0) - (result < 0), c.sign);
    }
}

TEST(SysUtilsTest, LastDelimiterIsOneBased) {
    // The first argument is a set of characters, and the rightmost hit on any of them wins: the
    // dot is the ninth character, past the slash at 4. Counting from one leaves 0 free to mean
    // "not found".
    EXPECT_EQ(LastDelimiter("./", "dir/file.txt"), 9u);
    EXPECT_EQ(LastDelimiter("/", "dir/file.txt"), 4u);
    EXPECT_EQ(LastDelimiter("/", "/"), 1u);
    EXPECT_EQ(LastDelimiter("\\", "dir/file"), 0u);
    EXPECT_EQ(LastDelimiter("", "abc"), 0u);
}

TEST(SysUtilsTest, FileExistsForAnythingButFolders) {
    test::TTempFolder temp("ko-sysutils");
    ASSERT_TRUE(temp.Ready());
    const std::string& folder = temp.Path();
    std::string file = temp.File("present");
    std::ofstream(file) << "x";
    EXPECT_TRUE(FileExists(file));
    // A device is no folder either: the null device has a name of its own on each system.
    EXPECT_TRUE(FileExists(OperatingSystemFamily() == osWindows ? "NUL" : "/dev/null"));
    EXPECT_FALSE(FileExists(folder));
    EXPECT_FALSE(FileExists(folder + "/absent"));
    EXPECT_FALSE(FileExists(""));
}

TEST(SysUtilsTest, IncludeTrailingPathDelimiter) {
    EXPECT_EQ(IncludeTrailingPathDelimiter("/tmp"), "/tmp/");
    EXPECT_EQ(IncludeTrailingPathDelimiter("/tmp/"), "/tmp/");
    // An empty path becomes the root, not the current folder, so a caller that means the current
    // folder must not pass an empty text.
    EXPECT_EQ(IncludeTrailingPathDelimiter(""), "/");
}

TEST(FormatTest, Directives) {
    const std::uint64_t maxU64 = std::numeric_limits<std::uint64_t>::max();
    // For integers, precision is a minimum number of digits without the sign, and width is applied
    // afterwards: -5 with "%6.3d" becomes "-005" and then gets two spaces. Zero padding counts the
    // sign, so "%05d" of -42 is "-0042", and a minus flag overrides it. Negative values widen to
    // 64 bits, hence the sixteen f digits for -1.
    struct {
        // For text, precision cuts: "%.2s" keeps "ab" of "abcdef". A null char pointer prints as
        // nothing. Subtracting two chars yields an int, which is why that row suits "%d" although
        // a plain char does not.
        std::string actual, expected;
    } cases[] = {
        {Format("%s:%d", "localhost", 8080), "localhost:8080"},
        {Format("Socket Error # %d\r\n%s", 10061, "Connection refused"),
         "Socket Error # 10061\r\nConnection refused"},
        {Format("%5d|%-5d|", 42, 42), "   42|42   |"},
        {Format("%.2d %.2d %.4d", 5, 123, 7), "05 123 0007"},
        {Format("%.2d", -5), "-05"},
        {Format("%6.3d|", -5), "  -005|"},
        {Format("%05d|%-05d|", -42, 7), "-0042|7    |"},
        {Format("%d %d", kMin64, static_cast<short>(-3)), "-9223372036854775808 -3"},
        {Format("%u %u", maxU64, std::size_t{12}), "18446744073709551615 12"},
        {Format("%u", -1), "18446744073709551615"},
        {Format("%x %X %.4X", 255, 255, 255), "ff FF 00FF"},
        {Format("%x", -1), "ffffffffffffffff"},
        {Format("%d %d", true, 'A' - 'A'), "1 0"},
        {Format("[%c%c]", 'o', 'k'), "[ok]"},
        {Format("%s", std::string("a\0b", 3)), std::string("a\0b", 3)},
        {Format("%.2s|%5s|%-5s|", "abcdef", "ab", "ab"), "ab|   ab|ab   |"},
        {Format("%s", 'c'), "c"},
        {Format("%s", static_cast<const char*>(nullptr)), ""},
        {Format("%f %.2f %.0f", 1.5, 3.14159, 2.5), "1.500000 3.14 2"},
        {Format("%8.3f|%-8.1f|%08.2f", 3.14159, -2.0, -1.5), "   3.142|-2.0    |-0001.50"},
        {Format("%e %.2e", 12345.678, 0.000123), "1.234568e+04 1.23e-04"},
        {Format("%g %g %.3g %g", 0.0001, 1e20, 3.14159, 100.0), "0.0001 1e+20 3.14 100"},
        {Format("%f", 1e300).substr(0, 5), "10000"},
        {Format("100%% %d%%", 5), "100% 5%"},
        {Format("no directives"), "no directives"},
        {Format("%s", ""), ""},
        {Format("%d", 1, 2), "1"},  // unused arguments are ignored
        {Format("%s, %.2d %s %.4d %s %s", "Sun", 6, "Nov", 1994, "08:49:37", "GMT"),
         "Sun, 06 Nov 1994 08:49:37 GMT"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
}

// A locale whose decimal point is a comma, installed globally for one test.
struct TCommaDecimal : std::numpunct<char> {
    // Everything else is inherited from the standard facet, so the decimal point is the only
    // difference that can affect the result.
    char do_decimal_point() const override { return ','; }
};

TEST(FormatTest, DecimalPointIgnoresTheLocale) {
    // The new locale takes ownership of the facet and deletes it with its last copy, so there is
    // no delete here. The call returns the locale that was in force before.
    std::locale previous =
        std::locale::global(std::locale(std::locale::classic(), new TCommaDecimal));
    std::string text = Format("%.2f %g", 1.25, 0.5);
    // Restored before the check, so that neither a failure report nor a later test runs with the
    // comma.
    std::locale::global(previous);
    EXPECT_EQ(text, "1.25 0.5");
}

TEST(FormatTest, WrongOrMissingArgumentRaisesConvertError) {
    struct {
        // Kept beside the call because the expected message quotes it; the two copies must stay
        // identical.
        std::string pattern;
        // Wrapping the call delays it until the loop runs it inside the try block. Called
        // directly, the first row would throw while the table was still being built.
        std::function<void()> call;
    } cases[] = {
        {"%d", [] { Format("%d", "x"); }},
        {"%d", [] { Format("%d", 1.5); }},
        {"%d", [] { Format("%d", 'c'); }},
        {"%x", [] { Format("%x", std::string("ff")); }},
        {"%s", [] { Format("%s", 5); }},
        {"%s", [] { Format("%s", 5.0); }},
        {"%f", [] { Format("%f", 5); }},
        {"%c", [] { Format("%c", "ab"); }},
        {"%d", [] { Format("%d"); }},
        {"%s and %s", [] { Format("%s and %s", "one"); }},
        {"%.2d", [] { Format("%.2d"); }},
        {"50%", [] { Format("50%", 1); }},
        {"%-5", [] { Format("%-5", 1); }},
        {"%q", [] { Format("%q", 1); }},
        {"%ld", [] { Format("%ld", 1); }},
        {"%99999999d", [] { Format("%99999999d", 1); }},
        {"%.99999999f", [] { Format("%.99999999f", 1.0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        try {
            c.call();
            ADD_FAILURE() << "no exception";
        } catch (const EConvertError& e) {
            // The message quotes the whole pattern, not the directive that failed: "%s and %s"
            // with one argument is reported in full although its first directive was satisfied.
            EXPECT_EQ(e.Message(),
                      "Format '" + c.pattern + "' invalid or incompatible with argument");
        }
    }
}

}  // namespace
}  // namespace ko
