/*
 * Exercises a byte buffer through appending, consuming, searching and moving bytes to arrays,
 * streams and other buffers, and checks the storage behind those calls. In the fixture tests a
 * callback records the reported removals in a vector, which the tests compare alongside the unread
 * bytes, the read offset and the storage size. Many literal sizes and offsets assume a growth step
 * of 2048 bytes and must change with it. The content is often placed at a chosen read offset,
 * because what a call does to the storage depends on how much has been consumed before it. The two
 * stack tests at the end stay outside the fixture, whose own buffer would already hold the socket
 * stack.
 */
#include "ko/net/KoBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ko/core/KoException.h"
#include "ko/platform/Streams.h"
#include "ko/sockets/KoStack.h"

namespace ko {
namespace {

// Copies by the string's length and does not stop at a zero byte, so the needle holding "\0"
// reaches FindBytes whole.
TBytes Bytes(const std::string& AText) {
    return TBytes(AText.begin(), AText.end());
}

/// The unread bytes, read without consuming them.
std::string Unread(const TKoBuffer& ABuffer) {
    std::string text;
    // PeekByte counts from the first unread byte, so the loop works at any read offset: after
    // FillAt(5, "abc") it reads indexes 0 to 2.
    for (std::int32_t i = 0; i < ABuffer.ByteCount(); ++i)
        text += static_cast<char>(ABuffer.PeekByte(i));
    return text;
}

/// A buffer that records what its consumer callback hears.
class KoBufferFixture : public ::testing::Test {
protected:
    // The callback uses consumed_, which is constructed after buffer_ and destroyed before it, so
    // the buffer must not report anything while it is being built or torn down.
    KoBufferFixture()
        : buffer_([this](TKoBuffer& ABuffer, std::int64_t ACount) {
              // The consumer must be handed the buffer itself and not a copy, hence the comparison
              // of addresses.
              EXPECT_EQ(&ABuffer, &buffer_);
              consumed_.push_back(ACount);
          }) {}

    /// Appends AText after APrefix bytes of filler that are consumed again, so the text starts
    /// at read offset APrefix.
    void FillAt(std::int32_t APrefix, const std::string& AText) {
        // Call this on an empty buffer only, since older content would be consumed in place of the
        // filler. A prefix of up to 2048 stays as the read offset; a larger one, such as 5000,
        // passes the growth step, so the text is compacted to offset 0.
        buffer_.Append(Bytes(std::string(static_cast<std::size_t>(APrefix), '.') + AText));
        buffer_.Consume(APrefix);
        // Drops the report of the filler, so a test sees only the removals it causes itself.
        consumed_.clear();
    }

