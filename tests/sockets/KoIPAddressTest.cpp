/*
 * Pins down how address texts are read and written: canonical IPv6 text, the eight words behind
 * it, the many number forms of IPv4, and TKoIPAddress built from either. Most tests walk a table
 * and name the failing row with SCOPED_TRACE. The rules checked on their own for digits, octal
 * values and masks turn up again in the IPv4 table, so a change to one of them is likely to show
 * in both places. The tests share no state.
 */
#include "ko/sockets/KoIPAddress.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "ko/core/KoException.h"
#include "ko/platform/Exception.h"

namespace ko {
namespace {

struct TCanonicalCase {
    std::string Text;
    std::string Canonical;
};

const TCanonicalCase AcceptedIPv6Texts[] = {
    {"::1", "0:0:0:0:0:0:0:1"},
    {"::", "0:0:0:0:0:0:0:0"},
    {"1::", "1:0:0:0:0:0:0:0"},
    {"fe80::0202:b3ff:fe1e:abcd", "FE80:0:0:0:202:B3FF:FE1E:ABCD"},
    {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
    {"aBcD:00ef::0000000000000001", "ABCD:EF:0:0:0:0:0:1"},
    {"1:2:3:4:5:6::7", "1:2:3:4:5:6:0:7"},
    {"1::2:", "1:0:0:0:0:0:2:0"},
    // Without "::" the groups stand as written, however few.
    {"1:2:3", "1:2:3"},
    {"::ffff:1.2.3.4", "0:0:0:0:0:FFFF:0102:0304"},
    {"::1.2.3.4", "0:0:0:0:0:0:0102:0304"},
    {"1:2:3:4:5:6:255.255.0.16", "1:2:3:4:5:6:FFFF:0010"},
    {"::001.02.3.0", "0:0:0:0:0:0:0102:0300"},
    // Only three characters after the last dot are read.
    {"::1.2.3.2555", "0:0:0:0:0:0:0102:03FF"},
};

TEST(KoCanonicalIPv6Text, WritesEveryAcceptedShapeInCanonicalForm) {
    for (const TCanonicalCase& c : AcceptedIPv6Texts) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(CanonicalIPv6Text(c.Text), c.Canonical);
        // Rows with a dotted tail are left out because their canonical text is not yet stable:
        // 0102 is read as a plain group the next time and comes back as 102.
        if (c.Text.find('.') == std::string::npos) {
            EXPECT_EQ(CanonicalIPv6Text(c.Canonical), c.Canonical);
        }
    }
}

TEST(KoCanonicalIPv6Text, ADottedTailsFourDigitGroupsLoseTheirLeadingZerosOnASecondPass) {
    const std::string once = CanonicalIPv6Text("::ffff:1.2.3.4");
    EXPECT_EQ(once, "0:0:0:0:0:FFFF:0102:0304");
    EXPECT_EQ(CanonicalIPv6Text(once), "0:0:0:0:0:FFFF:102:304");
    EXPECT_EQ(CanonicalIPv6Text("0:0:0:0:0:FFFF:102:304"), "0:0:0:0:0:FFFF:102:304");
}

// Refusal is an empty result, not an exception. Two colons are the least that passes: "1:2:3" is
// accepted above, "1:2" is not. A dotted tail must come last and have four parts of at most 255.
// The last row has only seven colons, but its tail counts as two groups, which makes nine.
const std::string RefusedIPv6Texts[] = {
    "",
    "1::2::3",
    ":::",
    "1:::2",
    "abcde::1",
    "100000000::",
    "FFFFFFFF::",
    "g::1",
    " ::1",
    "::1 ",
    "::1%eth0",
    "[::1]",
    "1",
    "1:2",
    "1.2.3.4",
    "::1.2.3",
    "::1.2.3.4.5",
    "1:2.3.4.5:6",
    "::ffff:1.2.3.4:5",
    "::256.1.1.1",
    "::1.2.3.256",
    "::1.2.3.",
    "::1..2.3",
    "::a.1.2.3",
    "::1.2.3.4a",
    // An eighth colon: "::" for a single group at the start or end of a full address, nine groups.
    "::1:2:3:4:5:6:7",
    "1:2:3:4:5:6:7::",
    "1:2:3:4:5:6:7:8:9",
    "1:2:3:4:5:6:7:1.2.3.4",
};

TEST(KoCanonicalIPv6Text, RefusesTextsThatAreNotIPv6Addresses) {
    for (const std::string& text : RefusedIPv6Texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(CanonicalIPv6Text(text), "");
    }
}

TEST(KoParseIPv6Words, GivesTheWordsOfTheCanonicalText) {
    // One array serves all three parses, so words left over from an earlier text would show.
    // "1:2:3" must set the last five words to 0.
    TKoIPv6Address words{};
    ParseIPv6Words("::ffff:1.2.3.4", words);
    EXPECT_EQ(words, (TKoIPv6Address{0, 0, 0, 0, 0, 0xFFFF, 0x0102, 0x0304}));
    ParseIPv6Words("fe80::0202:b3ff:fe1e:abcd", words);
    EXPECT_EQ(words, (TKoIPv6Address{0xFE80, 0, 0, 0, 0x0202, 0xB3FF, 0xFE1E, 0xABCD}));
    ParseIPv6Words("1:2:3", words);
    EXPECT_EQ(words, (TKoIPv6Address{1, 2, 3, 0, 0, 0, 0, 0}));
}

TEST(KoParseIPv6Words, RaisingFormNamesTheText) {
    TKoIPv6Address words{};
    try {
        // Without an error flag to report to, this form raises, and the message begins with the
        // refused text.
        ParseIPv6Words("1::2::3", words);
        FAIL() << "no exception";
    } catch (const EKoInvalidIPv6Address& e) {
        EXPECT_EQ(e.Message(), "1::2::3 is not a valid IPv6 address");
    }
}

TEST(KoParseIPv6Words, FlagFormReportsWithoutRaisingAndKeepsTheWordsOnFailure) {
    const TKoIPv6Address before{9, 9, 9, 9, 9, 9, 9, 9};
    TKoIPv6Address words = before;
    bool error = false;
    ParseIPv6Words("abcde::1", words, error);
    EXPECT_TRUE(error);
    // A failed parse must not leave half-read words behind.
    EXPECT_EQ(words, before);
    // The flag is still true from the call before, so this also checks that success clears it.
    ParseIPv6Words("::1", words, error);
    EXPECT_FALSE(error);
    EXPECT_EQ(words, (TKoIPv6Address{0, 0, 0, 0, 0, 0, 0, 1}));
}

TEST(KoIPv6WordsToText, WritesFourUpperCaseDigitsPerGroup) {
    // Unlike the canonical text, each group is padded to four digits here, so 1 is written 0001.
    EXPECT_EQ(IPv6WordsToText({0, 0, 0, 0, 0, 0, 0, 1}), "0000:0000:0000:0000:0000:0000:0000:0001");
    EXPECT_EQ(IPv6WordsToText({0xFE80, 0, 0, 0, 0x202, 0xB3FF, 0xFE1E, 0xABCD}),
              "FE80:0000:0000:0000:0202:B3FF:FE1E:ABCD");
    // The written text reads back into the same words.
    TKoIPv6Address words{};
    ParseIPv6Words(IPv6WordsToText({0xFFFF, 1, 0x10, 0x100, 0x1000, 0, 0xA, 0xBEEF}), words);
    EXPECT_EQ(words, (TKoIPv6Address{0xFFFF, 1, 0x10, 0x100, 0x1000, 0, 0xA, 0xBEEF}));
}

TEST(KoDigitTests, TellDigitsFromTheirNeighbours) {
    struct TDigitCase {
        char Char;
        bool Octal;
        bool Hex;
    };
    // The refused characters sit right beside the accepted ranges in ASCII: "/" and ":" around the
    // digits, "@" and "G" around A to F, "`" and "g" around a to f. 0xB0 is "0" with the top bit
    // set, and is negative where char is signed.
    const TDigitCase cases[] = {
        {'0', true, true},   {'7', true, true},   {'8', false, true},   {'9', false, true},
        {'A', false, true},  {'F', false, true},  {'a', false, true},   {'f', false, true},
        {'G', false, false}, {'g', false, false}, {'/', false, false},  {':', false, false},
        {'@', false, false}, {'`', false, false}, {'\0', false, false}, {'\xB0', false, false},
    };
    for (const TDigitCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.Char));
        EXPECT_EQ(IsOctalDigit(c.Char), c.Octal);
        EXPECT_EQ(IsHexDigit(c.Char), c.Hex);
    }
    // An empty text has no wrong digit and passes, so a caller that needs at least one digit must
    // check for that itself.
    EXPECT_TRUE(AllOctalDigits(""));
    EXPECT_TRUE(AllOctalDigits("01234567"));
    EXPECT_FALSE(AllOctalDigits("0128"));
    EXPECT_TRUE(AllHexDigits(""));
    EXPECT_TRUE(AllHexDigits("0123456789abcdefABCDEF"));
    EXPECT_FALSE(AllHexDigits("12g"));
}

