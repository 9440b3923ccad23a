// The loopback fixture itself, driven with the system's plain sockets: what its steps put on
// the wire and what it records is what the socket tests rely on.
#include "support/LoopbackServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/TestSockets.h"

namespace ko::test {
namespace {

// A blocking client socket whose receives and sends give up after ten seconds.
class TestClient {
public:
    // Keeps the outcome of the connect instead of asserting on it, so a test can expect a refusal.
    // The time-outs are set before the connect, and the error is read straight after it, before
    // another system call can overwrite it. ConnectError() means something only while Connected()
    // is false.
    TestClient(TKoIPVersion Version, std::uint16_t Port) {
        fd_ = OpenSocket(detail::Family(Version), SOCK_STREAM);
        SetTransferTimeouts(fd_, 10);
        detail::TLoopbackAddress address(Version, Port);
        connectResult_ = ::connect(fd_, address.Address(), address.Length);
        connectError_ = LastSocketError();
    }
    ~TestClient() { Close(); }

    bool Connected() const { return connectResult_ == 0; }
    int ConnectError() const { return connectError_; }

    void Send(const std::string& Bytes) {
        // A failed ASSERT returns from Send only; the test that called it carries on.
        ASSERT_EQ(SendBytes(fd_, Bytes.data(), Bytes.size()), static_cast<long>(Bytes.size()));
    }
    /// Everything up to the end of the stream; stops at the first failure.
    std::string ReceiveToEnd() {
        std::string bytes;
        char buffer[4096];
        long n;
        // Zero ends the loop at an orderly close and a negative count at an error or time-out.
        // Bytes gathered before a failure are still returned, so a caller tells the two endings
        // apart through LastReceive().
        while ((n = ReceiveBytes(fd_, buffer, sizeof buffer)) > 0)
            bytes.append(buffer, static_cast<std::size_t>(n));
        lastReceive_ = n;
        // An orderly close sets no system error, so the number is read only after a failed
        // receive.
        lastError_ = n < 0 ? LastSocketError() : 0;
        return bytes;
    }
    long LastReceive() const { return lastReceive_; }
    int LastError() const { return lastError_; }
    // Tests call this early to end the stream, and the destructor then calls it again, so a second
    // call has to be harmless.
    void Close() { detail::CloseFd(fd_); }

private:
    TTestSocket fd_ = NoTestSocket;
    int connectResult_ = -1;
    int connectError_ = 0;
    long lastReceive_ = 0;
    int lastError_ = 0;
};

class LoopbackServerSteps : public ::testing::TestWithParam<TKoIPVersion> {
protected:
    void SetUp() override {
        // A skip raised in SetUp keeps the test body from running at all.
        if (GetParam() == Ko_IPv6 && !IPv6LoopbackAvailable()) GTEST_SKIP() << "no ::1 here";
    }
};

INSTANTIATE_TEST_SUITE_P(BothVersions, LoopbackServerSteps, ::testing::Values(Ko_IPv4, Ko_IPv6));

TEST_P(LoopbackServerSteps, SentPiecesArriveInOrderAndCloseEndsTheStream) {
    // The sizes 1, 4 and 2 cover only seven of the fourteen characters, yet the client has to see
    // the whole text, directly after "head:".
    LoopbackServer server({step::Accept(), step::Send("head:"),
                           step::SendInPieces("piece by piece", {1, 4, 2}, 5), step::Close()},
                          GetParam());
    TestClient client(GetParam(), server.Port());
    ASSERT_TRUE(client.Connected()) << SocketErrorText(client.ConnectError());
    EXPECT_EQ(client.ReceiveToEnd(), "head:piece by piece");
    // Zero means the stream ended in order; a reset or a time-out would leave -1 here.
    EXPECT_EQ(client.LastReceive(), 0);
    EXPECT_EQ(server.Failure(), "");
    EXPECT_EQ(server.Host(), GetParam() == Ko_IPv6 ? "::1" : "127.0.0.1");
}

TEST_P(LoopbackServerSteps, ReceivingStepsRecordTheirBytesWhereverTheClientSplitsThem) {
    const std::string wire = "line\r\nxyzrest";
    // The thirteen bytes are cut at 1 to 12, so neither part is empty. Split 5 separates the \r
    // from the \n, and split 7 falls inside "xyz"; the recorded pieces must be the same each time.
    for (std::size_t split = 1; split < wire.size(); ++split) {
        SCOPED_TRACE(split);
        LoopbackServer server(
            {step::Accept(), step::ReceiveUntil("\r\n"), step::Receive(3), step::ReceiveToEnd()},
            GetParam());
        TestClient client(GetParam(), server.Port());
        client.Send(wire.substr(0, split));
        client.Send(wire.substr(split));
        // The last step reads to the end of the stream, which comes only when the client closes.
        client.Close();
        EXPECT_EQ(server.Received(), (std::vector<std::string>{"line\r\n", "xyz", "rest"}));
        EXPECT_EQ(server.Failure(), "");
    }
}

TEST_P(LoopbackServerSteps, ShutdownWriteEndsTheStreamButKeepsReceiving) {
    LoopbackServer server(
        {step::Accept(), step::Send("bye"), step::ShutdownWrite(), step::Receive(2), step::Close()},
        GetParam());
    TestClient client(GetParam(), server.Port());
    EXPECT_EQ(client.ReceiveToEnd(), "bye");
    EXPECT_EQ(client.LastReceive(), 0);
    // The server has ended only its sending direction, so bytes from the client still reach the
    // Receive(2) step.
    client.Send("ok");
    EXPECT_EQ(server.Received(), std::vector<std::string>{"ok"});
    EXPECT_EQ(server.Failure(), "");
}

TEST_P(LoopbackServerSteps, ResetGivesTheClientConnectionReset) {
    LoopbackServer server({step::Accept(), step::Send("x"), step::Pause(50), step::Reset()},
                          GetParam());
    TestClient client(GetParam(), server.Port());
    // The text is not checked, since a reset may discard bytes the client has not read yet; only
    // the way the stream ended counts.
    client.ReceiveToEnd();
    EXPECT_EQ(client.LastReceive(), -1);
    EXPECT_EQ(client.LastError(), ConnectionReset) << SocketErrorText(client.LastError());
}

TEST(LoopbackServerFailures, AReceiveCutShortByTheClientIsReportedWithWhatArrived) {
    LoopbackServer server({step::Accept(), step::Receive(5), step::Send("never")});
    TestClient client(Ko_IPv4, server.Port());
    client.Send("ab");
    client.Close();
    // Steps are numbered from 0, so Accept is step 0 and the Receive that got two of its five
    // bytes is step 1. What did arrive is recorded all the same.
    EXPECT_EQ(server.Failure(), "step 1 (Receive): closed by the client after 2 of 5 bytes");
    EXPECT_EQ(server.Received(), std::vector<std::string>{"ab"});
}

TEST(LoopbackServerFailures, AStepGivesUpAfterItsTimeOutAndKeepsWhatArrived) {
    // The third argument limits each step to 100 ms. The client stays open, so only that limit can
    // end the wait for the newline.
    LoopbackServer server({step::Accept(), step::ReceiveUntil("\n")}, Ko_IPv4, 100);
    TestClient client(Ko_IPv4, server.Port());
    client.Send("no end");
    // Done means that the script has ended, not that it succeeded: this is true although the step
    // failed.
    ASSERT_TRUE(server.WaitUntilDone());
    EXPECT_EQ(server.Failure(), "step 1 (ReceiveUntil): timed out before \"\n\"");
    EXPECT_EQ(server.Received(), std::vector<std::string>{"no end"});
}

TEST(LoopbackServerFailures, DestroyingTheServerEndsAStepThatWouldWaitForAnHour) {
    // Without a prompt stop this test runs into the test runner's time-out.
    LoopbackServer server({step::Accept()}, Ko_IPv4, 3600 * 1000);
    // No client connects, so the Accept is still waiting after 10 ms. The destructor at the end of
    // the scope then has to cut a wait of 3,600,000 ms short.
    EXPECT_FALSE(server.WaitUntilDone(10));
}

TEST(LoopbackServerFailures, AStepOnAClosedConnectionFails) {
    LoopbackServer server({step::Send("x")});
    EXPECT_EQ(server.Failure(), "step 0 (Send): no connection");
}

// A separate suite name with its own instantiation below; the skip for a machine without ::1 is
// inherited.
class LoopbackPorts : public LoopbackServerSteps {};

INSTANTIATE_TEST_SUITE_P(BothVersions, LoopbackPorts, ::testing::Values(Ko_IPv4, Ko_IPv6));

TEST_P(LoopbackPorts, NeverAnsweringListenerKeepsAConnectPendingForTwoSeconds) {
    NeverAnsweringListener listener(GetParam());
    TTestSocket fd = OpenSocket(detail::Family(GetParam()), SOCK_STREAM);
    // This has to come before the connect, which would otherwise block instead of returning as
    // pending.
    SetNonBlocking(fd);
    detail::TLoopbackAddress address(GetParam(), listener.Port());
    ASSERT_EQ(::connect(fd, address.Address(), address.Length), -1);
    EXPECT_EQ(LastSocketError(), ConnectPending);
    TPollEntry writable{fd, POLLOUT, 0};
    // Zero means that the two seconds passed without an event. An established or a refused connect
    // would have made the socket writable and ended the poll early.
    EXPECT_EQ(PollSockets(&writable, 1, 2000), 0);
    // Starts at -1 so that a read of the option that stores nothing fails the check; a stored 0
    // means no connect error has been recorded.
    int error = -1;
    socklen_t length = sizeof error;
    ReadSocketOption(fd, SOL_SOCKET, SO_ERROR, &error, &length);
    EXPECT_EQ(error, 0) << SocketErrorText(error);
    CloseSocket(fd);
}

TEST_P(LoopbackPorts, RefusingPortRefusesConnects) {
    TestClient client(GetParam(), RefusingPort(GetParam()));
    EXPECT_FALSE(client.Connected());
    EXPECT_EQ(client.ConnectError(), ConnectionRefused) << SocketErrorText(client.ConnectError());
}

}  // namespace
}  // namespace ko::test
