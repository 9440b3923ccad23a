/*
 * Checks a list of at most 64 socket handles and the waits built on it. The first tests use
 * made-up handle numbers, since adding, removing and cloning need no open socket. The wait tests
 * connect real sockets to loopback servers whose scripted pauses and sends decide when each one
 * becomes readable. WaitReadable leaves the list as it was, WaitReadableInto puts the ready
 * sockets into a second list, and WaitAny cuts the lists it is given down to their ready members.
 */
#include "ko/sockets/posix/KoSocketListPosix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include "ko/core/KoException.h"
#include "sockets/StackTestSupport.h"
#include "support/LoopbackServer.h"

namespace ko {
namespace {

using test::ScopedSocket;
using namespace test::step;

// Copies the handles in index order, so comparing two results checks the order as well as the
// members.
std::vector<TKoSocket> Contents(const TKoSocketList& ASet) {
    std::vector<TKoSocket> sockets;
    for (int i = 0; i < ASet.SocketCount(); ++i) sockets.push_back(ASet.ItemAt(i));
    return sockets;
}

TEST(SocketListPosixTest, HoldsSixtyFourSocketsAndRefusesTheNext) {
    TKoSocketListPosix set;
    for (TKoSocket s = 1; s <= 64; ++s) set.AddSocket(s);
    try {
        set.AddSocket(65);
        ADD_FAILURE() << "no exception";
    } catch (const EKoStackSetSizeExceeded& e) {
        EXPECT_EQ("Set Size Exceeded.", e.Message());
    }
    // The refused add must leave the list untouched: still 64 entries, with handle 64 at the last
    // index, 63.
    EXPECT_EQ(64, set.SocketCount());
    EXPECT_EQ(64u, set.ItemAt(63));
    EXPECT_FALSE(set.ContainsSocket(65));
}

TEST(SocketListPosixTest, RefusesAnIndexOutsideTheSet) {
    TKoSocketListPosix set;
    set.AddSocket(7);
    EXPECT_EQ(7u, set.ItemAt(0));
    // The limit is the current count, not the capacity of 64: with one socket only index 0 is
    // valid.
    EXPECT_THROW(set.ItemAt(1), EKoStackSetSizeExceeded);
    EXPECT_THROW(set.ItemAt(-1), EKoStackSetSizeExceeded);
}

TEST(SocketListPosixTest, RemoveMovesTheLastSocketIntoTheGap) {
    TKoSocketListPosix set;
    for (TKoSocket s : {10u, 20u, 30u}) set.AddSocket(s);
    // From 10, 20, 30 the last handle, 30, moves to index 0, giving 30, 20. Order is not kept, so
    // code that removes while walking by index has to look at the same index again.
    set.RemoveSocket(10);
    EXPECT_EQ((std::vector<TKoSocket>{30, 20}), Contents(set));
    // Removing a handle that is not there changes nothing and raises nothing.
    set.RemoveSocket(99);
    EXPECT_EQ((std::vector<TKoSocket>{30, 20}), Contents(set));

    set.AddSocket(30);  // a socket already present is added again; a remove takes the first
    // The list is now 30, 20, 30. The first 30 goes and the last one fills its place, so 30, 20
    // remains and one copy of 30 is still present.
    set.RemoveSocket(30);
    EXPECT_EQ((std::vector<TKoSocket>{30, 20}), Contents(set));
    EXPECT_TRUE(set.ContainsSocket(30));
    set.ClearAll();
    EXPECT_EQ(0, set.SocketCount());
    EXPECT_FALSE(set.ContainsSocket(20));
}

TEST(SocketListPosixTest, CloneIsAnIndependentCopyOfTheSameClass) {
    TKoSocketListPosix set;
    for (TKoSocket s : {3u, 1u, 2u}) set.AddSocket(s);
    std::unique_ptr<TKoSocketList> clone = set.CloneList();
    // The list comes back through its base class; the cast shows that the clone kept the concrete
    // one.
    ASSERT_NE(nullptr, dynamic_cast<TKoSocketListPosix*>(clone.get()));
    EXPECT_EQ(Contents(set), Contents(*clone));
    clone->RemoveSocket(3);
    EXPECT_EQ((std::vector<TKoSocket>{3, 1, 2}), Contents(set));
}

class SocketListWaitTest : public test::StackTest {
protected:
    // Returns a bare handle that the fixture still owns, so it stays open until the test object is
    // destroyed and must not be closed by the test.
    TKoSocket Connect(const test::LoopbackServer& AServer) {
        sockets_.push_back(
            std::make_unique<ScopedSocket>(test::ConnectedSocket(Stack(), AServer.Port())));
        return sockets_.back()->Get();
    }

private:
    // Held by pointer because a ScopedSocket can be neither copied nor moved. These are destroyed
    // after TearDown has released the stack, which works because they close through CloseSocket
    // and not through the stack.
    std::vector<std::unique_ptr<ScopedSocket>> sockets_;
};

TEST_F(SocketListWaitTest, WaitReadableWithZeroPollsOnce) {
    test::LoopbackServer server({Accept(), Send("x"), HoldOpen()});
    test::LoopbackServer idle({Accept(), HoldOpen()});
    TKoSocketListPosix set;
    set.AddSocket(Connect(idle));
    EXPECT_FALSE(set.WaitReadable(0));
    const TKoSocket talking = Connect(server);
    TKoSocketListPosix arrived;
    arrived.AddSocket(talking);
    // Waiting on a separate list first makes sure the byte has arrived. Without it, the zero
    // time-out below could poll too early and fail by chance.
    ASSERT_TRUE(arrived.WaitReadable(10000));
    set.AddSocket(talking);
    EXPECT_TRUE(set.WaitReadable(0));
    EXPECT_EQ(2, set.SocketCount());
}

TEST_F(SocketListWaitTest, WaitReadableWaitsForBytesOrAClose) {
    test::LoopbackServer late({Accept(), Pause(100), Send("late"), HoldOpen()});
    // The end of the stream counts as readable too, since a receive would return at once with 0.
    test::LoopbackServer closing({Accept(), Pause(100), ShutdownWrite(), HoldOpen()});
    test::LoopbackServer idle({Accept(), HoldOpen()});
    for (test::LoopbackServer* server : {&late, &closing}) {
        TKoSocketListPosix set;
        set.AddSocket(Connect(*server));
        EXPECT_TRUE(set.WaitReadable(10000));
    }
    TKoSocketListPosix set;
    set.AddSocket(Connect(idle));
    EXPECT_FALSE(set.WaitReadable(50));
}

TEST_F(SocketListWaitTest, WaitReadableIntoGathersTheReadySockets) {
    test::LoopbackServer server({Accept(), Send("x"), HoldOpen()});
    test::LoopbackServer idle({Accept(), HoldOpen()});
    TKoSocketListPosix set;
    const TKoSocket quiet = Connect(idle);
    set.AddSocket(quiet);

    std::unique_ptr<TKoSocketList> ready;
    EXPECT_FALSE(set.WaitReadableInto(ready, 0));
    // A wait that finds nothing leaves the result pointer null, so callers must look at the return
    // value before using the list.
    EXPECT_EQ(nullptr, ready);

    const TKoSocket talking = Connect(server);
    set.AddSocket(talking);
    ASSERT_TRUE(set.WaitReadableInto(ready, 10000));
    ASSERT_NE(nullptr, ready);
    EXPECT_EQ(std::vector<TKoSocket>{talking}, Contents(*ready));
    EXPECT_EQ((std::vector<TKoSocket>{quiet, talking}), Contents(set));
}

TEST_F(SocketListWaitTest, WaitAnyLeavesEachSetWithItsReadySockets) {
    test::LoopbackServer server({Accept(), Send("x"), HoldOpen()});
    test::LoopbackServer idle({Accept(), HoldOpen()});
    const TKoSocket quiet = Connect(idle);
    const TKoSocket talking = Connect(server);
    // WaitAny returns as soon as one socket is ready, and the quiet one is writable at once. The
    // byte therefore has to be sent first, or the read list could come back empty.
    ASSERT_TRUE(server.WaitUntilDone());

    TKoSocketListPosix read, write, error;
    read.AddSocket(quiet);
    read.AddSocket(talking);
    write.AddSocket(quiet);
    error.AddSocket(quiet);
    // The quiet socket is in all three lists but stays only in the write list: it has room to
    // send, nothing to read and no error.
    ASSERT_TRUE(TKoSocketListPosix::WaitAny(&read, &write, &error, 10000));
    EXPECT_EQ(std::vector<TKoSocket>{talking}, Contents(read));
    EXPECT_EQ(std::vector<TKoSocket>{quiet}, Contents(write));
    EXPECT_EQ(0, error.SocketCount());

    TKoSocketListPosix nothing;
    nothing.AddSocket(quiet);
    // Lists may be null as long as another has a socket. A time-out empties the list it was given,
    // so callers must fill it again before the next wait.
    EXPECT_FALSE(TKoSocketListPosix::WaitAny(&nothing, nullptr, nullptr, 0));
    EXPECT_EQ(0, nothing.SocketCount());
}

// Raises the soft descriptor limit to the hard limit for the test and puts it back after.
class DescriptorLimitScope {
public:
    DescriptorLimitScope() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit raised = saved_;
        // Only the soft limit changes; a process may raise it up to the hard limit without special
        // rights.
        raised.rlim_cur = raised.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &raised);
    }
    ~DescriptorLimitScope() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

private:
    rlimit saved_{};
};

