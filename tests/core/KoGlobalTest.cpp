/*
 * Runs the text, byte array, stream, tick and thread helpers on small inputs whose results are
 * known beforehand. Most tests walk a table of cases, with a trace naming the row that fails. The
 * byte array tests write values with one helper and read them back with another, so writers and
 * readers check each other in host byte order. The stream tests share a fixture whose stream
 * already stands past its start. The tick and thread tests run on the real clock and a real
 * thread, so they check bounds and relations and not exact times.
 */
#include "ko/core/KoGlobal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ko/core/KoException.h"
#include "ko/platform/OSServices.h"
#include "support/ThreadName.h"

namespace ko {
namespace {

using namespace std::string_literals;

// --- TakeToken ---

struct TTakeTokenCase {
    const char* Name;
    std::string Input;
    std::string Delimiter;
    // False leaves the input as it was, so the caller can look at a token without consuming it.
    bool Remove;
    bool CaseSensitive;
    std::string Token;
    // What the input must hold after the call. With Remove set and no delimiter found, this is
    // empty, because the whole input was taken as the token.
    std::string Rest;
};

// "name = x" cut at " = " gives "name" and leaves "x": all three delimiter characters go. Literals
// holding a NUL carry the s suffix, since a plain literal turned into a string would end at the
// first NUL. 0xE9 and 0xC9 differ by 0x20, as ASCII lower and upper case do, but must not match
// when case is ignored.
const TTakeTokenCase TakeTokenCases[] = {
    {"first of two", "text/html", "/", true, true, "text", "html"},
    {"absent, remove", "html", ":", true, true, "html", ""},
    {"absent, keep", "html", ":", false, true, "html", "html"},
    {"found, keep", "a:b", ":", false, true, "a", "a:b"},
    {"several characters removed whole", "name = x", " = ", true, true, "name", "x"},
    {"default delimiter", "GET / HTTP/1.1", " ", true, true, "GET", "/ HTTP/1.1"},
    {"at the start", "/x", "/", true, true, "", "x"},
    {"at the end", "x/", "/", true, true, "x", ""},
    {"empty input", "", " ", true, true, "", ""},
    {"empty delimiter is never found", "abc", "", true, true, "abc", ""},
    {"case matters", "text/html; charset=x", "CHARSET=", true, true, "text/html; charset=x", ""},
    {"no case", "text/html; charset=x", "CHARSET=", true, false, "text/html; ", "x"},
    {"no case keeps the letters", "Key:VALUE;b", ";B", true, false, "Key:VALUE", ""},
    {"no case is ASCII only", "a\xE9!", "\xC9", true, false, "a\xE9!", ""},
    {"NUL delimiter", "a\0b\0c"s, "\0"s, true, true, "a", "b\0c"s},
    {"NUL delimiter, no case", "x\0Yz"s, "\0"s, true, false, "x", "Yz"},
    {"NUL delimiter absent", "abc", "\0"s, true, true, "abc", ""},
    {"high bytes", "\xFF\xFE|\x80", "|", true, true, "\xFF\xFE", "\x80"},
};

TEST(KoTakeToken, CutsAtTheFirstDelimiter) {
    for (const TTakeTokenCase& c : TakeTokenCases) {
        SCOPED_TRACE(c.Name);
        // The call may shorten its argument, so it works on a copy and the shared table stays
        // intact.
        std::string input = c.Input;
        const std::string token = c.CaseSensitive ? TakeToken(input, c.Delimiter, c.Remove)
                                                  : TakeTokenNoCase(input, c.Delimiter, c.Remove);
        EXPECT_EQ(token, c.Token);
        EXPECT_EQ(input, c.Rest);
    }
}

// The second call finds no slash, so it returns "html" and empties the input; the third returns an
// empty token and changes nothing. A loop that runs until the input is empty therefore ends.
TEST(KoTakeToken, RepeatedCallsWalkTheWholeInput) {
    std::string input = "text/html";
    EXPECT_EQ(TakeToken(input, "/"), "text");
    EXPECT_EQ(TakeToken(input, "/"), "html");
    EXPECT_EQ(input, "");
    EXPECT_EQ(TakeToken(input, "/"), "");
    EXPECT_EQ(input, "");
}

// --- TextPos and friends ---

TEST(KoTextPos, FindsTheFirstOccurrenceCountingFromOne) {
    struct TCase {
        std::string Needle, Haystack;
        // Counted from one, so that 0 is free to mean "not found".
        std::size_t Position;
    };
    // An empty needle counts as not found, and so does one longer than the haystack. The NUL row
    // shows that the search goes by the string's length and does not stop at a zero byte.
    const TCase cases[] = {
        {"lo", "hello", 4},  {"l", "hello", 3},    {"hello", "hello", 1},  {"o", "hello", 5},
        {"x", "hello", 0},   {"", "hello", 0},     {"hello!", "hello", 0}, {"a", "", 0},
        {"\0"s, "a\0b"s, 2}, {"\x81", "A\x81", 2}, {"L", "hello", 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Needle + " in " + c.Haystack);
        EXPECT_EQ(TextPos(c.Needle, c.Haystack), c.Position);
    }
}

// 0x81 stands for a lead byte: it and the byte after it form one character.
const std::string Lead = "\x81";

TEST(KoTextPos, PlainSearchIsChosenWithoutLeadBytes) {
    const auto& leadBytes = SystemLeadBytes();
    // The position expected below holds only where the system marks no byte as a lead byte, so the
    // test stops here if the table has one.
    ASSERT_EQ(std::count(leadBytes.begin(), leadBytes.end(), true), 0);
    // A search that honoured lead bytes would skip the 'A' that follows 0x81.
    EXPECT_EQ(TextPos("A", Lead + "AA"), 2u);
}

TEST(KoTextPosMultiByte, NeverMatchesInsideATwoByteCharacter) {
    // The table is passed in by the test and does not come from the system, so the two-byte rules
    // can be tested on a machine that uses none. The empty braces set all entries to false.
    std::array<bool, 256> leadBytes{};
    leadBytes[0x81] = true;
    struct TCase {
        std::string Needle, Haystack;
        std::size_t Position;
    };
    // Pairs are formed from the left. In three lead bytes and a "B", bytes 1 and 2 are one
    // character and 3 and 4 the next, so "B" alone is not found but lead byte plus "B" is at 3.
    // With two lead bytes the "B" stands free at 3. A lead byte that ends the text has no partner
    // and can be matched alone.
    const TCase cases[] = {
        {"A", Lead + "AA", 3},
        {"A", Lead + "A", 0},
        {Lead + "A", "x" + Lead + "A", 2},
        {Lead, "A" + Lead, 2},
        {"B", Lead + Lead + "B", 3},
        {"B", Lead + Lead + Lead + "B", 0},
        {Lead + "B", Lead + Lead + Lead + "B", 3},
        {"", "abc", 0},
    };
    for (const TCase& c : cases) {
        // PrintToString escapes bytes that are not printable, which keeps the trace readable for
        // lead bytes.
        SCOPED_TRACE(::testing::PrintToString(c.Needle) + " in " +
                     ::testing::PrintToString(c.Haystack));
        EXPECT_EQ(TextPosMultiByte(c.Needle, c.Haystack, leadBytes), c.Position);
    }
}

// Indexes count from zero here, unlike the positions of TextPos, so "none" is -1.
TEST(KoIndexOfText, FindsTheFirstEqualEntry) {
    const std::vector<std::string> days = {"SUN", "MON", "TUE", "tue"};
    EXPECT_EQ(IndexOfText("TUE", days), 2);
    EXPECT_EQ(IndexOfText("tue", days), 3);
    EXPECT_EQ(IndexOfText("Tue", days), -1);
    // Without case both "TUE" at 2 and "tue" at 3 are equal to the text, and the earlier one wins.
    EXPECT_EQ(IndexOfText("Tue", days, false), 2);
    EXPECT_EQ(IndexOfText("WED", days, false), -1);
    EXPECT_EQ(IndexOfText("", {}), -1);
    // Whole entries are compared, so an empty text does match an empty entry, while TextPos never
    // finds an empty needle.
    EXPECT_EQ(IndexOfText("", {"a", ""}), 1);
}

TEST(KoTextEquals, IgnoresAsciiCaseOnly) {
    EXPECT_TRUE(TextEquals("Content-Type", "content-TYPE"));
    EXPECT_TRUE(TextEquals("", ""));
    EXPECT_FALSE(TextEquals("abc", "abcd"));
    EXPECT_FALSE(TextEquals("[", "{"));  // 0x5B and 0x7B differ by the case bit but are not letters
    // These bytes also differ by 0x20 only, but lie outside ASCII, so they stay different.
    EXPECT_FALSE(TextEquals("\xE9", "\xC9"));
}

TEST(KoCharAtIsOneOf, TestsTheCharacterAtAOneBasedPosition) {
    EXPECT_TRUE(CharAtIsOneOf("a:b", 2, ":;"));
    EXPECT_TRUE(CharAtIsOneOf("a:b", 3, "xb"));
    EXPECT_FALSE(CharAtIsOneOf("a:b", 1, ":;"));
    // A position past the end answers false, while one below 1 raises, as the loop further down
    // checks.
    EXPECT_FALSE(CharAtIsOneOf("a:b", 4, ":;"));
    EXPECT_FALSE(CharAtIsOneOf("", 1, ":;"));
    EXPECT_FALSE(CharAtIsOneOf("a:b", 2, ""));
    for (const std::int64_t position : {0, -1}) {
        SCOPED_TRACE(position);
        try {
            CharAtIsOneOf("a:b", position, ":;");
            // Reached only if the call returned. It records a failure without throwing, so the
            // handler below cannot swallow it.
            ADD_FAILURE() << "nothing raised";
        } catch (const EKoException& e) {
            // The handler would also take a class derived from EKoException, so the class name is
            // compared too.
            EXPECT_EQ(e.ClassName(), "EKoException");
            EXPECT_EQ(e.Message(), "Invalid ACharPos in CharIsInSet.");
        }
    }
}

TEST(KoChooseText, PicksByCondition) {
    EXPECT_EQ(ChooseText(true, "a", "b"), "a");
    EXPECT_EQ(ChooseText(false, "a", "b"), "b");
}

// --- Byte arrays ---

TEST(KoBytes, ValuesRoundTripInHostOrderAtAnyIndex) {
    // Three filler bytes put the word at 3, the single byte at 5, the 32-bit value at 6 and the
    // 64-bit one at 10. None of the multi-byte values then starts at a multiple of its size.
    TBytes bytes(3);
    const TBytes word = ValueToBytes(std::uint16_t{0xBEEF});
    const TBytes longInt = ValueToBytes(std::int32_t{-123456789});
    const TBytes int64 = ValueToBytes(std::int64_t{-0x0123456789ABCDEF});
    bytes.insert(bytes.end(), word.begin(), word.end());
    bytes.push_back(0x5A);
    bytes.insert(bytes.end(), longInt.begin(), longInt.end());
    bytes.insert(bytes.end(), int64.begin(), int64.end());
    // Odd indexes: the readers must not assume alignment.
    EXPECT_EQ(WordAt(bytes, 3), 0xBEEF);
    EXPECT_EQ(ByteAt(bytes, 5), 0x5A);
    EXPECT_EQ(LongIntAt(bytes, 6), -123456789);
    EXPECT_EQ(Int64At(bytes, 10), -0x0123456789ABCDEF);
}

TEST(KoBytes, ValueToBytesGivesTheValuesSizeAndLayout) {
    std::uint64_t u64 = 0x0102030405060708;
    TBytes expected(8);
    // Copying the value's own memory gives the expected bytes in whatever order the host uses.
    std::memcpy(expected.data(), &u64, 8);
    EXPECT_EQ(ValueToBytes(u64), expected);
    EXPECT_EQ(ValueToBytes(std::uint8_t{0xE9}), TBytes{0xE9});
    EXPECT_EQ(ValueToBytes('A'), TBytes{0x41});
    EXPECT_EQ(ValueToBytes(std::int16_t{-2}), (TBytes{0xFE, 0xFF}));
    EXPECT_EQ(ValueToBytes(std::uint32_t{0xFFFFFFFF}).size(), 4u);
    EXPECT_EQ(ValueToBytes(std::int64_t{-1}), TBytes(8, 0xFF));
    if constexpr (std::endian::native == std::endian::little) {
        EXPECT_EQ(ValueToBytes(std::uint16_t{0x1234}), (TBytes{0x34, 0x12}));
        EXPECT_EQ(ValueToBytes(std::int32_t{0x01020304}), (TBytes{4, 3, 2, 1}));
    }
    // The array has no terminator and holds a NUL in the middle, so only the length passed can
    // tell where the data ends.
    const char raw[] = {'a', '\0', 'b'};
    EXPECT_EQ(ValueToBytes(raw, 3), (TBytes{'a', 0, 'b'}));
    // A null pointer is accepted together with length zero and gives an empty array.
    EXPECT_EQ(ValueToBytes(nullptr, 0), TBytes{});
}

TEST(KoBytes, WritersPutHostOrderBytesWhereAsked) {
    // The 0xAA filler shows stray writes. The word covers bytes 1 and 2 and the long word 5 to 8,
    // the last of the array, so 0, 3 and 4 must keep the filler.
    TBytes bytes(9, 0xAA);
    CopyWordBytes(0x1234, bytes, 1);
    CopyLongWordBytes(0xCAFEBABE, bytes, 5);
    EXPECT_EQ(bytes[0], 0xAA);
    EXPECT_EQ(WordAt(bytes, 1), 0x1234);
    EXPECT_EQ(bytes[3], 0xAA);
    EXPECT_EQ(bytes[4], 0xAA);
    // LongIntAt returns a signed value, and 0xCAFEBABE has the top bit set, so it is cast back
    // before the comparison.
    EXPECT_EQ(static_cast<std::uint32_t>(LongIntAt(bytes, 5)), 0xCAFEBABE);
    // This covers bytes 0 to 3, including the word written before; byte 4 must still hold the
    // filler.
    SetFirstLongWord(bytes, 0x01020304);
    EXPECT_EQ(LongIntAt(bytes, 0), 0x01020304);
    EXPECT_EQ(bytes[4], 0xAA);
}

// Source and destination may be the same array. Copying upwards byte by byte would turn the first
// case into 1, 1, 1, 1, 5, because byte 1 is overwritten before it is read. Copying downwards
// would spoil the second case in the same way, giving 5, 4, 5, 4, 5.
TEST(KoBytes, CopyBytesMovesOverlappingRanges) {
    TBytes forward = {1, 2, 3, 4, 5};
    CopyBytes(forward, 0, forward, 1, 3);
    EXPECT_EQ(forward, (TBytes{1, 1, 2, 3, 5}));
    TBytes backward = {1, 2, 3, 4, 5};
    CopyBytes(backward, 2, backward, 0, 3);
    EXPECT_EQ(backward, (TBytes{3, 4, 5, 4, 5}));
    TBytes dest(2, 9);
    CopyBytes({7, 8}, 1, dest, 0, 1);
    EXPECT_EQ(dest, (TBytes{8, 9}));
    TBytes empty;
    // A count of zero at index zero is valid even when both arrays are empty.
    CopyBytes({}, 0, empty, 0, 0);
    EXPECT_TRUE(empty.empty());
}

TEST(KoBytes, IPv6AtTakesSixteenBytesAsEightGroups) {
    // Distinct values from 0 to 16 reveal a group taken from the wrong place. Reading from index
    // 1, group 7 uses bytes 15 and 16, exactly the end of the array.
    TBytes bytes(17);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    TKoIPv6Address address{};
    IPv6At(bytes, 1, address);
    for (std::size_t group = 0; group < 8; ++group) {
        SCOPED_TRACE(group);
        // Each group equals the word in host order at its place, so no byte swapping takes place.
        EXPECT_EQ(address[group], WordAt(bytes, 1 + 2 * group));
    }
}

TEST(KoTextToBytes, OneBytePerCharacter) {
    EXPECT_EQ(TextToBytes("\xE9"), TBytes{0xE9});
    EXPECT_EQ(TextToBytes("a\0b"s, en8Bit), (TBytes{'a', 0, 'b'}));
    EXPECT_EQ(TextToBytes(""), TBytes{});
    try {
        // An unspecified encoding is refused and does not fall back to a default.
        TextToBytes("x", enUnspecified);
        ADD_FAILURE() << "nothing raised";
    } catch (const EKoException& e) {
        EXPECT_EQ(e.ClassName(), "EKoException");
        EXPECT_EQ(e.Message(), "No encoding specified.");
    }
}

TEST(KoBytesToText, CopiesFromTheStartUpToTheLimit) {
    const TBytes abc = {0x41, 0x42, 0x43};
    struct TCase {
        std::int64_t Start, Max;
        std::string Text;
    };
    // A limit of -1 means up to the end, and a limit past the end is cut: from 2 with at most 5
    // leaves just "C".
    const TCase cases[] = {
        {0, -1, "ABC"}, {1, 1, "B"}, {1, -1, "BC"}, {2, 5, "C"}, {0, 0, ""}, {0, 3, "ABC"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.Start << "," << c.Max);
        EXPECT_EQ(BytesToText(abc, c.Start, c.Max), c.Text);
    }
    // Start 0 is accepted for an empty array, although it equals the size; for a filled array a
    // start equal to the size raises.
    EXPECT_EQ(BytesToText({}, 0), "");
    EXPECT_EQ(BytesToText({0xE9, 0x00, 0xFF}), "\xE9\0\xFF"s);
}

TEST(KoBytesToText, StartOutsideTheArrayRaises) {
    struct TCase {
        TBytes Bytes;
        std::int64_t Start;
    };
    // INT64_MAX is the extreme where a check that first added something to the start would
    // overflow.
    const TCase cases[] = {{{}, 1}, {{}, -1}, {{1, 2, 3}, 3}, {{1, 2, 3}, -1}, {{1}, INT64_MAX}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.Bytes.size() << " bytes from " << c.Start);
        try {
            BytesToText(c.Bytes, c.Start);
            ADD_FAILURE() << "nothing raised";
        } catch (const EKoRangeException& e) {
            EXPECT_EQ(e.Message(), "Index out of bounds.");
        }
    }
}

// --- Streams ---

class KoStreamHelpers : public ::testing::Test {
protected:
    void SetUp() override {
        // Starting at position 2 leaves "cdef" to read and shows that the helpers go on from the
        // current position and do not rewind.
        stream_.WriteBuffer("abcdef", 6);
        stream_.SetPosition(2);
    }
    TMemoryStream stream_;
};

TEST_F(KoStreamHelpers, ReadsToTheEndForMinusOne) {
    TBytes bytes;
    EXPECT_EQ(ReadBytesFromStream(&stream_, bytes), 4);
    EXPECT_EQ(bytes, (TBytes{'c', 'd', 'e', 'f'}));
    EXPECT_EQ(stream_.Position(), 6);
    // At the end of the stream the answer is 0 and the array keeps the four bytes of the read
    // before, so the size alone does not tell how much arrived.
    EXPECT_EQ(ReadBytesFromStream(&stream_, bytes), 0);
    EXPECT_EQ(bytes.size(), 4u);
}

TEST_F(KoStreamHelpers, GrowsTheArrayToOffsetPlusCountAndKeepsWhatWasThere) {
    TBytes bytes = {'x'};
    // Two bytes at offset 3 need a size of 5, so the array grows from 1 to 5 and the gap at 1 and
    // 2 is filled with zeros.
    EXPECT_EQ(ReadBytesFromStream(&stream_, bytes, 2, 3), 2);
    EXPECT_EQ(bytes, (TBytes{'x', 0, 0, 'c', 'd'}));
    // An array already longer than offset plus count is not cut: "ef" lands at 1 and 2, and the
    // other six bytes stay.
    TBytes longer(8, '.');
    EXPECT_EQ(ReadBytesFromStream(&stream_, longer, 2, 1), 2);
    EXPECT_EQ(BytesToText(longer), ".ef.....");
}

TEST_F(KoStreamHelpers, AnswersWhatTheStreamDelivered) {
    TBytes bytes;
    // The array is sized for the ten bytes asked for, though only four were left. The caller must
    // use the returned count to know which bytes are data.
    EXPECT_EQ(ReadBytesFromStream(&stream_, bytes, 10), 4);
    EXPECT_EQ(bytes.size(), 10u);
    EXPECT_EQ(BytesToText(bytes, 0, 4), "cdef");
}

TEST_F(KoStreamHelpers, CountZeroReadsNothing) {
    TBytes bytes = {'x'};
    // With nothing to read, the array is not even grown to the offset 5.
    EXPECT_EQ(ReadBytesFromStream(&stream_, bytes, 0, 5), 0);
    EXPECT_EQ(bytes, TBytes{'x'});
    EXPECT_EQ(stream_.Position(), 2);
}

TEST_F(KoStreamHelpers, ReadsText) {
    EXPECT_EQ(ReadTextFromStream(&stream_, 3), "cde");
    // Only one character is left, so the text is shorter than asked and nothing raises.
    EXPECT_EQ(ReadTextFromStream(&stream_, 3), "f");
    EXPECT_EQ(ReadTextFromStream(&stream_), "");
    stream_.SetPosition(0);
    EXPECT_EQ(ReadTextFromStream(&stream_), "abcdef");
}

TEST(KoStreamWriters, WriteTheAskedPart) {
    struct TCase {
        TBytes Bytes;
        std::int64_t Size;
        std::string Written;
    };
    // A size of -1 writes the whole array, and a size above the array's length is cut to it, so
    // 100 for three bytes writes three.
    const TCase cases[] = {
        {{'a', 'b', 'c'}, -1, "abc"},
        {{'a', 'b', 'c'}, 2, "ab"},
        {{'a', 'b', 'c'}, 100, "abc"},
        {{'a', 'b', 'c'}, 0, ""},
        {{}, -1, ""},
        {{}, 5, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.Bytes.size() << " bytes, size " << c.Size);
        TStringStream stream;
        WriteBytesToStream(&stream, c.Bytes, c.Size);
        EXPECT_EQ(stream.DataString(), c.Written);
    }
    // The text goes out byte for byte, with no length in front and no terminator behind; the empty
    // text adds nothing.
    TStringStream text;
    WriteTextToStream(&text, "\xE9\0x"s);
    WriteTextToStream(&text, "");
    EXPECT_EQ(text.DataString(), "\xE9\0x"s);
}

// --- Ticks and threads ---

TEST(KoTickSpan, CountsAcrossTheWrapOneShort) {
    struct TCase {
        std::uint32_t Old, New, Span;
    };
    // When New is below Old, the span is (4294967295 - Old) + New. From 4294967290 to 5 that is 5
    // + 5 = 10, one less than the 11 steps a wrapping counter takes. From 4294967295 to 0 it is
    // therefore 0.
    const TCase cases[] = {
        {10, 25, 15},         {7, 7, 0},           {0, 4294967295u, 4294967295u},
        {4294967290u, 5, 10}, {4294967295u, 0, 0}, {1, 0, 4294967294u},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.Old << " -> " << c.New);
        EXPECT_EQ(TickSpan(c.Old, c.New), c.Span);
    }
}

