/*
 * Drives TKoSocketHandle over real loopback sockets: choosing a port, connecting, accepting,
 * releasing and copying. The fixture owns one handle; a bind test calls Allocate, sets port or
 * range, then BindLocal, and compares what the handle says with BoundPort, which asks the socket
 * itself. Releasing during a connect is tested twice: with a listener that never answers, and with
 * TGatedConnectStack, which fixes the order of events between the two threads.
 */
#include "ko/sockets/KoSocketHandle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ko/core/KoException.h"
#include "sockets/StackTestSupport.h"
#include "support/LoopbackServer.h"
#include "support/TestSockets.h"

namespace ko {
namespace {

using test::LoopbackServer;
using test::NoTestSocket;
using test::TTestSocket;
namespace step = test::step;
namespace detail = test::detail;

constexpr std::int32_t StreamSocket = SOCK_STREAM;

/// A raw socket bound to 127.0.0.1:APort, or none when that port is taken.
TTestSocket TakePort(std::int32_t APort) {
    // On success the caller owns the socket and must close it; if the bind fails it is closed
    // here. Being bound is enough to hold the port, so the socket never listens.
    TTestSocket fd = test::OpenSocket(AF_INET, SOCK_STREAM);
    detail::TLoopbackAddress address(Ko_IPv4, static_cast<std::uint16_t>(APort));
    if (fd != NoTestSocket && ::bind(fd, address.Address(), address.Length) == 0) return fd;
    detail::CloseFd(fd);
    return NoTestSocket;
}

/// Ports held for the length of a test.
class TakenPorts {
public:
    ~TakenPorts() {
        for (TTestSocket& fd : fds_) detail::CloseFd(fd);
    }
    void Take(std::int32_t APort) {
        const TTestSocket fd = TakePort(APort);
        // A fatal assertion in a helper returns from the helper only: the failure is recorded, but
        // the calling test goes on.
        ASSERT_NE(fd, NoTestSocket) << "port " << APort << " was free a moment ago";
        fds_.push_back(fd);
    }

private:
    std::vector<TTestSocket> fds_;
};

/// The lowest of ACount consecutive ports that could all be bound just now, found by probing
/// around ports the system hands out.
std::int32_t FreePortRange(std::int32_t ACount) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        TTestSocket probe = detail::BoundSocket(Ko_IPv4);
        const std::int32_t base = detail::LocalPort(probe);
        // The range starts at the probe's own port, so the probe has to let go of it before the
        // range is tried.
        detail::CloseFd(probe);
        // The top of the range must be a valid port: for three ports a base of 65533 just fits
        // (65535), 65534 does not.
        if (base + ACount - 1 > 65535) continue;
        std::vector<TTestSocket> held;
        // All ports are held together, so the range is tested as a whole. They are free again on
        // return, and another program could still take one before the test binds it.
        for (std::int32_t port = base; port < base + ACount; ++port) held.push_back(TakePort(port));
        bool allFree = true;
        for (TTestSocket& fd : held) {
            // There is no early exit on a taken port, because the remaining sockets still have to
            // be closed.
            allFree = allFree && fd != NoTestSocket;
            detail::CloseFd(fd);
        }
        if (allFree) return base;
    }
    throw std::runtime_error("no free range of loopback ports found");
}

/// The port the OS bound the socket to (0 when unbound).
std::int32_t BoundPort(TKoSocket ASocket) {
    return detail::LocalPort(static_cast<TTestSocket>(ASocket));
}

class KoSocketHandleTest : public test::StackTest {
protected:
    // The handle outlives the fixture's hold on the stack, so its socket goes first.
    void TearDown() override {
        handle_.ReleaseSocket();
        StackTest::TearDown();
    }

