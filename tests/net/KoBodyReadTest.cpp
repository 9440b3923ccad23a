// Reading a long body in counted pieces, as a chunked HTTP body is read: the input buffer must
// stay within one receive while the peer has more waiting, and bytes taken from a large receive
// must not make the buffer move the rest on every take.
#include <gtest/gtest.h>

#include <string>

#include "ko/net/KoBuffer.h"
#include "ko/net/KoIOHandlerStack.h"
#include "ko/platform/Streams.h"
#include "support/LoopbackServer.h"

namespace ko {
namespace {

using namespace ko::test;

std::string Pattern(std::size_t ACount) {
    std::string bytes(ACount, '\0');
    for (std::size_t i = 0; i < ACount; ++i) bytes[i] = static_cast<char>('a' + i * 7 % 26);
    return bytes;
}

TEST(BodyReadTest, CountedReadsKeepTheBufferWithinOneReceive) {
    constexpr int ReceiveSize = 4096;
    constexpr int Piece = 100;
    constexpr int Pieces = 200;
    const std::string body = Pattern(256 * 1024);
    LoopbackServer server({step::Accept(), step::Send(body), step::HoldOpen()});
    TKoIOHandlerStack handler(nullptr);
    handler.SetHost(server.Host());
    handler.SetPort(server.Port());
    handler.SetReadTimeout(5000);
    handler.SetRecvBufferSize(ReceiveSize);
    handler.OpenHandler();
    TStringStream stream;
    for (int i = 0; i < Pieces; ++i) {
        handler.ReadToStream(&stream, Piece);
        // Each look at the connection pulls in what waits; a look per piece grew the buffer by
        // a receive per piece.
        ASSERT_LE(handler.PendingInput()->ByteCount(), ReceiveSize) << "after piece " << i;
    }
    EXPECT_TRUE(stream.DataString() == body.substr(0, Piece * Pieces));
}

TEST(BodyReadTest, TakingFromALargeReceiveLeavesTheRestInPlace) {
    TKoBuffer buffer;
    const std::string bytes = Pattern(64 * 1024);
    buffer.Append(TBytes(bytes.begin(), bytes.end()));
    TStringStream stream;
    const std::uint8_t* const start = buffer.UnreadBytes();
    buffer.MoveBytesToStream(&stream, 10000);
    EXPECT_EQ(buffer.UnreadBytes(), start + 10000) << "the rest was moved";
    buffer.MoveBytesToStream(&stream, 54000);
    // With little left the rest moves to the front, as after any take past the growth step.
    EXPECT_EQ(buffer.ReadOffset(), 0);
    buffer.MoveBytesToStream(&stream);
    EXPECT_TRUE(stream.DataString() == bytes);
}

TEST(BodyReadTest, ACountedReadGoesIntoAStreamThatCannotBeSized) {
    const std::string body = Pattern(100 * 1024);
    LoopbackServer server({step::Accept(), step::Send(body), step::HoldOpen()});
    TKoIOHandlerStack handler(nullptr);
    handler.SetHost(server.Host());
    handler.SetPort(server.Port());
    handler.SetReadTimeout(5000);
    handler.OpenHandler();
    // A character device takes writes but refuses a size.
    TFileStream devNull("/dev/null", fmOpenWrite);
    ASSERT_THROW(devNull.SetSize(10), EStreamError);
    handler.ReadToStream(&devNull, static_cast<std::int64_t>(body.size()));
    EXPECT_EQ(handler.PendingInput()->ByteCount(), 0);
}

}  // namespace
}  // namespace ko