    TKoBuffer buffer_;
    std::vector<std::int64_t> consumed_;
};

using KoBufferFailures = KoBufferFixture;

// Runs each refused call against a fresh "abc" and checks the error, then that neither the source,
// the consumer record nor the two targets changed.
TEST_F(KoBufferFailures, AFailedOperationRaisesItsErrorAndChangesNothing) {
    struct TCase {
        const char* Name;
        std::function<void(TKoBuffer&)> Operation;
        std::string ExpectedClass;
        std::string ExpectedMessage;
    };
    // The targets are shared by all the cases, so a byte that leaks into one of them fails the
    // size checks from that case onward.
    TKoBuffer other;
    TMemoryStream stream;
    TBytes into;
    // The pair in a message is what was asked for over what is there: 5 bytes from a buffer of 3
    // gives (5/3), and 3 bytes from a two-byte array gives (3/2). A search in "abc" may start at 0
    // to 2, so 3 is already refused.
    const TCase cases[] = {
        {"ExtractBytes", [&](TKoBuffer& b) { b.ExtractBytes(into, 5); }, "EKoNotEnoughDataInBuffer",
         "Not enough data in buffer. (5/3)"},
        {"ExtractText", [](TKoBuffer& b) { b.ExtractText(4); }, "EKoNotEnoughDataInBuffer",
         "Not enough data in buffer. (4/3)"},
        {"ExtractToBuffer", [&](TKoBuffer& b) { b.ExtractToBuffer(other, 4); },
         "EKoNotEnoughDataInBuffer", "Not enough data in buffer. (4/3)"},
        {"MoveBytesToStream", [&](TKoBuffer& b) { b.MoveBytesToStream(&stream, 4); },
         "EKoNotEnoughDataInBuffer", "Not enough data in buffer. (4/3)"},
        {"empty terminator", [](TKoBuffer& b) { b.FindText(""); }, "EKoException",
         "Buffer terminator must be specified."},
        {"start at ByteCount", [](TKoBuffer& b) { b.FindText("a", 3); }, "EKoException",
         "Buffer start position is invalid."},
        {"negative start", [](TKoBuffer& b) { b.FindBytes(Bytes("a"), -1); }, "EKoException",
         "Buffer start position is invalid."},
        {"count beyond the array", [](TKoBuffer& b) { b.Append(Bytes("xy"), 3); },
         "EKoRangeException", "Index out of range. (3/2)"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        FillAt(0, "abc");
        try {
            c.Operation(buffer_);
            ADD_FAILURE() << "nothing raised";
        } catch (const EKoException& e) {
            // The catch takes the base class, so only the class name tells a shortage of data from
            // a plain EKoException.
            EXPECT_EQ(e.ClassName(), c.ExpectedClass);
            EXPECT_EQ(e.Message(), c.ExpectedMessage);
        }
        EXPECT_EQ(Unread(buffer_), "abc");
        EXPECT_TRUE(consumed_.empty());
        EXPECT_EQ(other.ByteCount(), 0);
        EXPECT_EQ(stream.Size(), 0);
        // FillAt appends, so without this the next case would start from "abcabc" and its counts
        // would no longer match the messages.
        buffer_.MakeEmpty();
    }
}

TEST_F(KoBufferFailures, TheCountLimitAdmitsExactlyMaxByteCount) {
    // One array of 2 GiB - 1 bytes, adopted: the largest content a buffer may hold.
    if constexpr (sizeof(void*) < 8)
        GTEST_SKIP() << "a 32-bit process has no room for one array of 2 GiB";
    // Passing a temporary lets the buffer adopt the array, so the test needs room for one block of
    // this size and not two.
    buffer_.Append(TBytes(static_cast<std::size_t>(TKoBuffer::MaxByteCount)));
    EXPECT_EQ(buffer_.ByteCount(), TKoBuffer::MaxByteCount);
    try {
        // 2147483647 + 1 does not fit a signed 32-bit count, so even a single byte has to be
        // refused, and before the count changes.
        buffer_.Append(Bytes("x"));
        ADD_FAILURE() << "the count would have left 32 bits";
    } catch (const EKoTooMuchDataInBuffer& e) {
        EXPECT_EQ(e.Message(), "Too much data in buffer.");
    }
    EXPECT_EQ(buffer_.ByteCount(), TKoBuffer::MaxByteCount);
    TKoBuffer source;
    source.Append(Bytes("y"));
    EXPECT_THROW(source.ExtractToBuffer(buffer_), EKoTooMuchDataInBuffer);
    EXPECT_EQ(Unread(source), "y") << "the bytes must not be lost to a full target";
}

TEST_F(KoBufferFixture, OperationsWithNothingToDoDoNothing) {
    TBytes into = Bytes("keep");
    EXPECT_EQ(buffer_.FindText(""), -1) << "an empty buffer answers before any check";
    EXPECT_EQ(buffer_.FindText("x", 99), -1);
    EXPECT_EQ(buffer_.ExtractText(), "");
    FillAt(0, "abc");
    // An explicit 0 means no bytes, unlike the call without a count, which takes all that is
    // there.
    EXPECT_EQ(buffer_.ExtractText(0), "");
    buffer_.ExtractBytes(into, 0);
    // A negative count is treated like 0 here: nothing is raised and the target keeps its content.
    buffer_.ExtractBytes(into, -5);
    EXPECT_EQ(into, Bytes("keep"));
    EXPECT_EQ(Unread(buffer_), "abc");
    // The empty extractions leave no trace in the record, whereas MoveBytesToStream with a count
    // of 0 does report a 0.
    EXPECT_TRUE(consumed_.empty());
}

TEST_F(KoBufferFixture, ConsumingMoreThanIsBufferedEmptiesAndReportsTheRequest) {
    FillAt(0, "abcd");
    // Consume does not raise on a shortfall as the extract calls do. With 4 bytes held and 10
    // requested it empties the buffer, and the callback hears 10, so a consumer must not take the
    // number for bytes that were really there.
    buffer_.Consume(10);
    EXPECT_EQ(buffer_.ByteCount(), 0);
    EXPECT_EQ(buffer_.StorageSize(), 0) << "the storage is released";
    EXPECT_EQ(consumed_, (std::vector<std::int64_t>{10}));
}

TEST_F(KoBufferFixture, ExtractingReportsEveryRemovalToTheConsumer) {
    FillAt(0, "abcdefgh");
    TBytes into;
    TMemoryStream stream;
    buffer_.ExtractBytes(into, 2);
    EXPECT_EQ(buffer_.ExtractText(3), "cde");
    buffer_.MoveBytesToStream(&stream);
    EXPECT_EQ(into, Bytes("ab"));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Memory()), 3), "fgh");
    // The three reports add up to the 8 bytes put in, and the move without a count reports the 3
    // it found rather than a marker for "all".
    EXPECT_EQ(consumed_, (std::vector<std::int64_t>{2, 3, 3}));
}