TEST(KoIsWholeNumber, AcceptsSigned64BitNumbersAfterLeadingSpacesOnly) {
    struct TWholeCase {
        std::string Text;
        bool Whole;
    };
    // Decimal numbers must fit the signed range, so 2^63 fails while -2^63 passes. Hexadecimal
    // ones may fill all 64 bits: sixteen F digits pass, a 1 with sixteen zeros does not. A prefix
    // needs a digit after it, and a tab does not count as a leading space.
    const TWholeCase cases[] = {
        {"", false},
        {"   ", false},
        {"12", true},
        {"  12", true},
        {"12 ", false},
        {"\t12", false},
        {"+5", true},
        {"-5", true},
        {"$1F", true},
        {"x1f", true},
        {"X1F", true},
        {"0x1F", true},
        {"0X1f", true},
        {"0x", false},
        {"1e3", false},
        {"1 2", false},
        {"9223372036854775807", true},
        {"9223372036854775808", false},
        {"-9223372036854775808", true},
        {"$FFFFFFFFFFFFFFFF", true},
        {"$10000000000000000", false},
    };
    for (const TWholeCase& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(IsWholeNumber(c.Text), c.Whole);
    }
}

TEST(KoOctalTextValue, ReadsDigitsInBaseEight) {
    struct TOctalCase {
        std::string Text;
        std::int64_t Value;
    };
    // 0777 is 7*64 + 7*8 + 7 = 511. Twenty-one sevens fill 63 bits, exactly the largest signed
    // value. Leading zeros may go on for any length without an overflow. "1a" gives 1*8 + 0 = 8
    // and "19" gives 1*8 + 9 = 17.
    const TOctalCase cases[] = {
        {"", 0},
        {"0", 0},
        {"0777", 511},
        {"17", 15},
        {"0000000000000000000000000001", 1},
        {"777777777777777777777", std::numeric_limits<std::int64_t>::max()},
        // A character that is not a digit counts 0; a decimal digit counts its value.
        {"1a", 8},
        {"19", 17},
    };
    for (const TOctalCase& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(OctalTextValue(c.Text), c.Value);
    }
}