    /// A fresh stream socket to bind on 127.0.0.1.
    void Allocate(TKoIPVersion AIPVersion = Ko_IPv4) {
        // The version goes first: once a socket is allocated, SetIPVersion refuses a different
        // value.
        handle_.SetIPVersion(AIPVersion);
        handle_.AllocateHandle(StreamSocket, 0);
        handle_.SetIP(detail::LoopbackHost(AIPVersion));
    }

    TKoSocketHandle handle_;
};

TEST_F(KoSocketHandleTest, WithoutAPortOrRangeTheSystemPicksThePort) {
    Allocate();
    handle_.BindLocal();
    EXPECT_NE(handle_.Port(), 0);
    // No port was set, so the handle must have read back the one the system chose.
    EXPECT_EQ(handle_.Port(), BoundPort(handle_.OsSocket()));
    EXPECT_EQ(handle_.IP(), "127.0.0.1");
}

TEST_F(KoSocketHandleTest, ThePortRangeIsSearchedFromTheTop) {
    struct TCase {
        const char* Name;
        std::vector<std::int32_t> TakenOffsets;  // from the lowest port of the range
        std::int32_t ExpectedOffset;             // -1: nothing could be bound
    };
    // With a range of 50000 to 50002 the search tries 50002, then 50001, then 50000. If offsets 2
    // and 1 are taken, it ends at 50000, offset 0.
    const TCase cases[] = {
        {"all free", {}, 2},          {"top taken", {2}, 1},
        {"top two taken", {2, 1}, 0}, {"only the top free", {0, 1}, 2},
        {"all taken", {0, 1, 2}, -1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::int32_t low = FreePortRange(3);
        const std::int32_t high = low + 2;
        // Lives for one round, so its ports are given back before the next range is sought.
        TakenPorts taken;
        for (std::int32_t offset : c.TakenOffsets) taken.Take(low + offset);
        Allocate();
        // The handle is reused and still carries the port of the round before, which would
        // override the range.
        handle_.SetPort(0);
        handle_.SetClientPortMin(low);
        handle_.SetClientPortMax(high);
        if (c.ExpectedOffset >= 0) {
            handle_.BindLocal();
            EXPECT_EQ(handle_.Port(), low + c.ExpectedOffset);
            EXPECT_EQ(BoundPort(handle_.OsSocket()), low + c.ExpectedOffset);
        } else {
            try {
                handle_.BindLocal();
                ADD_FAILURE() << "bound although every port is taken";
            } catch (const EKoCanNotBindPortInRange& e) {
                EXPECT_EQ(e.Message(),
                          FormatText("Can not bind in port range (%d - %d)", low, high));
            }
            // A failed search leaves Port at the last port tried, the lowest, although the socket
            // itself is bound to none.
            EXPECT_EQ(handle_.Port(), low);
            EXPECT_EQ(BoundPort(handle_.OsSocket()), 0);
        }
        // Gives up the bound port before the next round looks for a free range.
        handle_.ReleaseSocket();
    }
}

TEST_F(KoSocketHandleTest, AReversedRangeIsRefusedWithoutBinding) {
    Allocate();
    handle_.SetClientPortMin(900);
    handle_.SetClientPortMax(800);
    try {
        handle_.BindLocal();
        ADD_FAILURE() << "a reversed range was accepted";
    } catch (const EKoInvalidPortRange& e) {
        EXPECT_EQ(e.Message(), "Invalid Port Range (900 - 800)");
    }
    // The range is checked before any bind, so Port stays 0 here, whereas a search that finds
    // every port taken leaves it at the low end.
    EXPECT_EQ(BoundPort(handle_.OsSocket()), 0);
    EXPECT_EQ(handle_.Port(), 0);
}

TEST_F(KoSocketHandleTest, AGivenPortOverridesTheRange) {
    // The first port is taken by the test and the other three form the range, so a bind that fell
    // back to the range would succeed and be noticed.
    const std::int32_t low = FreePortRange(4);
    TakenPorts taken;
    taken.Take(low);
    Allocate();
    handle_.SetPort(low);
    handle_.SetClientPortMin(low + 1);
    handle_.SetClientPortMax(low + 3);
    try {
        handle_.BindLocal();
        ADD_FAILURE() << "bound although the given port is taken";
    } catch (const EKoCouldNotBindSocket& e) {
        EXPECT_EQ(e.Message(), "Could not bind socket. Address and port are already in use.");
    }
    EXPECT_EQ(BoundPort(handle_.OsSocket()), 0) << "the free range must not be tried";

    // The socket is still usable after the failed bind. The middle of the range is chosen on
    // purpose: a search from the top would give low + 3 instead.
    handle_.SetPort(low + 2);
    handle_.BindLocal();
    EXPECT_EQ(BoundPort(handle_.OsSocket()), low + 2);
}

TEST_F(KoSocketHandleTest, IPVersionChangesOnlyWithoutASocket) {
    handle_.SetIPVersion(Ko_IPv6);
    EXPECT_EQ(handle_.IPVersion(), Ko_IPv6);
    handle_.SetIPVersion(Ko_IPv4);
    handle_.AllocateHandle(StreamSocket, 0);
    EXPECT_NO_THROW(handle_.SetIPVersion(Ko_IPv4)) << "an equal value is always accepted";
    try {
        handle_.SetIPVersion(Ko_IPv6);
        ADD_FAILURE() << "changed with a socket allocated";
    } catch (const EKoCannotSetIPVersionWhenConnected& e) {
        EXPECT_EQ(e.Message(), "Cannot change IPVersion when connected");
    }
    EXPECT_EQ(handle_.IPVersion(), Ko_IPv4);
    // Only the socket blocks the change; once it is released the same handle accepts the other
    // version.
    handle_.ReleaseSocket();
    handle_.SetIPVersion(Ko_IPv6);
    EXPECT_EQ(handle_.IPVersion(), Ko_IPv6);
}

TEST_F(KoSocketHandleTest, AReleasedHandleIsClosedGracefullyForWaits) {
    Allocate();
    handle_.WaitReadable(0);  // a live socket can be waited on
    handle_.ReleaseSocket();
    EXPECT_FALSE(handle_.HasSocket());
    EXPECT_EQ(handle_.OsSocket(), KoInvalidSocket);
    try {
        // Having no socket is reported as a graceful close, even with a timeout of 0, and not as
        // false, which would look like a wait that ran out.
        handle_.WaitReadable(0);
        ADD_FAILURE() << "waited without a socket";
    } catch (const EKoConnClosedGracefully& e) {
        EXPECT_EQ(e.Message(), "Connection Closed Gracefully.");
    }
}

TEST_F(KoSocketHandleTest, ReleasingTwiceClosesOnce) {
    Allocate();
    // Kept only for the failure message, since the handle forgets the value on release.
    const TKoSocket released = handle_.OsSocket();
    handle_.ReleaseSocket();
    // The system hands out the handle just closed again soon (Linux: the lowest free
    // descriptor at once): a second close would hit it.
    test::ScopedSocket successor(static_cast<TKoSocket>(test::OpenSocket(AF_INET, SOCK_STREAM)));
    ASSERT_NE(successor.Fd(), NoTestSocket);
    handle_.ReleaseSocket();
    EXPECT_TRUE(test::SocketIsOpen(successor.Fd()))
        << "socket " << successor.Fd() << " (released: " << released << ") was closed";
}

// A fixture of its own, so that the connect test can run once per IP version while the other tests
// run once.
class KoSocketHandleConnect : public KoSocketHandleTest,
                              public ::testing::WithParamInterface<TKoIPVersion> {};

TEST_P(KoSocketHandleConnect, ConnectingRefreshesBothEndPointsAndCarriesBytes) {
    const TKoIPVersion version = GetParam();
    if (version == Ko_IPv6 && !test::IPv6LoopbackAvailable()) GTEST_SKIP() << "no ::1 here";
    // The server speaks first, so the body below has to read "hello" before it sends "ping".
    LoopbackServer server(
        {step::Accept(), step::Send("hello"), step::ReceiveUntil("ping"), step::HoldOpen()},
        version);
    Allocate(version);
    handle_.BindLocal();
    // Remembered because the connect must keep the local port that was bound before it.
    const std::int32_t boundPort = handle_.Port();
    handle_.SetPeerEndpoint(server.Host(), server.Port(), version);
    handle_.OpenConnection();

    // After the connect the addresses are in canonical form, so the IPv6 loopback appears with all
    // eight groups.
    const std::string canonicalHost = version == Ko_IPv6 ? "0:0:0:0:0:0:0:1" : "127.0.0.1";
    EXPECT_EQ(handle_.RemoteIP(), canonicalHost);
    EXPECT_EQ(handle_.RemotePort(), server.Port());
    EXPECT_EQ(handle_.IP(), canonicalHost);
    EXPECT_EQ(handle_.Port(), boundPort);

    std::string received;
    // A stream may deliver the five bytes in several pieces, so reading goes on until all are
    // there, a wait of ten seconds runs out or the connection ends.
    while (received.size() < 5 && handle_.WaitReadable(10000)) {
        TBytes chunk(16);
        const std::int32_t count = handle_.ReceiveBytes(chunk);
        if (count <= 0) break;
        // Only the first count bytes of the buffer belong to the message.
        received.append(chunk.begin(), chunk.begin() + count);
    }
    EXPECT_EQ(received, "hello");
    const TBytes ping{'p', 'i', 'n', 'g'};
    EXPECT_EQ(handle_.SendBytes(ping), 4);
    EXPECT_EQ(server.Received(), (std::vector<std::string>{"ping"}));
    EXPECT_EQ(server.Failure(), "");
}

INSTANTIATE_TEST_SUITE_P(BothVersions, KoSocketHandleConnect, ::testing::Values(Ko_IPv4, Ko_IPv6));

TEST_F(KoSocketHandleTest, ARefusedConnectLeavesTheSocketAllocatedAndBound) {
    const std::uint16_t port = test::RefusingPort();
    Allocate();
    handle_.BindLocal();
    const std::int32_t boundPort = handle_.Port();
    handle_.SetPeerEndpoint("127.0.0.1", port, Ko_IPv4);
    try {
        handle_.OpenConnection();
        ADD_FAILURE() << "connected to a refusing port";
    } catch (const EKoSocketError& e) {
        // One number is expected on every platform; the test has no branch for a system's own
        // error code.
        EXPECT_EQ(e.SocketErrorNumber(), 10061);
    }
    // A failed connect does not release anything: the handle keeps its socket and local port until
    // the caller lets go of them.
    EXPECT_TRUE(handle_.HasSocket());
    EXPECT_EQ(BoundPort(handle_.OsSocket()), boundPort);
}

TEST_F(KoSocketHandleTest, ReleasingFromAnotherThreadEndsABlockedConnect) {
    // Held by pointer so that the failure branch below can destroy it before the test ends.
    auto listener = std::make_unique<test::NeverAnsweringListener>();
    Allocate();
    handle_.BindLocal();
    handle_.SetPeerEndpoint("127.0.0.1", listener->Port(), Ko_IPv4);
    // A future can be waited for with a time limit, which joining a thread does not offer.
    std::promise<std::string> outcome;
    std::thread worker([&] {
        try {
            handle_.OpenConnection();
            outcome.set_value("connected");
        } catch (const std::exception& e) {
            // The exception must be caught here: one that left the thread's function would end the
            // whole test program.
            outcome.set_value(std::string("failed: ") + e.what());
        }
    });
    std::future<std::string> ended = outcome.get_future();
    // Give the worker time to enter the blocking connect; the test holds either way.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    handle_.ReleaseSocket();
    // If the connect is still blocked after ten seconds, the join below would hang; removing the
    // listener gives the connect a way to end.
    if (ended.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "the connect went on after the socket was released";
        listener.reset();  // its port now answers the next SYN with a reset
    }
    worker.join();
    const std::string result = ended.get();
    // Any failure will do, since its text depends on whether the release came before the connect
    // or during it.
    EXPECT_NE(result, "connected");
    EXPECT_FALSE(handle_.HasSocket());
    EXPECT_THROW(handle_.WaitReadable(0), EKoConnClosedGracefully);
}

/// A stack whose connect blocks until the test opens the gate and then reports success, and
/// which counts end-point queries: the shape of a connect that completes just as the waiting
/// thread gives up and releases the socket.
class TGatedConnectStack : public test::TSystemStack {
public:
    // Mutex guards the three fields below Changed. Entered tells the test that the connect has
    // begun, and Open tells the connect to return. Both signals travel over the one condition
    // variable, so each side waits with its own predicate.
    struct TGate {
        std::mutex Mutex;
        std::condition_variable Changed;
        bool Entered = false;
        bool Open = false;
        int EndpointQueries = 0;
    };
    // Static because the stack is given as a class, not as an object, which leaves the test no
    // instance to ask.
    static TGate& Gate() {
        static TGate gate;
        return gate;
    }

    void ConnectToPeer(TKoSocket, const std::string&, std::int32_t, TKoIPVersion) override {
        std::unique_lock<std::mutex> lock(Gate().Mutex);
        Gate().Entered = true;
        Gate().Changed.notify_all();
        // The wait gives up the mutex while it blocks, so the test can take it to open the gate.
        // Returning normally is how this connect reports success.
        Gate().Changed.wait(lock, [] { return Gate().Open; });
    }
    void QueryLocalEndpoint(TKoSocket ASocket, std::string& VIP, std::int32_t& VPort) override {
        CountQuery();
        test::TSystemStack::QueryLocalEndpoint(ASocket, VIP, VPort);
    }
    void QueryPeerEndpoint(TKoSocket ASocket, std::string& VIP, std::int32_t& VPort) override {
        CountQuery();
        test::TSystemStack::QueryPeerEndpoint(ASocket, VIP, VPort);
    }

private:
    // Called on whichever thread asks for an end point, hence the lock.
    static void CountQuery() {
        std::lock_guard<std::mutex> lock(Gate().Mutex);
        ++Gate().EndpointQueries;
    }
};

TEST(KoSocketHandleRace, AConnectThatEndsAfterTheReleaseRefreshesNothing) {
    ASSERT_EQ(ActiveStack(), nullptr) << "another test left a stack user alive";
    TGatedConnectStack::TGate& gate = TGatedConnectStack::Gate();
    // The gate outlives the test, so a repeated run in the same process would otherwise find it
    // open already.
    gate.Entered = gate.Open = false;
    gate.EndpointQueries = 0;
    // The class has to be configured before the stack is acquired; a stack that was already active
    // would not be the gated one, which the check at the top rules out.
    test::ConfiguredStackScope gated(TKoStackClass::Of<TGatedConnectStack>());
    AcquireStack();
    std::string outcome;
    {
        // Lives in an inner block so that it is destroyed before ReleaseStack gives up the stack
        // it uses.
        TKoSocketHandle handle;
        handle.AllocateHandle(StreamSocket, 0);
        std::thread worker([&] {
            try {
                handle.OpenConnection();
                // Written by the worker and read only after the join, so it needs no lock.
                outcome = "returned";
            } catch (const std::exception& e) {
                outcome = std::string("failed: ") + e.what();
            }
        });
        {
            std::unique_lock<std::mutex> lock(gate.Mutex);
            // Goes on only when the worker is inside the connect, so the release below cannot come
            // too early.
            gate.Changed.wait(lock, [&] { return gate.Entered; });
        }
        // Comes before the gate opens: the connect then succeeds for a socket the handle no longer
        // has.
        handle.ReleaseSocket();
        {
            std::lock_guard<std::mutex> lock(gate.Mutex);
            // Set under the mutex, so the change cannot slip in between the worker's look at Open
            // and its going to sleep.
            gate.Open = true;
        }
        gate.Changed.notify_all();
        worker.join();
        EXPECT_FALSE(handle.HasSocket());
    }
    ReleaseStack();
    EXPECT_EQ(outcome, "returned");
    // A successful connect normally asks for both end points; after a release neither may be
    // queried. The worker is joined, so the count can be read without the lock.
    EXPECT_EQ(gate.EndpointQueries, 0) << "refreshed a released socket";
}

TEST_F(KoSocketHandleTest, AcceptOnTakesTheConnectionAndBothEndPoints) {
    test::ScopedSocket listener(static_cast<TKoSocket>(detail::BoundSocket(Ko_IPv4)));
    ASSERT_EQ(::listen(listener.Fd(), 4), 0);
    const std::int32_t listenPort = detail::LocalPort(listener.Fd());
    // The system completes the connect from the listener's queue before anything accepts it, so
    // one thread can play both sides.
    test::ScopedSocket client(test::ConnectedSocket(Stack(), listenPort));
    ASSERT_TRUE(handle_.AcceptOn(listener));
    EXPECT_TRUE(handle_.HasSocket());
    // An accepted connection keeps the listener's port as its local one; its remote port is the
    // client's own local port.
    EXPECT_EQ(handle_.Port(), listenPort);
    EXPECT_EQ(handle_.RemotePort(), detail::LocalPort(client.Fd()));
    EXPECT_EQ(handle_.RemoteIP(), "127.0.0.1");

    TKoSocketHandle notListening;
    Allocate();
    // A socket that never listened makes AcceptOn answer false without an exception, and the
    // handle stays empty.
    EXPECT_FALSE(notListening.AcceptOn(handle_.OsSocket()));
    EXPECT_FALSE(notListening.HasSocket());
}

// Adds nothing to its base; it is there to be a different class, which CopyFrom must refuse even
// though it is derived from the right one.
class TDerivedHandle : public TKoSocketHandle {};

TEST_F(KoSocketHandleTest, CopyFromTakesEndPointsFromTheSameClassOnly) {
    TKoSocketHandle source;
    // These end points are only stored; nothing binds or connects to them.
    source.SetLocalEndpoint("10.0.0.1", 1000, Ko_IPv6);
    source.SetPeerEndpoint("10.0.0.2", 2000, Ko_IPv6);
    source.SetClientPortMin(5);
    source.SetClientPortMax(6);
    handle_.AllocateHandle(StreamSocket, 0);
    const TKoSocket own = handle_.OsSocket();
    handle_.Assign(&source);
    EXPECT_EQ(handle_.IP(), "10.0.0.1");
    EXPECT_EQ(handle_.Port(), 1000);
    EXPECT_EQ(handle_.RemoteIP(), "10.0.0.2");
    EXPECT_EQ(handle_.RemotePort(), 2000);
    // The version is copied although the handle already has a socket, a state in which
    // SetIPVersion refuses a different value.
    EXPECT_EQ(handle_.IPVersion(), Ko_IPv6);
    EXPECT_EQ(handle_.OsSocket(), own) << "the socket is not copied";
    EXPECT_EQ(handle_.ClientPortMin(), 0) << "nor is the port range";

    TDerivedHandle derived;
    EXPECT_THROW(handle_.CopyFrom(&derived), EAssignError);
    // A null source raises the same exception as one of the wrong class.
    EXPECT_THROW(handle_.CopyFrom(nullptr), EAssignError);
}

}  // namespace
}  // namespace ko