TEST_F(KoBufferFixture, ExtractBytesAppendsOrOverwritesTheFront) {
    FillAt(0, "wxyz");
    TBytes appended = Bytes("ab");
    // With true the bytes go behind what the array holds; with false, as below, they are written
    // from index 0.
    buffer_.ExtractBytes(appended, 2, true);
    EXPECT_EQ(appended, Bytes("abwx"));

    TBytes longer = Bytes("0123456789");
    buffer_.ExtractBytes(longer, 2, false);
    EXPECT_EQ(longer, Bytes("yz23456789")) << "a longer array keeps its length and tail";

    FillAt(0, "abcd");
    TBytes shorter = Bytes("0");
    // An array shorter than the count has to grow, here from 1 byte to 4, while a longer one is
    // never cut.
    buffer_.ExtractBytes(shorter, 4, false);
    EXPECT_EQ(shorter, Bytes("abcd"));
}

TEST_F(KoBufferFixture, TheFirstAppendAdoptsTheArrayWithoutCopying) {
    TBytes array = Bytes("live and stale");
    // Only 4 of the 14 bytes are live. The count sets what can be read, and the length of the
    // adopted array sets the storage size.
    buffer_.Append(std::move(array), 4);
    EXPECT_EQ(buffer_.ByteCount(), 4);
    // A copy would hold the 4 live bytes; the adopted array keeps its length, tail not live.
    EXPECT_EQ(buffer_.StorageSize(), 14);
    // The new byte lands at index 4, over the stale space, since 4 + 1 still fits in 14.
    buffer_.Append(Bytes("!"));
    EXPECT_EQ(Unread(buffer_), "live!");
    EXPECT_EQ(buffer_.StorageSize(), 14) << "the stale tail is room for the next append";
}

TEST_F(KoBufferFixture, TheCopyingAppendTakesOnlyTheCountedBytes) {
    const TBytes array = Bytes("live and stale");
    // A const array cannot be adopted, so this append copies, and it sizes the storage by the
    // count instead of the array's length.
    buffer_.Append(array, 4);
    EXPECT_EQ(buffer_.StorageSize(), 4);
    EXPECT_EQ(Unread(buffer_), "live");
    EXPECT_EQ(array, Bytes("live and stale"));
}

TEST_F(KoBufferFixture, GrowthAddsOneStepOfSlackSoSmallAppendsDoNotReallocate) {
    buffer_.Append(TBytes(1000, 'a'));
    EXPECT_EQ(buffer_.StorageSize(), 1000);
    // The storage has no room behind its 1000 bytes, so it grows to what is needed plus one step:
    // 1010 + 2048 = 3058.
    buffer_.Append(TBytes(10, 'b'));
    EXPECT_EQ(buffer_.StorageSize(), 1000 + 10 + 2048);
    buffer_.Append(TBytes(2048, 'c'));
    EXPECT_EQ(buffer_.StorageSize(), 3058) << "the slack took the bytes";
    // The previous append filled the 3058 bytes exactly, so this single byte is what forces the
    // next growth, to 3059 + 2048 = 5107.
    buffer_.Append(TBytes(1, 'd'));
    EXPECT_EQ(buffer_.StorageSize(), 3058 + 1 + 2048);
    EXPECT_EQ(buffer_.ByteCount(), 3059);
    EXPECT_EQ(Unread(buffer_),
              std::string(1000, 'a') + std::string(10, 'b') + std::string(2048, 'c') + "d");
}

