#include "ko/net/KoIOHandler.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "ko/core/KoException.h"
#include "ko/net/KoIntercept.h"
#include "support/IOHandlerFixture.h"
#include "support/MemoryTransport.h"

namespace ko {
namespace {

using test::Bytes;
using test::Chunk;
using test::IOHandlerTest;
using test::PeerCloses;
using test::Silence;
using test::TKoMemoryTransport;
using test::TPeerStep;

// --- ReadLine ------------------------------------------------------------------------------

TEST_F(IOHandlerTest, ReadLineCutsAtTheTerminator) {
    struct Case {
        const char* name;
        std::string input;
        std::string terminator;
        std::string line;
        std::string left;
    };
    const Case cases[] = {
        {"CR LF", "abc\r\nrest", "", "abc", "rest"},
        {"LF alone", "abc\nrest", "\n", "abc", "rest"},
        {"empty line", "\r\n", "", "", ""},
        {"CR kept for other terminators", "x\r.y", ".", "x\r", "y"},
        {"multi-byte terminator", "a\r\nb\r\n.\r\nc", "\r\n.\r\n", "a\r\nb", "c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TKoMemoryTransport h;
        h.OpenHandler();
        h.Script({Chunk(c.input)});
        EXPECT_EQ(h.ReadLine(c.terminator), c.line);
        EXPECT_FALSE(h.LastLineTimedOut());
        EXPECT_EQ(h.TakeInputText(), c.left);
    }
}

TEST(IOHandlerReadLineSplitTest, FindsLinesWhereverTheChunksSplit) {
    struct Case {
        std::string terminator;
        std::string message;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"\n", "first line\r\nsecond\n\r\n", {"first line", "second", ""}},
        {"\r\n", "ab\r\r\n\ncd\r\n", {"ab\r", "\ncd"}},
        {"\r\n.\r\n", "x\r\n.\r\r\n.\r\n", {"x\r\n.\r"}},
    };
    for (const Case& c : cases) {
        for (std::size_t split = 1; split < c.message.size(); ++split) {
            SCOPED_TRACE(testing::Message()
                         << "terminator size " << c.terminator.size() << ", split at " << split);
            TKoMemoryTransport h;
            h.OpenHandler();
            h.Script({Chunk(c.message.substr(0, split)), Chunk(c.message.substr(split))});
            for (const std::string& line : c.lines) EXPECT_EQ(h.ReadLine(c.terminator), line);
            EXPECT_TRUE(h.HasNoInput());
        }
    }
}

TEST_F(IOHandlerTest, ReadLineFindsATerminatorArrivingOneByteAtATime) {
    // The 18 bytes arrive in 18 fills, so each fill can complete at most one more byte of the
    // terminator. The first CR belongs to the line.
    const std::string message = "a long line.\r\r\n.\r\n";
    for (char byte : message) handler.Script({Chunk(std::string(1, byte))});
    EXPECT_EQ(handler.ReadLine("\r\n.\r\n"), "a long line.\r");
    EXPECT_TRUE(handler.HasNoInput());
}

TEST(IOHandlerMaxLineTest, LongLinesRaiseOrSplit) {
    struct Case {
        const char* name;
        std::string input;
        TKoMaxLineAction action;
        bool raises;
        std::string line;
        bool split;
        std::string next;  // what the following ReadLine answers ("" for nothing read)
    };
    const Case cases[] = {
        {"exactly the maximum", "0123456789\nz\n", maException, false, "0123456789", false, "z"},
        {"one more", "0123456789A\n", maException, true, "", false, ""},
        {"one more, no LF yet", "0123456789A", maException, true, "", false, ""},
        {"the CR counts", "0123456789\r\n", maException, true, "", false, ""},
        {"split", "0123456789A\n", maSplit, false, "0123456789", true, "A"},
        {"split, no LF yet", "0123456789AB", maSplit, false, "0123456789", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TKoMemoryTransport h;
        h.OpenHandler();
        h.SetMaxLineLength(10);
        h.SetMaxLineAction(c.action);
        h.Script({Chunk(c.input)});
        if (c.raises) {
            try {
                h.ReadLine();
                ADD_FAILURE() << "no exception";
            } catch (const EKoReadLnMaxLineLengthExceeded& e) {
                EXPECT_EQ(e.Message(), "Max line length exceeded.");
            }
            EXPECT_EQ(h.PendingInput()->ByteCount(), static_cast<int>(c.input.size()));
            continue;
        }
        EXPECT_EQ(h.ReadLine(), c.line);
        EXPECT_EQ(h.LastLineSplit(), c.split);
        if (!c.next.empty()) {
            EXPECT_EQ(h.ReadLine(), c.next);
            EXPECT_FALSE(h.LastLineSplit());
        }
    }
}

TEST_F(IOHandlerTest, ReadLineMaxLengthArgumentOverridesTheProperty) {
    // Only the length is overridden by the argument; the choice to split still comes from this
    // property.
    handler.SetMaxLineAction(maSplit);
    handler.Script({Chunk("abcdefgh\n")});
    EXPECT_EQ(handler.ReadLine("\n", -1, 3), "abc");
    EXPECT_EQ(handler.ReadLine("\n", -1, 0), "defgh");  // 0: no limit
}

TEST_F(IOHandlerTest, ReadLineTimeOutAnswersEmptyTextAndKeepsTheBytes) {
    // The first ReadLine uses up "par" and the silence, the second takes "tial\n" and joins it to
    // the three bytes kept. That makes three fills, each with the default time-out of -1.
    handler.Script({Chunk("par"), Silence(), Chunk("tial\n")});
    EXPECT_EQ(handler.ReadLine(), "");
    EXPECT_TRUE(handler.LastLineTimedOut());
    EXPECT_EQ(handler.ReadLine(), "partial");
    EXPECT_FALSE(handler.LastLineTimedOut());
    EXPECT_EQ(handler.TimeoutsSeen, (std::vector<int>{-1, -1, -1}));
}

TEST_F(IOHandlerTest, ReadLineWithTimeOutZeroLooksOnce) {
    // The first zero in TimeoutsSeen is the test's own fill, the second the look made by the
    // second ReadLine. That look brings in "late\n", yet the read still answers a time-out.
    handler.Script({Chunk("ready\n"), Chunk("late\n")});
    handler.FillInputBuffer(false, 0, false);
    EXPECT_EQ(handler.ReadLine("\n", 0), "ready");  // already buffered: no look at all
    EXPECT_EQ(handler.ReadLine("\n", 0), "");       // one look, and the time is up
    EXPECT_TRUE(handler.LastLineTimedOut());
    EXPECT_EQ(handler.ReadLine("\n", 0), "late");  // the look brought it into the buffer
    EXPECT_EQ(handler.TimeoutsSeen, (std::vector<int>{0, 0}));
}

TEST_F(IOHandlerTest, ReadLineIntoOverwritesTheCallersStringAndAnswersFalseOnTimeOut) {
    handler.SetMaxLineLength(10);
    handler.SetMaxLineAction(maSplit);
    // One chunk holds a plain line, a blank line, a line of 12 characters that splits into 10 and
    // 2, and the start of a line cut by the silence. The blank line and the time-out both give
    // empty text; only the answer and LastLineTimedOut tell them apart.
    handler.Script({Chunk("ab\r\n\r\n0123456789XY\npar"), Silence(), Chunk("tial\n")});
    struct TExpected {
        bool Answer;
        std::string Line;
        bool Split;
        bool TimedOut;
    };
    const TExpected expected[] = {
        {true, "ab", false, false}, {true, "", false, false}, {true, "0123456789", true, false},
        {true, "XY", false, false}, {false, "", false, true}, {true, "partial", false, false},
    };
    // Longer than every line, so a line shorter than what the string held must not keep its tail.
    std::string line(40, '#');
    for (const TExpected& e : expected) {
        SCOPED_TRACE("line " + e.Line);
        EXPECT_EQ(handler.ReadLineInto(line), e.Answer);
        EXPECT_EQ(line, e.Line);
        EXPECT_EQ(handler.LastLineSplit(), e.Split);
        EXPECT_EQ(handler.LastLineTimedOut(), e.TimedOut);
    }
}

TEST_F(IOHandlerTest, ReadLineIntoRaisesAsReadLineDoesAndKeepsTheString) {
    handler.SetMaxLineLength(3);
    // "long" has 4 characters against a limit of 3. It raises, stays buffered, and is read once
    // the limit is lifted by the argument 0; only then is the close reached.
    handler.Script({Chunk("long\n"), PeerCloses()});
    std::string line = "kept";
    EXPECT_THROW(handler.ReadLineInto(line), EKoReadLnMaxLineLengthExceeded);
    EXPECT_EQ(line, "kept");
    EXPECT_EQ(handler.ReadLineInto(line, "\n", -1, 0), true) << "0: no limit";
    EXPECT_EQ(line, "long");
    EXPECT_THROW(handler.ReadLineInto(line), EKoConnClosedGracefully);
}

TEST_F(IOHandlerTest, PeerClosingInTheMiddleOfALineRaisesAndKeepsTheBytes) {
    // At the close 11 bytes are buffered, so the fill that sees it does not raise; ReadLine has to
    // raise afterwards, because the line can no longer be completed.
    handler.Script({Chunk("no line "), Chunk("end"), PeerCloses()});
    EXPECT_THROW(handler.ReadLine(), EKoConnClosedGracefully);
    EXPECT_TRUE(handler.PeerClosed());
    EXPECT_FALSE(handler.OpenFlag());
    EXPECT_EQ(handler.TakeInputText(), "no line end");
}

TEST_F(IOHandlerTest, BufferedLinesStayReadableAfterTheClose) {
    handler.Script({Chunk("one\ntwo\n"), PeerCloses()});
    // Takes only the first step, leaving "two\n" buffered and the close still in the script.
    EXPECT_EQ(handler.ReadLine(), "one");
    handler.PollSource(0);  // notices the close
    EXPECT_FALSE(handler.OpenFlag());
    EXPECT_EQ(handler.ReadLine(), "two");
    EXPECT_THROW(handler.ReadLine(), EKoConnClosedGracefully);
}

TEST_F(IOHandlerTest, ReadNonEmptyLineSkipsBlankLinesUpToTheTries) {
    // Lines are trimmed before they are judged, so " " counts as blank and "\t x " becomes "x" on
    // the third try. In the second script two tries are spent on " " and "", and "late" is left
    // for the next read.
    handler.Script({Chunk(" \r\n\r\n\t x \r\n")});
    EXPECT_EQ(handler.ReadNonEmptyLine(5), "x");
    handler.Script({Chunk(" \n\nlate\n")});
    EXPECT_EQ(handler.ReadNonEmptyLine(2), "");
    EXPECT_EQ(handler.ReadLine(), "late");
}

TEST(IOHandlerUnopenedTest, ReadsBeforeOpeningRaiseNotConnected) {
    TKoMemoryTransport h;
    EXPECT_FALSE(h.IsConnected());
    EXPECT_TRUE(h.HasNoInput());
    EXPECT_EQ(h.TakeInputText(), "");
    EXPECT_THROW(h.ReadLine(), EKoException);
    TBytes bytes;
    EXPECT_THROW(h.ReadIntoBytes(bytes, 1), EKoException);
}

// --- Counted reads and numbers ---------------------------------------------------------------

TEST_F(IOHandlerTest, ReadIntoBytesWaitsForTheCountAndPlacesTheBytes) {
    // Three bytes need both chunks and leave "def" buffered. The second read appends "de", which
    // leaves "f".
    handler.Script({Chunk("ab"), Chunk("cdef")});
    TBytes bytes = TextToBytes("XYZ12");
    handler.ReadIntoBytes(bytes, 3, false);  // over the front, keeping the tail
    EXPECT_EQ(BytesToText(bytes), "abc12");
    handler.ReadIntoBytes(bytes, 2, true);
    EXPECT_EQ(BytesToText(bytes), "abc12de");
    handler.ReadIntoBytes(bytes, 0, true);  // nothing
    // A count of -1 takes whatever is buffered, here the "f".
    handler.ReadIntoBytes(bytes, -1, true);
    EXPECT_EQ(BytesToText(bytes), "abc12def");
}

TEST_F(IOHandlerTest, ReadIntoBytesRaisesOnTimeOutAndOnClose) {
    // One byte of two arrives. Neither failed read consumes it, so it can still be taken after the
    // close.
    handler.Script({Chunk("a"), Silence()});
    TBytes bytes;
    EXPECT_THROW(handler.ReadIntoBytes(bytes, 2), EKoReadTimeout);
    handler.Script({PeerCloses()});
    EXPECT_THROW(handler.ReadIntoBytes(bytes, 2), EKoConnClosedGracefully);
    EXPECT_EQ(handler.TakeInputText(), "a");
}

TEST_F(IOHandlerTest, NumbersTravelInNetworkOrder) {
    // Network order puts the most significant byte first; -2 becomes FF FF FF FE in two's
    // complement. Feeding the sent bytes back checks the readers against the same layout.
    handler.WriteInt32Value(0x01020304);
    handler.WriteInt64Value(0x0102030405060708LL);
    handler.WriteInt32Value(-2);
    EXPECT_EQ(handler.AllSent(),
              Bytes({1, 2, 3, 4, 1, 2, 3, 4, 5, 6, 7, 8, 0xFF, 0xFF, 0xFF, 0xFE}));
    handler.Script({Chunk(handler.AllSent())});
    EXPECT_EQ(handler.ReadInt32Value(), 0x01020304);
    EXPECT_EQ(handler.ReadInt64Value(), 0x0102030405060708LL);
    EXPECT_EQ(handler.ReadInt32Value(), -2);
}

TEST_F(IOHandlerTest, NumbersWithoutConversionKeepHostOrder) {
    handler.WriteInt32Value(0x01020304, false);
    // The expected bytes are copied from an integer in memory, so the test holds on little-endian
    // and big-endian hosts alike.
    std::uint32_t host = 0x01020304;
    EXPECT_EQ(handler.AllSent(), std::string(reinterpret_cast<const char*>(&host), 4));
    handler.Script({Chunk(handler.AllSent()), Chunk("Z")});
    EXPECT_EQ(handler.ReadInt32Value(false), 0x01020304);
    EXPECT_EQ(handler.ReadOneChar(), 'Z');
}

// --- ReadToStream --------------------------------------------------------------------------

/// How a ReadToStream case reads: the count of the case, until the peer closes, or a size the
/// peer sends first as a 32- or 64-bit number.
enum TReadMode { Counted, UntilClose, PeerSized32, PeerSized64 };

TEST(IOHandlerReadToStreamTest, StoresWhatArrivesAndLeavesTheRestBuffered) {
    struct Case {
        const char* name;
        std::string buffered;  // already received when the read starts
        std::vector<TPeerStep> script;
        TReadMode mode;
        std::int64_t count;
        std::string stream;
        std::string left;
    };
    const std::string size3 = Bytes({0, 0, 0, 3});
    const std::string size2Wide = Bytes({0, 0, 0, 0, 0, 0, 0, 2});
    const Case cases[] = {
        {"until close", "", {Chunk("ab"), Chunk("cde"), PeerCloses()}, UntilClose, 0, "abcde", ""},
        {"until close, buffered", "ab", {Chunk("c"), PeerCloses()}, UntilClose, 0, "abc", ""},
        {"fewer than buffered", "abcdefgh", {}, Counted, 5, "abcde", "fgh"},
        {"more than buffered", "abc", {Chunk("de"), Chunk("fgh")}, Counted, 6, "abcdef", "gh"},
        {"count 0", "abc", {}, Counted, 0, "", "abc"},
        {"32-bit size", "", {Chunk(size3 + "xyzrest")}, PeerSized32, 0, "xyz", "rest"},
        {"64-bit size", "", {Chunk(size2Wide + "xyz")}, PeerSized64, 0, "xy", "z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TKoMemoryTransport h;
        h.OpenHandler();
        h.SetWideStreamSizes(c.mode == PeerSized64);
        if (!c.buffered.empty()) h.PendingInput()->Append(TextToBytes(c.buffered));
        for (const TPeerStep& step : c.script) h.Script({step});
        TStringStream stream;
        h.ReadToStream(&stream, c.mode == Counted ? c.count : -1, c.mode == UntilClose);
        EXPECT_EQ(stream.DataString(), c.stream);
        EXPECT_EQ(stream.Position(), static_cast<std::int64_t>(c.stream.size()));
        EXPECT_EQ(h.TakeInputText(), c.left);
        EXPECT_EQ(h.WorkLevel(wmRead), 0);
    }
}

TEST_F(IOHandlerTest, ACountedReadCutShortByTheCloseStoresWhatArrivedAndRaises) {
    const std::string sixty(60, 's');
    // Only 40 + 20 = 60 of the 100 bytes arrive before the close.
    handler.Script({Chunk(sixty.substr(0, 40)), Chunk(sixty.substr(40)), PeerCloses()});
    TStringStream stream;
    EXPECT_THROW(handler.ReadToStream(&stream, 100), EKoConnClosedGracefully);
    EXPECT_EQ(stream.DataString(), sixty);  // presized to 100, cut back to what arrived
    EXPECT_EQ(handler.WorkLevel(wmRead), 0);
}

TEST_F(IOHandlerTest, ACountedReadThatTimesOutStoresWhatArrivedAndRaises) {
    // The two bytes that arrive must reach the stream before the time-out is raised.
    handler.Script({Chunk("ab"), Silence()});
    TStringStream stream;
    EXPECT_THROW(handler.ReadToStream(&stream, 5), EKoReadTimeout);
    EXPECT_EQ(stream.DataString(), "ab");
    EXPECT_EQ(handler.WorkLevel(wmRead), 0);
}

TEST_F(IOHandlerTest, ReadToStreamRaisesWhenTheCloseWasNoticedBeforehand) {
    handler.Script({Chunk("partial"), PeerCloses()});
    handler.FillInputBuffer(false, 0, false);
    handler.FillInputBuffer(false, 0, false);  // the close: the handler is closed, bytes stay
    TStringStream stream;
    EXPECT_THROW(handler.ReadToStream(&stream, 10), EKoConnClosedGracefully);
    EXPECT_EQ(stream.DataString(), "partial");
}

TEST_F(IOHandlerTest, ReadToStreamWritesAtThePositionAndCutsTheRest) {
    TStringStream stream("0123456789");
    // "ab" replaces the characters at positions 2 and 3, and the old "456789" behind them is cut
    // off.
    stream.SetPosition(2);
    handler.Script({Chunk("ab"), PeerCloses()});
    handler.ReadToStream(&stream, -1, true);
    EXPECT_EQ(stream.DataString(), "01ab");
}

TEST_F(IOHandlerTest, ReadToStreamRefusesANegativeSizeFromThePeer) {
    // The first four bytes read as -2. They are consumed before the size is refused, so only "xy"
    // is left.
    handler.Script({Chunk(Bytes({0xFF, 0xFF, 0xFF, 0xFE}) + "xy")});
    TStringStream stream;
    EXPECT_THROW(handler.ReadToStream(&stream), EKoRangeException);
    EXPECT_EQ(handler.TakeInputText(), "xy");
}

TEST_F(IOHandlerTest, ReadToStreamCountsItsWork) {
    std::vector<std::int32_t> begins, totals;
    int ends = 0;
    // The beginning reports the expected total of 10. Each later report is a running total and not
    // the size of a chunk: 4, then 4 + 6 = 10.
    handler.SetOnWorkBegin(
        [&](TComponent*, TWorkMode, std::int32_t AMax) { begins.push_back(AMax); });
    handler.SetOnWork(
        [&](TComponent*, TWorkMode, std::int32_t ACount) { totals.push_back(ACount); });
    handler.SetOnWorkEnd([&](TComponent*, TWorkMode) { ++ends; });
    handler.Script({Chunk("abcd"), Chunk("efghij")});
    TStringStream stream;
    handler.ReadToStream(&stream, 10);
    EXPECT_EQ(begins, (std::vector<std::int32_t>{10}));
    EXPECT_EQ(totals, (std::vector<std::int32_t>{4, 10}));
    EXPECT_EQ(ends, 1);
}

// --- ReadAll, CaptureLines, InputLine ------------------------------------------------------

TEST_F(IOHandlerTest, ReadAllCollectsEverythingUntilTheClose) {
    // Silence does not end the read, only the close does. Four steps make four fills, each waiting
    // 250; a second ReadAll on the closed handler answers empty text without raising.
    handler.Script({Chunk("ab"), Silence(), Chunk("cd"), PeerCloses()});
    EXPECT_EQ(handler.ReadAll(), "abcd");
    EXPECT_EQ(handler.TimeoutsSeen, (std::vector<int>{250, 250, 250, 250}));
    EXPECT_EQ(handler.WorkLevel(wmRead), 0);
    EXPECT_EQ(handler.ReadAll(), "");
}

TEST(IOHandlerCaptureTest, CapturesUpToTheDelimiter) {
    struct Case {
        const char* name;
        std::string input;
        bool dotTransparency;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"dot transparency",
         "a\r\n..b\r\n.c\r\n...\r\n.\r\nafter\r\n",
         true,
         {"a", ".b", ".c", ".."}},
        {"plain", "a\r\n..b\r\n.\r\n", false, {"a", "..b"}},
        {"nothing", ".\r\n", true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TKoMemoryTransport h;
        h.OpenHandler();
        h.Script({Chunk(c.input)});
        TStringList list;
        int count = -1;
        h.CaptureLines(&list, count, ".", c.dotTransparency);
        EXPECT_EQ(std::vector<std::string>(list.begin(), list.end()), c.lines);
        EXPECT_EQ(count, static_cast<int>(c.lines.size()));
        EXPECT_EQ(h.WorkLevel(wmRead), 0);
    }
}

TEST_F(IOHandlerTest, CaptureIntoAStreamEndsEachLineWithCRLF) {
    // The input ends its lines with LF alone, so the CR LF in the stream comes from the capture.
    handler.Script({Chunk("one\n..two\nEND\n")});
    TStringStream stream;
    int count = 0;
    handler.CaptureLines(static_cast<TStream*>(&stream), count, "END", true);
    EXPECT_EQ(stream.DataString(), "one\r\n.two\r\n");
    EXPECT_EQ(count, 2);
}

TEST_F(IOHandlerTest, CaptureLineLimitIsCheckedBeforeEachFurtherLine) {
    // The count is compared before each further line: 0, 1 and 2 pass, 3 raises, and "4" is not
    // stored.
    handler.SetCaptureLineLimit(2);
    handler.Script({Chunk("1\n2\n3\n4\n.\n")});
    TStringList list;
    int count = 0;
    try {
        handler.CaptureLines(&list, count, ".", false);
        FAIL() << "no exception";
    } catch (const EKoMaxCaptureLineExceeded& e) {
        EXPECT_EQ(e.Message(), "Maximum number of line allowed exceeded");
    }
    EXPECT_EQ(count, 3);  // the third line passes: only a count above the limit refuses
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(handler.WorkLevel(wmRead), 0);
}

TEST_F(IOHandlerTest, CaptureRefusesANullTargetAndStopsOnTimeOut) {
    int count = 0;
    try {
        // The cast picks the stream overload, since a bare nullptr would fit the list overload
        // too.
        handler.CaptureLines(static_cast<TStream*>(nullptr), count, ".", true);
        FAIL() << "no exception";
    } catch (const EKoObjectTypeNotSupported& e) {
        EXPECT_EQ(e.Message(), "Object type not supported.");
    }
    // The line captured before the time-out stays in the list.
    handler.Script({Chunk("a\n"), Silence()});
    TStringList list;
    EXPECT_THROW(handler.CaptureLines(&list, count, ".", true), EKoReadTimeout);
    EXPECT_EQ(list.Count(), 1);
}

TEST_F(IOHandlerTest, InputLineEditsAndEchoes) {
    struct Case {
        const char* name;
        std::string typed;
        std::string mask;
        bool echo;
        int tabWidth;
        int maxLength;
        std::string line;
        std::string echoed;
    };
    const Case cases[] = {
        {"editing", "ab\bc\td\x1b\r\n", "", true, 4, -1, "ac  d", "ab\b \bc  d\r\n"},
        {"mask", "pw\n", "*", true, 4, -1, "pw", "**\r\n"},
        {"backspace on empty", "\bx\n", "", true, 4, -1, "x", "x\r\n"},
        {"raw tab", "a\tb\n", "", true, 0, -1, "a\tb", "a\tb\r\n"},
        {"no echo", "abc\n", "", false, 4, -1, "abc", ""},
        {"characters past the maximum are dropped", "abcdef\n", "", false, 4, 2, "abc", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TKoMemoryTransport h;
        h.OpenHandler();
        h.Script({Chunk(c.typed)});
        EXPECT_EQ(h.InputLine(c.mask, c.echo, c.tabWidth, c.maxLength), c.line);
        EXPECT_EQ(h.AllSent(), c.echoed);
        EXPECT_TRUE(h.HasNoInput());
    }
}

// --- Life cycle ----------------------------------------------------------------------------

TEST_F(IOHandlerTest, OpeningAgainDropsBytesOfTheEarlierConnection) {
    handler.Script({Chunk("old"), PeerCloses()});
    // The first fill stores "old", the second meets the close. The handler then counts as
    // disconnected while its three bytes are still buffered.
    handler.FillInputBuffer(false, 0, false);
    handler.FillInputBuffer(false, 0, false);
    EXPECT_FALSE(handler.IsConnected());
    EXPECT_EQ(handler.PendingInput()->ByteCount(), 3);
    // Opening again must clear both the buffer and the mark of the peer's close; otherwise the new
    // connection would start with old bytes or as already closed.
    handler.OpenHandler();
    EXPECT_TRUE(handler.IsConnected());
    EXPECT_FALSE(handler.PeerClosed());
    EXPECT_TRUE(handler.HasNoInput());
    EXPECT_NE(handler.ReceiveStage(), nullptr);
}

TEST_F(IOHandlerTest, ConsumedInputCountsAsReadWork) {
    std::vector<std::int32_t> totals;
    handler.SetOnWork([&](TComponent*, TWorkMode AMode, std::int32_t ACount) {
        EXPECT_EQ(AMode, wmRead);
        totals.push_back(ACount);
    });
    handler.SetMaxLineLength(4);
    handler.SetMaxLineAction(maSplit);
    handler.Script({Chunk("ab\r\ncdefg\nh.\r\n.\r\nmore")});
    // Totals grow by what is consumed, terminators included: 4 for "ab" and CR LF, 4 for the split
    // piece, 2 for "g" and LF, 7 for "h." and its five-byte terminator, 4 for "more". That gives
    // 4, 8, 10, 17 and 21.
    handler.StartWork(wmRead, 0);
    std::string line;
    handler.ReadLineInto(line);             // "ab" and CR LF
    EXPECT_EQ(handler.ReadLine(), "cdef");  // split: the piece alone
    handler.ReadLineInto(line);             // "g" and LF
    EXPECT_EQ(handler.ReadLine("\r\n.\r\n"), "h.");
    handler.TakeInputText();
    handler.FinishWork(wmRead);
    EXPECT_EQ(totals, (std::vector<std::int32_t>{4, 8, 10, 17, 21}));
}

TEST(IOHandlerDefaultsTest, NewHandlerHasTheDocumentedDefaults) {
    TKoMemoryTransport h;
    EXPECT_EQ(h.RecvBufferSize(), 32768);
    EXPECT_EQ(h.SendBufferSize(), 32768);
    EXPECT_EQ(h.MaxLineLength(), 16384);
    EXPECT_EQ(h.MaxLineAction(), maException);
    EXPECT_EQ(h.CaptureLineLimit(), -1);
    EXPECT_EQ(h.ReadTimeout(), -1);
    EXPECT_FALSE(h.WideStreamSizes());
    EXPECT_FALSE(h.OpenFlag());
    EXPECT_EQ(h.PendingInput(), nullptr);
}

// --- Intercepts on the handler -------------------------------------------------------------

/// Adds a fixed value to every byte sent and takes it off every byte received.
class TShiftIntercept : public TKoConnectionIntercept {
public:
    // The shift is captured by value, because the callbacks run after the constructor's argument
    // is gone. The casts wrap at 256, so any byte survives the round trip: with a shift of 1, 255
    // becomes 0 on sending and 255 again on receipt.
    TShiftIntercept(TComponent* AOwner, int AShift) : TKoConnectionIntercept(AOwner) {
        SetOnSend([AShift](TKoConnectionIntercept*, TBytes& ABuffer) {
            for (std::uint8_t& byte : ABuffer) byte = static_cast<std::uint8_t>(byte + AShift);
        });
        SetOnReceive([AShift](TKoConnectionIntercept*, TBytes& ABuffer) {
            for (std::uint8_t& byte : ABuffer) byte = static_cast<std::uint8_t>(byte - AShift);
        });
    }
};

/// Flips the bits of a mask in both directions.
class TXorIntercept : public TKoConnectionIntercept {
public:
    TXorIntercept(TComponent* AOwner, std::uint8_t AMask) : TKoConnectionIntercept(AOwner) {
        // One function serves both directions, since applying the same XOR mask twice restores the
        // byte.
        auto flip = [AMask](TKoConnectionIntercept*, TBytes& ABuffer) {
            for (std::uint8_t& byte : ABuffer) byte ^= AMask;
        };
        SetOnSend(flip);
        SetOnReceive(flip);
    }
};

TEST_F(IOHandlerTest, AnInterceptChainTransformsSentBytesAndUndoesItOnReceipt) {
    // Both intercepts are destroyed before the fixture's handler, so the handler has to forget an
    // intercept that goes away, which the next test checks.
    TShiftIntercept shift(nullptr, 1);
    TXorIntercept flip(nullptr, 0x55);
    shift.SetIntercept(&flip);
    handler.SetIntercept(&shift);
    const std::string text = "Hello\r\n";
    handler.WriteText(text);
    std::string expected;
    // For "H", 0x48 + 1 is 0x49, and 0x49 ^ 0x55 is 0x1C. Receipt has to undo the links in
    // reverse, the mask first and then the shift; the other order would not give "Hello" back.
    for (char c : text) expected += static_cast<char>(static_cast<std::uint8_t>(c + 1) ^ 0x55);
    EXPECT_EQ(handler.AllSent(), expected);  // the first link's change, then the last one's
    handler.Script({Chunk(expected)});
    EXPECT_EQ(handler.ReadLine(), "Hello");
}

TEST_F(IOHandlerTest, AFreedInterceptIsForgottenAndCloseNotifiesIt) {
    // Held by a pointer so that it can be freed in mid-test while the handler still refers to it.
    auto intercept = std::make_unique<TKoConnectionIntercept>(nullptr);
    int disconnects = 0;
    intercept->SetOnDisconnect([&](TKoConnectionIntercept*) { ++disconnects; });
    handler.SetIntercept(intercept.get());
    // The test attaches the intercept itself; the close that follows must notify it once and clear
    // the attached connection.
    intercept->HandleConnect(&handler);
    handler.CloseHandler();
    EXPECT_EQ(disconnects, 1);
    EXPECT_EQ(intercept->AttachedConnection(), nullptr);
    intercept.reset();
    EXPECT_EQ(handler.Intercept(), nullptr);
    handler.CloseHandler();  // must not reach the freed intercept
}

// --- Default handler class -----------------------------------------------------------------

/// Restores the process-wide default class after each test.
class DefaultHandlerClassTest : public ::testing::Test {
protected:
    DefaultHandlerClassTest() : saved_(DefaultHandlerClass()) {}
    // Runs after a failed assertion too, so one test's class does not leak into later tests.
    ~DefaultHandlerClassTest() override { SetDefaultHandlerClass(saved_); }

private:
    TKoIOHandlerClass saved_;
};

TEST_F(DefaultHandlerClassTest, WithoutAClassMakingAHandlerRaises) {
    // A default-constructed class value stands for no class at all.
    SetDefaultHandlerClass(TKoIOHandlerClass());
    TComponent owner(nullptr);
    EXPECT_THROW(MakeDefaultHandler(&owner), EKoException);
    EXPECT_THROW(MakeDefaultHandler(), EKoException);
    // The failed attempt must not leave a component behind in the owner.
    EXPECT_EQ(owner.ComponentCount(), 0);
}

TEST_F(DefaultHandlerClassTest, MakesHandlersOfTheRecordedClass) {
    const auto scripted = TKoIOHandlerClass::Of<TKoMemoryTransport>();
    SetDefaultHandlerClass(scripted);
    EXPECT_TRUE(IsHandlerClassRegistered(scripted));
    EXPECT_EQ(DefaultHandlerClass().ClassName(), "TKoMemoryTransport");
    TComponent owner(nullptr);
    TKoIOHandler* owned = MakeDefaultHandler(&owner);
    EXPECT_NE(dynamic_cast<TKoMemoryTransport*>(owned), nullptr);
    EXPECT_EQ(owned->Owner(), &owner);
    EXPECT_EQ(owner.ComponentCount(), 1);
    std::unique_ptr<TKoIOHandler> unowned = MakeDefaultHandler();
    EXPECT_EQ(unowned->Owner(), nullptr);
    EXPECT_THROW(MakeDefaultHandler(nullptr), EKoException);
}

}  // namespace
}  // namespace ko
