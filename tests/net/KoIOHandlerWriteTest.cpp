// The I/O handler's writes over the scripted in-memory transport: the exact bytes of the text
// and number writers, write buffering, streams and files. (Reads are in KoIOHandlerTest.cpp.)
#include "ko/net/KoIOHandler.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ko/core/KoException.h"
#include "support/IOHandlerFixture.h"
#include "support/MemoryTransport.h"

namespace ko {
namespace {

using test::Bytes;
using test::IOHandlerTest;
using test::TKoMemoryTransport;

// --- Writing -------------------------------------------------------------------------------

TEST_F(IOHandlerTest, TextWritersSendExactBytes) {
    handler.WriteText("");
    EXPECT_TRUE(handler.Sends.empty());
    handler.WriteLine("");
    handler.WriteLine("abc");
    handler.WriteOneChar('\xFF');
    handler.WriteBytes(TBytes());
    EXPECT_EQ(handler.Sends, (std::vector<std::string>{"\r\n", "abc\r\n", "\xFF"}));
}

TEST_F(IOHandlerTest, WriteBufferingSendsAtTheThresholdAndAtTheEnd) {
    handler.BeginWriteBuffering(10);
    handler.WriteText(std::string(25, 'x'));
    EXPECT_EQ(handler.Sends, (std::vector<std::string>{std::string(10, 'x')}));
    EXPECT_EQ(handler.OutgoingBuffer()->ByteCount(), 15);
    handler.EndWriteBuffering();
    EXPECT_EQ(handler.Sends,
              (std::vector<std::string>{std::string(10, 'x'), std::string(15, 'x')}));
    EXPECT_FALSE(handler.WriteBufferingActive());
}

TEST_F(IOHandlerTest, WriteBufferingWithoutThresholdSendsOnce) {
    handler.BeginWriteBuffering();
    handler.WriteLine("GET / HTTP/1.1");
    handler.WriteLine("Host: x");
    handler.WriteLine();
    EXPECT_TRUE(handler.Sends.empty());
    handler.EndWriteBuffering();
    EXPECT_EQ(handler.Sends, (std::vector<std::string>{"GET / HTTP/1.1\r\nHost: x\r\n\r\n"}));
    handler.EndWriteBuffering();  // buffering off: nothing more
    EXPECT_EQ(handler.Sends.size(), 1u);
}

TEST_F(IOHandlerTest, BeginningAgainOrCancellingDropsBufferedBytes) {
    handler.BeginWriteBuffering();
    handler.WriteText("dropped");
    handler.BeginWriteBuffering();
    handler.WriteText("kept");
    handler.EndWriteBuffering();
    handler.BeginWriteBuffering();
    handler.WriteText("cancelled");
    handler.CancelWriteBuffering();
    EXPECT_FALSE(handler.WriteBufferingActive());
    EXPECT_EQ(handler.Sends, (std::vector<std::string>{"kept"}));
}

TEST_F(IOHandlerTest, FlushWriteBufferSendsFromTheFront) {
    handler.BeginWriteBuffering();
    handler.WriteText("abcdef");
    handler.FlushWriteBuffer(2);
    handler.DiscardWriteBuffer();
    EXPECT_TRUE(handler.WriteBufferingActive());
    handler.WriteText("xy");
    handler.FlushWriteBuffer();
    EXPECT_EQ(handler.Sends, (std::vector<std::string>{"ab", "xy"}));
}

TEST_F(IOHandlerTest, WriteLinesSendsOneBufferedWrite) {
    handler.WriteLines(TStringList{"a", "bc"}, true);
    EXPECT_EQ(handler.Sends, (std::vector<std::string>{Bytes({0, 0, 0, 2}) + "a\r\nbc\r\n"}));
}

TEST_F(IOHandlerTest, WriteLinesSendsWhatWasBufferedBeforeAFailure) {
    handler.FailOnText = "bad\r\n";
    EXPECT_THROW(handler.WriteLines(TStringList{"good", "bad", "never"}), EKoException);
    EXPECT_EQ(handler.Sends, (std::vector<std::string>{"good\r\n"}));
    EXPECT_FALSE(handler.WriteBufferingActive());
}

TEST(IOHandlerWriteStreamTest, SendsTheSelectedPartInChunks) {
    struct Case {
        const char* name;
        std::int64_t position;
        std::int64_t size;
        bool writeSize;
        bool wide;
        std::vector<std::string> sends;
    };
    const Case cases[] = {
        {"size 0 rewinds", 6, 0, false, false, {"hell", "o wo", "rld"}},
        {"negative: to the end", 6, -1, false, false, {"worl", "d"}},
        {"a count", 6, 3, false, false, {"wor"}},
        {"32-bit size first", 0, 5, true, false, {Bytes({0, 0, 0, 5}), "hell", "o"}},
        {"64-bit size first", 9, -1, true, true, {Bytes({0, 0, 0, 0, 0, 0, 0, 2}), "ld"}},
        {"empty remainder", 11, -1, false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TKoMemoryTransport h;
        h.OpenHandler();
        h.SetSendBufferSize(4);
        h.SetWideStreamSizes(c.wide);
        TStringStream stream("hello world");
        stream.SetPosition(c.position);
        h.WriteStream(&stream, c.size, c.writeSize);
        EXPECT_EQ(h.Sends, c.sends);
        EXPECT_EQ(h.WorkLevel(wmWrite), 0);
    }
}

TEST_F(IOHandlerTest, WriteStreamRaisesWhenTheStreamEndsEarly) {
    TStringStream stream("abc");
    try {
        handler.WriteStream(&stream, 5);
        FAIL() << "no exception";
    } catch (const EKoNoDataToRead& e) {
        EXPECT_EQ(e.Message(), "No data to read.");
    }
    EXPECT_EQ(handler.AllSent(), "abc");
    EXPECT_EQ(handler.WorkLevel(wmWrite), 0);
}

/// A stream that claims a size it does not hold.
class THugeStream : public TStream {
public:
    std::int64_t Read(void*, std::int64_t) override { return 0; }
    std::int64_t Write(const void*, std::int64_t) override { return 0; }
    std::int64_t Seek(std::int64_t, TSeekOrigin) override { return 0; }
    std::int64_t Size() override { return std::int64_t{1} << 31; }
};

TEST_F(IOHandlerTest, StreamsOf2GiBNeedWideSizes) {
    THugeStream stream;
    EXPECT_THROW(handler.WriteStream(&stream, -1, true), EKoIoHandlerRequiresLargeStream);
    EXPECT_TRUE(handler.Sends.empty());
    handler.SetWideStreamSizes(true);
    EXPECT_THROW(handler.WriteStream(&stream, -1, true), EKoNoDataToRead);  // it got past
    EXPECT_EQ(handler.AllSent(), Bytes({0, 0, 0, 0, 0x80, 0, 0, 0}));
}

TEST_F(IOHandlerTest, WriteFileContentsSendsTheFileOrNamesTheMissingOne) {
    const std::string missing = testing::TempDir() + "ko_iohandler_missing.txt";
    std::remove(missing.c_str());
    try {
        handler.WriteFileContents(missing);
        FAIL() << "no exception";
    } catch (const EKoFileNotFound& e) {
        EXPECT_EQ(e.Message(), "File \"" + missing + "\" not found");
    }
    const std::string present = testing::TempDir() + "ko_iohandler_present.txt";
    TMemoryStream content;
    content.Write("file body", 9);
    content.SaveToFile(present);
    EXPECT_EQ(handler.WriteFileContents(present), 9);
    EXPECT_EQ(handler.AllSent(), "file body");
    std::remove(present.c_str());
}

}  // namespace
}  // namespace ko