TEST_F(KoBufferFixture, ARunOfAppendsMovesTheBytesOnlyLogarithmicallyOften) {
    // Write buffering appends line after line; growing by one step each time would copy the
    // whole buffer once per step, quadratic in what was written.
    const TBytes line(100, 'x');
    // The first append counts as a move because the address starts out null. With a fixed step of
    // 2048, room would run out about every 21 appends, giving more than 400 moves, far above the
    // bound of 20.
    int moves = 0;
    const std::uint8_t* at = nullptr;
    for (int i = 0; i < 10000; ++i) {
        buffer_.Append(line);
        // Nothing is consumed in this loop, so a changed address can only mean that the bytes now
        // sit in another place in memory.
        if (buffer_.UnreadBytes() != at) ++moves;
        at = buffer_.UnreadBytes();
    }
    EXPECT_EQ(buffer_.ByteCount(), 1000000);
    EXPECT_LE(moves, 20) << "1 MB in 100-byte appends";
    EXPECT_EQ(Unread(buffer_), std::string(1000000, 'x'));
}

TEST_F(KoBufferFixture, PassingTheGrowthStepCompactsAndTrims) {
    buffer_.Append(TBytes(3000, 'a'));
    std::string tail(600, 'b');
    // Marks the first byte of the tail, so a compaction that is off by one byte cannot pass unseen
    // among equal letters.
    tail[0] = 'T';
    buffer_.Append(Bytes(tail));
    buffer_.Consume(2048);
    EXPECT_EQ(buffer_.ReadOffset(), 2048) << "up to the growth step, taking is only an offset";
    // The offset would become 2050, past the step of 2048, so the rest moves to the front. Of the
    // 3600 bytes 1550 remain: 950 of the first append and the 600 of the tail.
    buffer_.Consume(2);
    EXPECT_EQ(buffer_.ReadOffset(), 0);
    EXPECT_LE(buffer_.StorageSize(), buffer_.ByteCount() + 2048);
    EXPECT_EQ(Unread(buffer_), std::string(950, 'a') + tail);
}

TEST_F(KoBufferFixture, CompactingKeepsASmallAllocationAndGivesALargeOneBack) {
    struct TCase {
        std::size_t Size;
        bool KeepsAllocation;
    };
    // The limit itself still counts as small, so an allocation of exactly RetainedAllocation is
    // kept and only a larger one is given back.
    const TCase cases[] = {{10000, true}, {TKoBuffer::RetainedAllocation, true}, {1 << 20, false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.Size));
        TBytes bytes(c.Size, 'a');
        bytes[c.Size - 100] = 'T';
        buffer_.Append(std::move(bytes));
        // At offset 0 this is the front of the allocation, so finding the unread bytes there again
        // after the compaction shows that the same memory is in use.
        const std::uint8_t* const start = buffer_.UnreadBytes();
        buffer_.Consume(static_cast<std::int64_t>(c.Size) - 100);
        ASSERT_EQ(buffer_.ReadOffset(), 0);
        // The reported size shrinks to 100 bytes plus a step whether or not the memory is kept, so
        // it cannot tell the two outcomes apart; the address has to.
        EXPECT_EQ(buffer_.StorageSize(), 100 + buffer_.GrowthStep()) << "trimmed all the same";
        EXPECT_EQ(buffer_.UnreadBytes() == start, c.KeepsAllocation);
        EXPECT_EQ(Unread(buffer_), "T" + std::string(99, 'a'));
        buffer_.MakeEmpty();
    }
}

TEST_F(KoBufferFixture, ConsumeUnreportedTakesTheSameBytesSilently) {
    // Starting at 2040 puts the step within reach of two small takes: 4 more bytes give offset
    // 2044, and another 5 give 2049, which compacts.
    FillAt(2040, "0123456789abcdef");
    buffer_.ConsumeUnreported(4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer_.UnreadBytes()), 12),
              "456789abcdef");
    buffer_.ConsumeUnreported(5);
    EXPECT_EQ(buffer_.ReadOffset(), 0) << "the growth step compacts as Consume does";
    EXPECT_EQ(Unread(buffer_), "9abcdef");
    buffer_.ConsumeUnreported(-1);
    EXPECT_EQ(buffer_.ByteCount(), 7);
    // As with Consume, asking for more than the 7 bytes left empties the buffer and raises
    // nothing.
    buffer_.ConsumeUnreported(100);
    EXPECT_EQ(buffer_.ByteCount(), 0);
    EXPECT_EQ(buffer_.StorageSize(), 0);
    EXPECT_TRUE(consumed_.empty());
}