// Counter * 1000 / Frequency without the overflow of the product, exact to the millisecond:
// whole seconds and the remainder apart. The 64-bit product may wrap; the low 32 bits, all a
// tick keeps, stay right.
std::uint32_t CounterMilliseconds(std::int64_t Counter, std::int64_t Frequency) {
    // Frequency must be above zero. With a counter of 25 at 10 counts a second, there are 2 whole
    // seconds and a remainder of 5, giving 2000 + 500 = 2500.
    const auto seconds = static_cast<std::uint64_t>(Counter / Frequency);
    const auto remainder = static_cast<std::uint64_t>(Counter % Frequency);
    const auto frequency = static_cast<std::uint64_t>(Frequency);
    return static_cast<std::uint32_t>(seconds * 1000u + remainder * 1000u / frequency);
}

TEST(KoMillisecondTicks, FollowsTheHighResolutionCounterInMilliseconds) {
    std::int64_t before = 0, after = 0, frequency = 0;
    // Without a counter there is nothing to compare with, so the test is skipped and not failed.
    if (!QueryHighResolutionCounter(before, frequency)) GTEST_SKIP() << "no counter";
    const std::uint32_t ticks = MillisecondTicks();
    ASSERT_TRUE(QueryHighResolutionCounter(after, frequency));
    const std::uint32_t low = CounterMilliseconds(before, frequency);
    const std::uint32_t high = CounterMilliseconds(after, frequency);
    // The tick was read between the two counter readings. Distances from the first are compared,
    // not the raw values, because the 32-bit count may wrap in between. A tick earlier than the
    // first reading would give a huge span and fail.
    EXPECT_LE(TickSpan(low, ticks), TickSpan(low, high));
}

TEST(KoMillisecondTicks, PauseLastsAtLeastItsTime) {
    const std::uint32_t start = MillisecondTicks();
    PauseMilliseconds(20);
    // Only the lower bound is checked, since a busy system may wake the thread much later.
    EXPECT_GE(TickSpan(start, MillisecondTicks()), 20u);
}

TEST(KoThreadNames, NamesTheCallingThreadOnly) {
    const std::string mainName = test::CurrentThreadName();
    std::string seen;
    std::thread worker([&seen] {
        NameCurrentThread("KoWorker");
        // The name is read inside the worker, because it belongs to the running thread and is gone
        // once that ends.
        seen = test::CurrentThreadName();
        // The result is not compared; the point is that an overlong name raises nothing, as an
        // exception leaving the thread function would end the whole process.
        NameCurrentThread("a name far longer than the kernel keeps");
    });
    // The join comes before the read of seen, which the worker writes without a lock.
    worker.join();
    EXPECT_EQ(seen, "KoWorker");
    EXPECT_EQ(test::CurrentThreadName(), mainName);
}

}  // namespace
}  // namespace ko