TEST_F(SocketListWaitTest, WaitsOnADescriptorAbove1023) {
    DescriptorLimitScope limit;
    test::LoopbackServer server({Accept(), Pause(100), Send("x"), HoldOpen()});
    const TKoSocket socket = Connect(server);
    // Duplicates the socket onto the lowest free descriptor from 1100 up. That is beyond the 1024
    // descriptors an fd_set holds, so a wait built on select would fail here.
    const int high = ::fcntl(static_cast<int>(socket), F_DUPFD_CLOEXEC, 1100);
    if (high == -1) GTEST_SKIP() << "cannot open descriptors above 1100 here";
    // The duplicate shares the connection but is a descriptor of its own, so it needs its own
    // owner beside the fixture's.
    ScopedSocket highSocket(static_cast<TKoSocket>(high));
    ASSERT_GE(high, 1100);

    TKoSocketListPosix set;
    set.AddSocket(highSocket);
    EXPECT_FALSE(set.WaitReadable(0));
    EXPECT_TRUE(set.WaitReadable(10000));
    TBytes byte(1);
    EXPECT_EQ(1, Stack().ReceiveInto(highSocket, byte));
    EXPECT_EQ('x', byte[0]);
}

TEST_F(SocketListWaitTest, WaitingOnAClosedDescriptorOrNothingFails) {
    TKoSocketListPosix set;
    try {
        // An empty list is an error, 10022, and not a time-out; a caller that loops on false would
        // otherwise never learn that it waits for nothing.
        set.WaitReadable(0);
        ADD_FAILURE() << "no exception";
    } catch (const EKoSocketError& e) {
        EXPECT_EQ(10022, e.SocketErrorNumber());
    }
    // Searches upward from 900 for a number that is not open: fcntl with F_GETFD returns -1 for
    // such a descriptor.
    int closed = 900;
    while (::fcntl(closed, F_GETFD) != -1) ++closed;
    set.AddSocket(static_cast<TKoSocket>(closed));
    EXPECT_THROW(set.WaitReadable(0), EKoNotASocket);
    EXPECT_THROW(TKoSocketListPosix::WaitAny(nullptr, nullptr, nullptr, 0), EKoSocketError);
}

}  // namespace
}  // namespace ko