TEST_F(KoBufferFixture, AppendingCompactsTheFrontFirst) {
    FillAt(5, "abc");
    EXPECT_EQ(buffer_.ReadOffset(), 5);
    // An append may move the unread bytes, so a pointer taken from UnreadBytes before it must not
    // be used afterwards.
    buffer_.Append(Bytes("d"));
    EXPECT_EQ(buffer_.ReadOffset(), 0);
    EXPECT_EQ(Unread(buffer_), "abcd");
}

TEST_F(KoBufferFixture, MoveBytesToStreamWritesAndConsumesOnlyWhatItWasAsked) {
    FillAt(7, "0123456789");
    TStringStream stream;
    buffer_.MoveBytesToStream(&stream, 4);
    EXPECT_EQ(stream.DataString(), "0123");
    EXPECT_EQ(Unread(buffer_), "456789");
    buffer_.MoveBytesToStream(&stream, 0);
    EXPECT_EQ(stream.DataString(), "0123");
    // The call with a count of 0 writes nothing yet still reaches the consumer, so a callback has
    // to cope with a 0.
    EXPECT_EQ(consumed_, (std::vector<std::int64_t>{4, 0}));
}

/// A stream that refuses every write.
class TFullStream : public TMemoryStream {
public:
    // Taking 0 bytes is how this stream shows that it is full, and the move from the buffer turns
    // that into EWriteError.
    std::int64_t Write(const void*, std::int64_t) override { return 0; }
};

TEST_F(KoBufferFixture, AFailingStreamConsumesNothing) {
    FillAt(3, "abc");
    TFullStream stream;
    // The write has to succeed before the bytes are consumed. In the other order a full stream
    // would lose them, and the caller could not try again.
    EXPECT_THROW(buffer_.MoveBytesToStream(&stream), EWriteError);
    EXPECT_EQ(Unread(buffer_), "abc");
    EXPECT_TRUE(consumed_.empty());
}

TEST_F(KoBufferFixture, ExtractToBufferMovesBytesBehindTheOthersContent) {
    FillAt(2, "abcdef");
    TKoBuffer other;
    other.Append(Bytes("xy"));
    buffer_.ExtractToBuffer(other, 4);
    EXPECT_EQ(Unread(other), "xyabcd");
    buffer_.ExtractToBuffer(other);
    EXPECT_EQ(Unread(other), "xyabcdef");
    EXPECT_EQ(buffer_.ByteCount(), 0);
    // The removals are reported by the source, and the call without a count reports the 2 bytes
    // that were left.
    EXPECT_EQ(consumed_, (std::vector<std::int64_t>{4, 2}));
}

TEST_F(KoBufferFixture, FindAnswersPositionsFromTheFirstUnreadByte) {
    struct TCase {
        std::string Content;
        std::string Needle;
        std::int32_t Start;
        // Counted from the first unread byte, not from Start: "ab" in "abcab" searched from 1
        // gives 3, not 2. A value of -1 means no match.
        std::int32_t Expected;
    };
    // Some cases begin with a partial match. In "aab" the search fails after the first a and has
    // to try again at index 1; skipping both bytes compared would miss the match, and "\r\r\n"
    // sets the same trap with a line end.
    const TCase cases[] = {
        {"xab", "ab", 0, 1},
        {"xab", "ab", 1, 1},
        {"xab", "ab", 2, -1},
        {"aab", "ab", 0, 1},
        {"\r\r\n", "\r\n", 0, 1},
        {"abc", "abcd", 0, -1},
        {"abcab", "ab", 1, 3},
        {"abc", "c", 2, 2},
        {"abc", "abc", 0, 0},
        {"a\nb\n", "\n", 2, 3},
        {"ab", "b", 0, 1},
        {"ba", "ab", 0, -1},
        {std::string("a\0b", 3), std::string("\0", 1), 0, 1},
    };
    // Offsets below, at and above the growth step, so compaction takes part too.
    for (std::int32_t offset : {0, 1, 100, 2047, 2048, 2049, 5000}) {
        for (const TCase& c : cases) {
            SCOPED_TRACE("offset " + std::to_string(offset) + " content " + c.Content + " needle " +
                         c.Needle);
            FillAt(offset, c.Content);
            EXPECT_EQ(buffer_.FindText(c.Needle, c.Start), c.Expected);
            EXPECT_EQ(buffer_.FindBytes(Bytes(c.Needle), c.Start), c.Expected);
            buffer_.MakeEmpty();
        }
    }
}