TEST(KoOctalTextValue, RaisesIntegerOverflowBeyondSigned64Bits) {
    // The first text is 8^21 = 2^63, one more than the largest signed 64-bit value.
    for (const std::string text : {"1000000000000000000000", "7777777777777777777777"}) {
        SCOPED_TRACE(text);
        try {
            OctalTextValue(text);
            FAIL() << "no exception";
        } catch (const EIntOverflow& e) {
            EXPECT_EQ(e.Message(), "Integer overflow");
            EXPECT_EQ(e.ClassName(), "EIntOverflow");
        }
    }
}

TEST(KoMaskToParts, KeepsTheBitsThePartFills) {
    const std::int64_t value = 0x1234567890;
    // The count is in bytes: 2 keeps the low 16 bits, 3 keeps 24 and 4 keeps 32.
    EXPECT_EQ(MaskToParts(value, 2), 0x7890u);
    EXPECT_EQ(MaskToParts(value, 3), 0x567890u);
    EXPECT_EQ(MaskToParts(value, 4), 0x34567890u);
    // Counts outside 2 to 4 keep a single byte.
    for (int parts : {-1, 0, 1, 5}) EXPECT_EQ(MaskToParts(value, parts), 0x90u) << parts;
    EXPECT_EQ(MaskToParts(-1, 4), 0xFFFFFFFFu);
}

struct TIPv4Case {
    std::string Text;
    std::uint32_t Value;
};

