// A fill larger than one receive takes its bytes in several receives that do not wait; what
// ends the connection in the middle of them must come after every byte that came before it.
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <string>

#include "ko/core/KoException.h"
#include "ko/net/KoIOHandlerStack.h"
#include "ko/sockets/KoSocketHandle.h"
#include "support/LoopbackServer.h"
#include "support/RandomBytes.h"

namespace ko {
namespace {

using namespace ko::test;

// Two full receives of 64 KiB, so the one after them meets the reset within the same fill.
TEST(KoIOHandlerStackReceive, ABigFillHandsOnEveryByteBeforeTheResetThatEndsIt) {
    const std::string sent = RandomBytes(2 * 64 * 1024, NewSeed());
    LoopbackServer server({step::Accept(), step::Receive(1), step::Send(sent), step::Reset()});
    TKoIOHandlerStack handler(nullptr);
    handler.SetHost(server.Host());
    handler.SetPort(server.Port());
    handler.SetReadTimeout(5000);
    handler.SetRecvBufferSize(1024 * 1024);
    handler.OpenHandler();
    // Room for all of it before anything is read, so the reset is there behind the bytes.
    const int room = 1024 * 1024;
    ASSERT_EQ(
        ::setsockopt(handler.SocketHandle()->OsSocket(), SOL_SOCKET, SO_RCVBUF, &room, sizeof room),
        0);
    handler.WriteText("x");
    ASSERT_TRUE(server.WaitUntilDone()) << server.Failure();
    ASSERT_EQ(server.Failure(), "");

    TBytes bytes;
    handler.ReadIntoBytes(bytes, static_cast<int>(sent.size()), false);
    EXPECT_TRUE(BytesToText(bytes) == sent) << bytes.size() << " bytes";
    try {
        handler.ReadIntoBytes(bytes, 1, false);
        FAIL() << "the reset must raise";
    } catch (const EKoSocketError& e) {
        EXPECT_EQ(e.SocketErrorNumber(), 10054);
    }
}

}  // namespace
}  // namespace ko