TEST_F(KoBufferFixture, ATerminatorSplitAcrossTwoAppendsIsFoundAtEveryOffset) {
    const std::string terminator = "\r\n";
    const std::string text = "first line\r\nrest";
    const std::int32_t expected = 10;
    for (std::int32_t offset : {0, 3, 2048, 2100}) {
        for (std::size_t split = 1; split < text.size(); ++split) {
            SCOPED_TRACE("offset " + std::to_string(offset) + " split " + std::to_string(split));
            FillAt(offset, text.substr(0, split));
            // The terminator fills indexes 10 and 11, so from a split of 12 on the first part
            // already holds all of it. With a split of 11 the two bytes arrive in different
            // appends.
            if (split >= static_cast<std::size_t>(expected) + terminator.size()) {
                EXPECT_EQ(buffer_.FindText(terminator), expected);
            } else {
                EXPECT_EQ(buffer_.FindText(terminator), -1);
                buffer_.Append(Bytes(text.substr(split)));
                // A line reader resumes where a terminator could still begin.
                const auto resume =
                    static_cast<std::int32_t>(split - std::min(split, terminator.size() - 1));
                // Stepping back by the terminator's length less one is enough. For a split of 11
                // the search resumes at 10, where the "\r" waits; resuming at 11 would miss it.
                // The append may have compacted the buffer, but positions stay valid since they
                // count from the first unread byte.
                EXPECT_EQ(buffer_.FindText(terminator, resume), expected);
            }
            EXPECT_EQ(buffer_.ExtractText(expected), "first line");
            buffer_.MakeEmpty();
        }
    }
}

TEST_F(KoBufferFixture, ReserveTailMovesOrGrowsOnlyWhenTheRoomIsShort) {
    struct TCase {
        const char* Name;
        std::size_t Minimum;
        std::int32_t ReadOffset;  // after the reserve
        std::int32_t StorageSize;
    };
    // "abc" at read offset 5 of an 8-byte storage, so no room is left behind it.
    const TCase cases[] = {
        {"the room there is used as it is", 0, 5, 8},
        {"the front room is won by compacting", 5, 0, 8},
        {"a short storage grows by a growth step more", 6, 0, 3 + 6 + 2048},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        FillAt(5, "abc");
        // Compacting turns the 5 consumed bytes into room, 8 - 3 = 5, so a minimum of 5 just fits.
        // A minimum of 6 needs 9 bytes and forces growth to 2057.
        std::uint8_t* const tail = buffer_.ReserveTail(c.Minimum);
        EXPECT_EQ(buffer_.ReadOffset(), c.ReadOffset);
        EXPECT_EQ(buffer_.StorageSize(), c.StorageSize);
        EXPECT_GE(buffer_.TailRoom(), c.Minimum);
        EXPECT_EQ(tail, buffer_.UnreadBytes() + buffer_.ByteCount());
        EXPECT_EQ(Unread(buffer_), "abc");
        buffer_.MakeEmpty();
    }
}

TEST_F(KoBufferFixture, CommittedTailBytesReadAsAppendedOnes) {
    std::uint8_t* tail = buffer_.ReserveTail(4);
    EXPECT_EQ(buffer_.StorageSize(), 4) << "an empty buffer takes exactly the room asked for";
    std::memcpy(tail, "line", 4);
    buffer_.CommitTail(4);
    // The tail pointer is fetched anew for each write, because reserving may move the storage.
    // Here it grows to 4 + 10 + 2048 = 2062 bytes.
    tail = buffer_.ReserveTail(10);
    std::memcpy(tail, " one\n", 5);
    // Fewer bytes may be committed than were reserved, as after a short receive; only the 5
    // committed ones become readable.
    buffer_.CommitTail(5);
    const std::uint8_t* const start = buffer_.UnreadBytes();
    EXPECT_EQ(buffer_.ReserveTail(100), start + 9) << "the growth step of slack took it";
    EXPECT_EQ(Unread(buffer_), "line one\n");
    EXPECT_EQ(buffer_.FindText("\n"), 8);
    EXPECT_TRUE(consumed_.empty()) << "adding is no consuming";
}