// The last part fills all bytes that remain: in "192.168.1" the 1 takes two bytes, in "10.1"
// three. A leading 0 means octal only if all digits are octal, so 010 is 8 and 08 is also 8, read
// as decimal. A fifth part pushes the first one out of the 32 bits. In "1.2.3." the 3 is the last
// part before the empty one, so it fills two bytes and gives 0x01020003.
const TIPv4Case ReadableIPv4Texts[] = {
    {"127.0.0.1", 0x7F000001},
    {"192.168.1", 0xC0A80001},
    {"10.1", 0x0A000001},
    {"3232235777", 0xC0A80101},
    {"0300.0250.1.1", 0xC0A80101},
    {"0xC0.0xA8.0x1.0x1", 0xC0A80101},
    {"0xc0a80101", 0xC0A80101},
    {"0XC0.1", 0xC0000001},
    {"$10.1", 0x10000001},
    {"010.1", 0x08000001},
    {"08.1", 0x08000001},
    {" 1.2.3.4", 0x01020304},
    // Masked, not refused: 256 leaves nothing in its byte, -1 fills the three bytes it owns.
    {"256.1", 0x00000001},
    {"1.-1", 0x01FFFFFF},
    {"4294967296", 0},
    {"1.2.3.4.5", 0x02030405},
    {"0x.1", 0x00000001},
    // Reading stops at the first empty part.
    {"", 0},
    {"1..2", 0x00000001},
    {".1", 0},
    {"1.2.3.", 0x01020003},
};

TEST(KoParseIPv4Number, ReadsEveryNumberForm) {
    for (const TIPv4Case& c : ReadableIPv4Texts) {
        SCOPED_TRACE(c.Text);
        // Starts as true, so the call has to clear it; the test of refused texts starts from false
        // for the same reason.
        bool error = true;
        EXPECT_EQ(ParseIPv4Number(c.Text, error), c.Value);
        EXPECT_FALSE(error);
    }
}

TEST(KoParseIPv4Number, ReportsAPartThatIsNotANumber) {
    // Spaces are accepted in front of a number but not behind it, and a decimal part too large for
    // 64 bits counts as no number.
    for (const std::string text : {"host.example", "1.2.3.4 ", "1.2.3.4x", "0xG1", "0x1.0x2g",
                                   "99999999999999999999", "1.2\t", "1:2"}) {
        SCOPED_TRACE(text);
        bool error = false;
        ParseIPv4Number(text, error);
        EXPECT_TRUE(error);
    }
}

TEST(KoIPAddress, StartsAsTheIPv4AddressZero) {
    TKoIPAddress address;
    EXPECT_EQ(address.Family, Ko_IPv4);
    EXPECT_EQ(address.V4Value, 0u);
    EXPECT_EQ(address.NetworkOrderBytes(), (TBytes{0, 0, 0, 0}));
}

TEST(KoIPAddress, FromTextGivesTheNetworkOrderBytesOfEitherVersion) {
    struct TAddressCase {
        std::string Text;
        TKoIPVersion Family;
        TBytes Bytes;
    };
    // An empty text is the IPv4 address zero, not a refusal. Each IPv6 word gives two bytes, high
    // byte first, so "1:2:3" begins 0, 1, 0, 2, 0, 3 and the rest is zero.
    const TAddressCase cases[] = {
        {"127.0.0.1", Ko_IPv4, {0x7F, 0, 0, 1}},
        {"3232235777", Ko_IPv4, {0xC0, 0xA8, 1, 1}},
        {"", Ko_IPv4, {0, 0, 0, 0}},
        {"::1", Ko_IPv6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"fe80::ab:1", Ko_IPv6, {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xAB, 0, 1}},
        {"::ffff:1.2.3.4", Ko_IPv6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 1, 2, 3, 4}},
        {"1:2:3", Ko_IPv6, {0, 1, 0, 2, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const TAddressCase& c : cases) {
        SCOPED_TRACE(c.Text);
        std::unique_ptr<TKoIPAddress> address = TKoIPAddress::FromText(c.Text);
        ASSERT_NE(address, nullptr);
        EXPECT_EQ(address->Family, c.Family);
        EXPECT_EQ(address->NetworkOrderBytes(), c.Bytes);
    }
}

TEST(KoIPAddress, FromTextAnswersNoneForOtherTexts) {
    for (const std::string text :
         {"host.example", "1::2::3", "::1.2.3", "localhost", "1.2.3.4/8"}) {
        SCOPED_TRACE(text);
        // The answer is a null pointer even for "1::2::3", for which the two-argument
        // ParseIPv6Words raises.
        EXPECT_EQ(TKoIPAddress::FromText(text), nullptr);
    }
}

}  // namespace
}  // namespace ko