TEST_F(KoBufferFixture, AnEmptiedBufferKeepsItsAllocationForTheNextReceive) {
    struct TCase {
        const char* Name;
        std::size_t Receive;
        std::size_t NextReceive;
        bool KeepsAllocation;
    };
    // Whether memory is reused depends on the next request as well: 256 KiB serves a request for
    // half of it, but is not held on to for one of 4 KiB.
    const TCase cases[] = {
        {"a small receive, again", 4096, 4096, true},
        {"the default receive, again", 32 * 1024, 32 * 1024, true},
        {"a receive beyond RetainedAllocation, again", 256 * 1024, 256 * 1024, true},
        {"then one half its size", 256 * 1024, 128 * 1024, true},
        {"then a much smaller one", 256 * 1024, 4096, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::uint8_t* const first = buffer_.ReserveTail(c.Receive);
        std::memset(first, 'x', c.Receive);
        buffer_.CommitTail(static_cast<std::int64_t>(c.Receive));
        buffer_.Consume(static_cast<std::int64_t>(c.Receive));
        // An emptied buffer reports no storage even while it holds on to the allocation, so reuse
        // shows only in the address the next reserve returns.
        EXPECT_EQ(buffer_.StorageSize(), 0);
        // Held across the next reserve: an allocation the buffer gave back goes to the holder
        // first, instead of coming back to the buffer and passing for a kept one.
        const auto holder = std::make_unique_for_overwrite<std::uint8_t[]>(c.Receive);
        std::uint8_t* const next = buffer_.ReserveTail(c.NextReceive);
        EXPECT_EQ(next == first, c.KeepsAllocation);
        EXPECT_EQ(buffer_.StorageSize(), static_cast<std::int32_t>(c.NextReceive));
        std::memcpy(next, "next", 4);
        buffer_.CommitTail(4);
        EXPECT_EQ(Unread(buffer_), "next") << "nothing of the earlier receive is readable";
        // The room follows the size requested, not the larger allocation that may lie behind it.
        EXPECT_EQ(buffer_.TailRoom(), c.NextReceive - 4);
        buffer_.MakeEmpty();
    }
}

TEST_F(KoBufferFailures, CommittingMoreThanTheTailRoomRaisesAndAddsNothing) {
    buffer_.ReserveTail(4);
    buffer_.CommitTail(1);
    // One of the 4 reserved bytes is committed, so 3 are left and 4 is one too many. A negative
    // count is refused too, as it would take the count below zero.
    EXPECT_THROW(buffer_.CommitTail(4), EKoRangeException);
    EXPECT_THROW(buffer_.CommitTail(-2), EKoRangeException);
    EXPECT_EQ(buffer_.ByteCount(), 1);
    EXPECT_EQ(buffer_.TailRoom(), 3u);
}

TEST(KoBufferStack, EveryBufferHoldsTheSocketStack) {
    ASSERT_EQ(ActiveStack(), nullptr) << "another test left a stack user alive";
    {
        TKoBuffer buffer;
        EXPECT_NE(ActiveStack(), nullptr);
    }
    EXPECT_EQ(ActiveStack(), nullptr);
}

TEST(KoBufferStack, ABufferWhoseStackCannotBeMadeFailsAndGivesItsUseBack) {
    ASSERT_EQ(ActiveStack(), nullptr) << "another test left a stack user alive";
    const TKoStackClass configured = ConfiguredStackClass();
    // The configured class applies to the whole process, so it has to be put back before another
    // buffer is made, or that one would fail as well.
    SetConfiguredStackClass(TKoStackClass());
    EXPECT_THROW(TKoBuffer(), EKoException);
    SetConfiguredStackClass(configured);
    // Had the usage count stayed raised, this buffer would be no first user and make no stack.
    {
        TKoBuffer buffer;
        EXPECT_NE(ActiveStack(), nullptr);
    }
    EXPECT_EQ(ActiveStack(), nullptr);
}

}  // namespace
}  // namespace ko
