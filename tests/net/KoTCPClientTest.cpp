#include "ko/net/KoTCPClient.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ko/core/KoException.h"
#include "ko/net/KoIOHandlerStack.h"
#include "ko/net/KoIntercept.h"
#include "ko/platform/Streams.h"
#include "support/LoopbackServer.h"

namespace ko {
namespace {

namespace step = test::step;
using test::LoopbackServer;

// Limits the reads of the fixture's client, so a missing answer ends in a failed test instead of a
// hang.
constexpr int BoundedReadMilliseconds = 5000;

struct TStatusEntry {
    TComponent* Sender;
    TKoStatus Status;
    std::string Text;
    // Senders are compared by address, so an expected entry also fixes which component reported
    // the status, not just its kind and text.
    bool operator==(const TStatusEntry&) const = default;
};

/// Collects OnStatus calls of whatever component it is given to.
struct TStatusLog {
    std::vector<TStatusEntry> Entries;
    // The returned function refers to this log and not to a copy of it, so entries from a
    // component land where the test reads them.
    TKoStatusEvent Handler() {
        return [this](TComponent* ASender, TKoStatus AStatus, std::string AText) {
            Entries.push_back({ASender, AStatus, std::move(AText)});
        };
    }
    std::vector<TKoStatus> Statuses() const {
        std::vector<TKoStatus> statuses;
        for (const TStatusEntry& entry : Entries) statuses.push_back(entry.Status);
        return statuses;
    }
};

/// Records that a component it watches was freed.
class TFreeWatcher : public TComponent {
public:
    TFreeWatcher() : TComponent(nullptr) {}
    // Asks the watched component to announce its destruction; this must happen while it is still
    // alive.
    void Watch(TComponent* AComponent) { FreeNotification(AComponent); }
    std::vector<TComponent*> Freed;

protected:
    // Insertions are announced through the same method, so only removals are recorded. The stored
    // pointers are meant for comparison only, since the component is being destroyed.
    void Notification(TComponent* AComponent, TOperation Operation) override {
        if (Operation == opRemove) Freed.push_back(AComponent);
    }
};

/// A server that answers one line with another and then stays connected.
std::vector<test::TServerStep> EchoOneLine(const std::string& AAnswer) {
    // The server waits for a full line before it answers, and it holds the connection open
    // afterwards so that a close by the peer cannot disturb the checks that follow.
    return {step::Accept(), step::ReceiveUntil("\n"), step::Send(AAnswer), step::HoldOpen()};
}

class TCPClientTest : public ::testing::Test {
protected:
    TCPClientTest() {
        client.SetReadTimeout(BoundedReadMilliseconds);
        client.SetOnStatus(clientLog.Handler());
    }

    // Called by the tests and not by the constructor, because the port is known only once a server
    // has been made. It can be called again to move the client to another server.
    void Target(const LoopbackServer& AServer) {
        client.SetHost(AServer.Host());
        client.SetPort(AServer.Port());
    }

    TKoTCPClient client{nullptr};
    TStatusLog clientLog;
};

// --- Connecting and talking ---

struct TTargetCase {
    const char* Name;
    std::string Host;
    TKoIPVersion Version;
};

// Found by GoogleTest through its name, so a failing case is printed by its label instead of as
// raw bytes.
void PrintTo(const TTargetCase& ACase, std::ostream* AStream) {
    *AStream << ACase.Name;
}

class TCPClientTargetTest : public TCPClientTest,
                            public ::testing::WithParamInterface<TTargetCase> {};

TEST_P(TCPClientTargetTest, ConnectsWritesALineAndReadsOne) {
    const TTargetCase& target = GetParam();
    // Machines without an IPv6 loopback skip this case, and this has to be decided before the
    // server tries to listen on it.
    if (target.Version == Ko_IPv6 && !test::IPv6LoopbackAvailable()) GTEST_SKIP() << "no ::1";
    LoopbackServer server(EchoOneLine("pong\r\n"), target.Version);
    client.SetHost(target.Host);
    client.SetPort(server.Port());
    client.SetIPVersion(target.Version);

    client.ConnectToServer();
    ASSERT_TRUE(client.IsConnected());
    ASSERT_NE(client.IOHandler(), nullptr);
    // No handler was attached, so connecting made a default one. It belongs to the client in both
    // senses: the ownership flag is set and the client is its component owner. As it is socket
    // based, the socket handler is the same object.
    EXPECT_EQ(client.IOHandler()->ClassName(), "TKoIOHandlerStack");
    EXPECT_TRUE(client.OwnsIOHandler());
    EXPECT_EQ(client.IOHandler()->Owner(), &client);
    EXPECT_EQ(client.SocketHandler(), client.IOHandler());

    client.IOHandler()->WriteLine("ping");
    EXPECT_EQ(client.IOHandler()->ReadLine(), "pong");
    // WriteLine added the CR LF seen here, and ReadLine took it off the answer, so "pong\r\n" was
    // returned as "pong".
    EXPECT_EQ(server.Received(), std::vector<std::string>{"ping\r\n"});
    EXPECT_EQ(server.Failure(), "");
}

INSTANTIATE_TEST_SUITE_P(Targets, TCPClientTargetTest,
                         ::testing::Values(TTargetCase{"name", "localhost", Ko_IPv4},
                                           TTargetCase{"ipv4", "127.0.0.1", Ko_IPv4},
                                           TTargetCase{"ipv6", "::1", Ko_IPv6}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(TCPClientTest, ConnectAndReadAllAnswersEverythingUntilTheClose) {
    // The pieces are "hel", "lo\r\nwo" and the remaining "rld", so neither a piece nor a line end
    // may be taken for the end of the data. Only shutting down the sending side ends it.
    LoopbackServer server({step::Accept(), step::SendInPieces("hello\r\nworld", {3, 6}),
                           step::ShutdownWrite(), step::Pause(2000)});
    Target(server);
    EXPECT_EQ(client.ConnectAndReadAll(), "hello\r\nworld");
    EXPECT_FALSE(client.IsConnected());
    // The connection is closed after reading, but the handler stays attached and can be used for
    // another connect.
    ASSERT_NE(client.IOHandler(), nullptr);
    EXPECT_FALSE(client.IOHandler()->OpenFlag());
}

TEST_F(TCPClientTest, ConnectWhileConnectedIsRefusedAndKeepsTheConnection) {
    LoopbackServer server(EchoOneLine("still here\r\n"));
    Target(server);
    client.ConnectToServer();
    // Kept to show that the refused second connect neither replaces the handler nor closes it; the
    // exchange at the end runs over the first connection.
    TKoIOHandler* handler = client.IOHandler();
    try {
        client.ConnectToServer();
        FAIL() << "no exception";
    } catch (const EKoAlreadyConnected& e) {
        EXPECT_EQ(e.Message(), "Already connected.");
    }
    EXPECT_EQ(client.IOHandler(), handler);
    handler->WriteLine("are you?");
    EXPECT_EQ(handler->ReadLine(), "still here");
}

TEST_F(TCPClientTest, HostAndPortAreRequired) {
    struct Case {
        const char* Host;
        std::int32_t Port;
        bool HostMissing;
    };
    // The middle case lacks both host and port and must report the host, which fixes the order of
    // the two checks.
    const Case cases[] = {{"", 80, true}, {"", 0, true}, {"127.0.0.1", 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Host) + ":" + std::to_string(c.Port));
        client.SetHost(c.Host);
        client.SetPort(c.Port);
        try {
            client.ConnectToServer();
            ADD_FAILURE() << "no exception";
        } catch (const EKoHostRequired& e) {
            EXPECT_TRUE(c.HostMissing);
            EXPECT_EQ(e.Message(), "");
        } catch (const EKoPortRequired& e) {
            EXPECT_FALSE(c.HostMissing);
            EXPECT_EQ(e.Message(), "");
        }
        // A refused attempt leaves no handler behind, so the next case starts from the same state.
        EXPECT_EQ(client.IOHandler(), nullptr);
    }
}

// --- Status and work events ---

TEST_F(TCPClientTest, ReportsTheConnectionsProgress) {
    LoopbackServer server({step::Accept(), step::HoldOpen()});
    Target(server);
    int connected = 0;
    int disconnected = 0;
    client.SetOnConnected([&](TComponent* ASender) {
        EXPECT_EQ(ASender, &client);
        ++connected;
    });
    client.SetOnDisconnected([&](TComponent* ASender) {
        EXPECT_EQ(ASender, &client);
        ++disconnected;
    });

    client.ConnectToServer();
    // Taken before the connection is ended, because the expected entries name the handler as a
    // sender.
    TKoIOHandler* handler = client.IOHandler();
    client.EndConnection();
    // The connecting status comes from the handler, and the other three come from the client. All
    // four reach one log because the handler was made by the client and reports through the
    // client's event.
    const std::vector<TStatusEntry> expected = {{handler, hsConnecting, "Connecting to 127.0.0.1."},
                                                {&client, hsConnected, "Connected."},
                                                {&client, hsDisconnecting, "Disconnecting."},
                                                {&client, hsDisconnected, "Disconnected."}};
    EXPECT_EQ(clientLog.Entries, expected);
    EXPECT_EQ(connected, 1);
    EXPECT_EQ(disconnected, 1);
    EXPECT_EQ(client.IOHandler(), handler) << "an ended connection keeps its handler";
    EXPECT_FALSE(client.IsConnected());
}

TEST_F(TCPClientTest, EndConnectionOfAHandlerNeverOpenedReportsNothing) {
    TKoIOHandlerStack handler(nullptr);
    int disconnected = 0;
    client.SetOnDisconnected([&](TComponent*) { ++disconnected; });
    // Two ways of having nothing to close: first no handler at all, then one that is attached but
    // was never opened. Neither may announce a disconnect that had no connection before it.
    client.EndConnection();  // no handler at all
    client.SetIOHandler(&handler);
    client.EndConnection();
    EXPECT_TRUE(clientLog.Entries.empty());
    EXPECT_EQ(disconnected, 0);
}

TEST_F(TCPClientTest, APeersCloseIsReportedOnTheHandlersOwnStatus) {
    LoopbackServer server({step::Accept(), step::Send("bye\r\n"), step::ShutdownWrite()});
    TKoIOHandlerStack handler(nullptr);
    TStatusLog handlerLog;
    // Set before the handler is attached. Since it has its own status event, the client must not
    // replace it, and the two logs stay separate.
    handler.SetOnStatus(handlerLog.Handler());
    client.SetIOHandler(&handler);
    Target(server);
    client.ConnectToServer();

    EXPECT_EQ(handler.ReadLine(), "bye");
    // The only line has been read and the server has shut down its sending side, so this read
    // finds the end of the stream. That is where the handler notices the close and reports it.
    EXPECT_THROW(handler.ReadLine(), EKoConnClosedGracefully);
    ASSERT_FALSE(handlerLog.Entries.empty());
    EXPECT_EQ(handlerLog.Entries.back(), (TStatusEntry{&handler, hsDisconnected, "Disconnected."}));
    // Connecting and disconnected went to the handler's log, so the client's log holds only the
    // status the client itself reported.
    EXPECT_EQ(clientLog.Statuses(), std::vector<TKoStatus>{hsConnected});

    client.EndConnection();  // the handler is closed already: nothing more to report
    EXPECT_EQ(clientLog.Statuses(), std::vector<TKoStatus>{hsConnected});
}

TEST_F(TCPClientTest, HandlerWorkFiresOnTheConnection) {
    const std::string payload(100, 'w');
    const std::string answer(40, 'r');
    LoopbackServer server({step::Accept(), step::Receive(payload.size()),
                           step::SendInPieces(answer, {15, 15}), step::HoldOpen()});
    TKoIOHandlerStack handler(nullptr);
    // Counts work events raised on the handler itself. The total must stay zero, because an
    // attached handler passes its work on to the connection.
    int handlerEvents = 0;
    handler.SetOnWorkBegin([&](TComponent*, TWorkMode, std::int32_t) { ++handlerEvents; });
    handler.SetOnWork([&](TComponent*, TWorkMode, std::int32_t) { ++handlerEvents; });
    handler.SetOnWorkEnd([&](TComponent*, TWorkMode) { ++handlerEvents; });
    std::vector<std::string> events;
    auto name = [](TWorkMode AMode) { return AMode == wmRead ? "read" : "write"; };
    client.SetOnWorkBegin([&](TComponent* ASender, TWorkMode AMode, std::int32_t AMax) {
        EXPECT_EQ(ASender, &client);
        events.push_back(std::string("begin ") + name(AMode) + " " + std::to_string(AMax));
    });
    client.SetOnWork([&](TComponent* ASender, TWorkMode AMode, std::int32_t ACount) {
        EXPECT_EQ(ASender, &client);
        // The number of progress calls depends on how the bytes arrive, so only the call that
        // reaches the full count is noted: 100 for writing, 40 for reading. The list of events is
        // then the same on each run.
        if (ACount == (AMode == wmRead ? 40 : 100))
            events.push_back(std::string("all ") + name(AMode));
    });
    client.SetOnWorkEnd([&](TComponent* ASender, TWorkMode AMode) {
        EXPECT_EQ(ASender, &client);
        events.push_back(std::string("end ") + name(AMode));
    });
    client.SetIOHandler(&handler);
    EXPECT_EQ(handler.WorkRelay(), &client);
    Target(server);
    client.ConnectToServer();

    TStringStream source(payload);
    handler.WriteStream(&source);
    TStringStream sink;
    // The size is given, so the read ends after 40 bytes although the server holds the connection
    // open, and the begin event can announce 40 as its maximum.
    handler.ReadToStream(&sink, static_cast<std::int64_t>(answer.size()));
    EXPECT_EQ(sink.DataString(), answer);
    const std::vector<std::string> expected = {"begin write 100", "all write", "end write",
                                               "begin read 40",   "all read",  "end read"};
    EXPECT_EQ(events, expected);
    EXPECT_EQ(handlerEvents, 0);

    // Detaching must also clear the relay, or the handler would go on sending its work events to a
    // client it no longer belongs to.
    client.SetIOHandler(nullptr);
    EXPECT_EQ(handler.WorkRelay(), nullptr);
}

// --- Who owns the handler ---

TEST_F(TCPClientTest, FailedConnectFreesTheImplicitHandlerAndTheNextConnectMakesAnother) {
    TFreeWatcher watcher;
    TKoIOHandler* failed = nullptr;
    client.SetOnStatus([&](TComponent* ASender, TKoStatus AStatus, std::string) {
        // Only the first connecting status is of interest. This event stays set for the second
        // connect below, and without the null check it would overwrite the pointer to the failed
        // handler.
        if (AStatus != hsConnecting || failed != nullptr) return;
        failed = dynamic_cast<TKoIOHandler*>(ASender);
        // During the event is the one chance to register: the failing connect frees the handler
        // before control returns to the test.
        watcher.Watch(ASender);
    });
    client.SetHost("127.0.0.1");
    client.SetPort(test::RefusingPort());
    try {
        client.ConnectToServer();
        FAIL() << "no exception";
    } catch (const EKoSocketError& e) {
        EXPECT_EQ(e.SocketErrorNumber(), 10061);
    }
    ASSERT_NE(failed, nullptr);
    // The pointer is only compared here, never followed, because the handler no longer exists.
    EXPECT_EQ(watcher.Freed, std::vector<TComponent*>{failed});
    EXPECT_EQ(client.IOHandler(), nullptr);
    EXPECT_FALSE(client.OwnsIOHandler());
    // The freed handler has also left the client's list of components, so repeated failures do not
    // pile up.
    EXPECT_EQ(client.ComponentCount(), 0);

    // The next connect finds no handler, makes a new one and works normally, so a failure leaves
    // nothing behind that blocks the client.
    LoopbackServer server(EchoOneLine("fresh\r\n"));
    Target(server);
    client.ConnectToServer();
    ASSERT_NE(client.IOHandler(), nullptr);
    EXPECT_TRUE(client.OwnsIOHandler());
    client.IOHandler()->WriteLine("hello");
    EXPECT_EQ(client.IOHandler()->ReadLine(), "fresh");
}

TEST_F(TCPClientTest, UserHandlerSurvivesAFailedConnectWithItsOwnStatus) {
    TKoIOHandlerStack handler(nullptr);
    TStatusLog handlerLog;
    handler.SetOnStatus(handlerLog.Handler());
    client.SetIOHandler(&handler);
    client.SetHost("127.0.0.1");
    client.SetPort(test::RefusingPort());
    EXPECT_THROW(client.ConnectToServer(), EKoSocketError);

    // Unlike a handler the client made, the user's handler stays attached after the failure. It is
    // merely closed and has given up its socket.
    EXPECT_EQ(client.IOHandler(), &handler);
    EXPECT_FALSE(client.OwnsIOHandler());
    EXPECT_FALSE(handler.OpenFlag());
    EXPECT_FALSE(handler.HasOpenSocket());
    EXPECT_EQ(handlerLog.Statuses(), std::vector<TKoStatus>{hsConnecting});
    // The one status of the failed attempt went to the handler's own event, and the client never
    // got as far as reporting a connection.
    EXPECT_TRUE(clientLog.Entries.empty());

    LoopbackServer server(EchoOneLine("again\r\n"));
    Target(server);
    // The same handler is opened again, which works only because the failed attempt left it fully
    // closed.
    client.ConnectToServer();
    handler.WriteLine("retry");
    EXPECT_EQ(handler.ReadLine(), "again");
}

TEST_F(TCPClientTest, SettingsAreCopiedIntoAnAttachedHandler) {
    // These values are set while no handler exists, so the client has to store them itself until
    // one is attached.
    client.SetHost("example.invalid");
    client.SetPort(4321);
    client.SetConnectTimeout(2500);
    client.SetReadTimeout(1234);
    client.SetBoundIP("127.0.0.1");
    client.SetBoundPort(0);
    client.SetIPVersion(Ko_IPv6);
    client.SetBoundPortLow(40000);
    client.SetBoundPortHigh(40010);
    // Without a handler the client answers from its own stored value; compare the check further
    // down, where the handler's value wins.
    EXPECT_EQ(client.ReadTimeout(), 1234);

    TKoIOHandlerStack handler(nullptr);
    // Attaching copies the stored settings into the handler, overwriting what it had.
    client.SetIOHandler(&handler);
    EXPECT_EQ(handler.Host(), "example.invalid");
    EXPECT_EQ(handler.Port(), 4321);
    EXPECT_EQ(handler.ConnectTimeout(), 2500);
    EXPECT_EQ(handler.ReadTimeout(), 1234);
    EXPECT_EQ(handler.BoundIP(), "127.0.0.1");
    EXPECT_EQ(handler.IPVersion(), Ko_IPv6);
    EXPECT_EQ(handler.BoundPortLow(), 40000);
    EXPECT_EQ(handler.BoundPortHigh(), 40010);

    handler.SetReadTimeout(777);
    EXPECT_EQ(client.ReadTimeout(), 777) << "read back from the handler";
    // With a handler attached, later changes go straight through to it, and no new attach or
    // connect is needed.
    client.SetHost("other.invalid");
    client.SetPort(99);
    client.SetIPVersion(Ko_IPv4);
    client.SetBoundPort(5555);
    EXPECT_EQ(handler.Host(), "other.invalid");
    EXPECT_EQ(handler.Port(), 99);
    EXPECT_EQ(handler.IPVersion(), Ko_IPv4);
    EXPECT_EQ(handler.BoundPort(), 5555);
}

TEST_F(TCPClientTest, BindEventsReachTheSocketHandler) {
    LoopbackServer server({step::Accept(), step::HoldOpen()});
    std::vector<std::string> fired;
    client.SetOnBeforeBind([&](TComponent* ASender) {
        // The handler must already be in place on the client when the event fires, and it is the
        // handler that is passed as the sender.
        EXPECT_EQ(ASender, client.IOHandler());
        fired.push_back("before");
    });
    client.SetOnAfterBind([&](TComponent*) { fired.push_back("after"); });
    // Asking for a local address gives the connect a bind to perform; the check at the end
    // confirms that the socket really uses it.
    client.SetBoundIP("127.0.0.1");
    Target(server);
    client.ConnectToServer();
    EXPECT_EQ(fired, (std::vector<std::string>{"before", "after"}));
    ASSERT_NE(client.SocketHandler(), nullptr);
    EXPECT_EQ(client.SocketHandler()->SocketHandle()->IP(), "127.0.0.1");
}

TEST_F(TCPClientTest, AttachingAnotherHandlerFreesTheOwnedOne) {
    LoopbackServer server({step::Accept(), step::HoldOpen()});
    Target(server);
    client.ConnectToServer();
    TFreeWatcher watcher;
    // Remembered before the switch, because the client gives up its pointer when another handler
    // is attached.
    TKoIOHandler* owned = client.IOHandler();
    watcher.Watch(owned);

    TKoIOHandlerStack user(nullptr);
    // Replacing the handler frees the old one at once, since the client owned it. The new one
    // belongs to the test, so the ownership flag is dropped as well.
    client.SetIOHandler(&user);
    EXPECT_EQ(watcher.Freed, std::vector<TComponent*>{owned});
    EXPECT_EQ(client.IOHandler(), &user);
    EXPECT_FALSE(client.OwnsIOHandler());
    // The new handler receives the client's settings, although they were set long before it was
    // attached.
    EXPECT_EQ(user.Host(), server.Host());
    EXPECT_EQ(user.Port(), server.Port());
}

TEST_F(TCPClientTest, FreeingAnAttachedUserHandlerLeavesNone) {
    LoopbackServer server({step::Accept(), step::HoldOpen()});
    auto handler = std::make_unique<TKoIOHandlerStack>(nullptr);
    client.SetIOHandler(handler.get());
    Target(server);
    client.ConnectToServer();
    ASSERT_TRUE(client.IsConnected());
    // The user frees the handler while the connection is open. The client has to hear of it and
    // forget the pointer, or the calls below would use a destroyed object.
    handler.reset();
    EXPECT_EQ(client.IOHandler(), nullptr);
    EXPECT_EQ(client.SocketHandler(), nullptr);
    EXPECT_FALSE(client.IsConnected());
    client.EndConnection();
    // With the handler gone there is nothing left to close, so ending the connection reports no
    // disconnecting or disconnected status.
    EXPECT_EQ(clientLog.Statuses(), std::vector<TKoStatus>{hsConnected});
}

TEST_F(TCPClientTest, FreeingAConnectedClientClosesItsHandler) {
    // This step reads until the client closes, so a complete record shows that leaving the scope
    // below really ended the connection.
    LoopbackServer server({step::Accept(), step::ReceiveToEnd()});
    // Declared outside both scopes so that it outlives the client that borrows it and can still be
    // examined afterwards.
    TKoIOHandlerStack user(nullptr);
    {
        TKoTCPClient owner(nullptr);
        owner.SetReadTimeout(BoundedReadMilliseconds);
        owner.SetHost(server.Host());
        owner.SetPort(server.Port());
        owner.ConnectToServer();
        owner.IOHandler()->WriteText("implicit");
    }
    EXPECT_EQ(server.Received(), std::vector<std::string>{"implicit"}) << server.Failure();

    LoopbackServer second({step::Accept(), step::ReceiveToEnd()});
    {
        TKoTCPClient borrower(nullptr);
        borrower.SetIOHandler(&user);
        borrower.SetHost(second.Host());
        borrower.SetPort(second.Port());
        borrower.ConnectToServer();
        user.WriteText("borrowed");
    }
    EXPECT_EQ(second.Received(), std::vector<std::string>{"borrowed"}) << second.Failure();
    // The borrowed handler was closed but not freed, and its relay was cleared so that it does not
    // point to the destroyed client.
    EXPECT_FALSE(user.OpenFlag());
    EXPECT_EQ(user.WorkRelay(), nullptr);
}

// --- Hooks around connect and close ---

TEST_F(TCPClientTest, InterceptHearsOfTheConnectAndTheClose) {
    LoopbackServer server({step::Accept(), step::HoldOpen()});
    TKoIOHandlerStack handler(nullptr);
    TKoConnectionIntercept intercept(nullptr);
    std::vector<std::string> heard;
    intercept.SetOnConnect([&](TKoConnectionIntercept*) { heard.push_back("connect"); });
    intercept.SetOnDisconnect([&](TKoConnectionIntercept*) { heard.push_back("disconnect"); });
    // The intercept is given to the handler, not to the client, and it is in place before
    // connecting so that it hears of both events.
    handler.SetIntercept(&intercept);
    client.SetIOHandler(&handler);
    Target(server);
    client.ConnectToServer();
    // The intercept sees the client as its connection, although it was attached through the
    // handler.
    EXPECT_EQ(intercept.AttachedConnection(), &client);
    client.EndConnection();
    EXPECT_EQ(heard, (std::vector<std::string>{"connect", "disconnect"}));
}

/// A connection whose close hook can fail, and which rewrites commands.
class THookedClient : public TKoTCPClient {
public:
    THookedClient() : TKoTCPClient(nullptr) {}
    int PeerNotices = 0;
    bool FailNotice = false;

protected:
    void NotifyPeerOfClose() override {
        // Counted before the possible failure, so a test can tell a notice that failed from one
        // that was never tried.
        ++PeerNotices;
        if (FailNotice) EKoException::RaiseNew("notice failed");
    }
    // The command is changed in place before it is sent, so "NOOP" becomes "X-NOOP".
    void PrepareCommand(std::string& ACommand) override { ACommand = "X-" + ACommand; }
};

TEST(TCPConnectionHooksTest, PeerIsToldOnlyWhenAskedAndConnected) {
    LoopbackServer server({step::Accept(), step::HoldOpen()});
    THookedClient client;
    client.SetHost(server.Host());
    client.SetPort(server.Port());
    client.ConnectToServer();
    // The client is connected here, so only the false argument keeps the notice from being given.
    // The second call covers the other condition: a notice is asked for, but there is no
    // connection.
    client.EndConnection(false);
    EXPECT_EQ(client.PeerNotices, 0);
    client.EndConnection(true);  // no longer connected
    EXPECT_EQ(client.PeerNotices, 0);
}

TEST(TCPConnectionHooksTest, AFailingNoticeStillClosesTheHandler) {
    LoopbackServer server({step::Accept(), step::HoldOpen()});
    THookedClient client;
    TStatusLog log;
    client.SetOnStatus(log.Handler());
    client.SetHost(server.Host());
    client.SetPort(server.Port());
    client.ConnectToServer();
    client.FailNotice = true;
    // The error from the notice reaches the caller, but only after the handler has been closed, so
    // a failing hook cannot leave the connection open.
    EXPECT_THROW(client.EndConnection(), EKoException);
    EXPECT_EQ(client.PeerNotices, 1);
    EXPECT_FALSE(client.IOHandler()->OpenFlag());
    // The disconnected status is still reported despite the exception, which keeps the sequence
    // complete for listeners.
    EXPECT_EQ(log.Statuses(),
              (std::vector<TKoStatus>{hsConnecting, hsConnected, hsDisconnecting, hsDisconnected}));
}

// --- The command/reply layer ---

class CommandReplyTest : public TCPClientTest {
protected:
    void ConnectTo(const LoopbackServer& AServer) {
        Target(AServer);
        client.ConnectToServer();
    }
};

TEST_F(CommandReplyTest, ReplySplitAtEveryByteIsReadWhole) {
    // The leading empty line is skipped. A hyphen after the code means that more lines follow, and
    // a space marks the last one. An empty line within the reply is kept, so the text has three
    // lines: "first line", an empty one and "last".
    const std::string reply = "\r\n250-first line\r\n250-\r\n250 last\r\n";
    LoopbackServer server({step::Accept(), step::ReceiveUntil("\n"),
                           step::SendInPieces(reply, std::vector<std::size_t>(reply.size(), 1), 1),
                           step::HoldOpen()});
    ConnectTo(server);
    EXPECT_EQ(client.SendCommand("EHLO me", {250}), 250);
    EXPECT_EQ(client.LastReply()->Code(), "250");
    EXPECT_EQ(client.LastReply()->Text().Text(), "first line\r\n\r\nlast\r\n");
    EXPECT_EQ(server.Received(), std::vector<std::string>{"EHLO me\r\n"});
}

TEST_F(CommandReplyTest, ThreeDigitsAloneEndAReply) {
    // Both replies are sent together. The bare "354" must count as complete without a space after
    // it, and reading it must leave "221 bye" in the buffer for the next call.
    LoopbackServer server({step::Accept(), step::Send("354\r\n221 bye\r\n"), step::HoldOpen()});
    ConnectTo(server);
    // An empty list of codes accepts whatever arrives, so 354 is simply returned.
    EXPECT_EQ(client.AwaitReplyCode({}), 354);
    EXPECT_EQ(client.AwaitReplyText("221"), "221");
    EXPECT_EQ(client.LastReply()->Text().Text(), "bye\r\n");
}

TEST_F(CommandReplyTest, RefusedCodeRaisesTheReply) {
    // The second reply is sent without waiting for another command, so it is read later as a reply
    // on its own.
    LoopbackServer server({step::Accept(), step::ReceiveUntil("\n"),
                           step::Send("550-No such mailbox\r\n550 Try another\r\n"),
                           step::Send("421 closing\r\n"), step::HoldOpen()});
    ConnectTo(server);
    try {
        client.SendCommand("RCPT x", {250, 251});
        FAIL() << "no exception";
    } catch (const EKoReplyRFCError& e) {
        EXPECT_EQ(e.ReplyCode(), 550);
        // The message is made from the text of the reply alone: the codes are removed, and each
        // line keeps its line end.
        EXPECT_EQ(e.Message(), "No such mailbox\r\nTry another\r\n");
    }
    try {
        client.AwaitReplyText("250");
        FAIL() << "no exception";
    } catch (const EKoReplyRFCError& e) {
        EXPECT_EQ(e.ReplyCode(), 421);
    }
    // The last reply is still the 421 one. The caller chooses the exception class by passing its
    // raise function.
    EXPECT_THROW(client.RaiseLastReplyAs(&EKoSocksError::RaiseNew), EKoSocksError);
}

TEST_F(CommandReplyTest, SilentPeerEndsAReplyWithAReadTimeout) {
    struct Case {
        const char* Name;
        std::string Sent;
    };
    // Each case stops short of a complete reply in its own way: no line at all, only blank lines,
    // which are skipped even when they contain spaces, and a first line whose hyphen promises
    // another.
    const Case cases[] = {
        {"nothing", ""}, {"blank lines", "\r\n  \r\n"}, {"unfinished reply", "250-first\r\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        LoopbackServer server({step::Accept(), step::Send(c.Sent), step::HoldOpen()});
        // A separate client per case keeps leftover bytes of one case out of the next, and its
        // short time-out keeps the test quick.
        TKoTCPClient silent(nullptr);
        silent.SetHost(server.Host());
        silent.SetPort(server.Port());
        silent.SetReadTimeout(100);
        silent.ConnectToServer();
        EXPECT_THROW(silent.AwaitReplyCode({}), EKoReadTimeout);
    }
}

TEST_F(CommandReplyTest, VerifyAcceptsListedCodesAndTextsIgnoringCase) {
    // Verifying needs no connection. The text actually received is returned, "abc", and not the
    // spelling it was compared with.
    EXPECT_EQ(client.VerifyReplyText("abc", "ABC"), "abc");
    EXPECT_EQ(client.VerifyReplyText("250", ""), "250");
    EXPECT_EQ(client.VerifyReplyCode(999, {}), 999);
    // A non-empty list that lacks the code raises the reply error, even though no reply has been
    // read here.
    EXPECT_THROW(client.VerifyReplyCode(500, {200}), EKoReplyRFCError);
}

TEST_F(CommandReplyTest, PrepareCommandMayRewriteTheLine) {
    LoopbackServer server(EchoOneLine("200 ok\r\n"));
    THookedClient hooked;
    hooked.SetReadTimeout(BoundedReadMilliseconds);
    hooked.SetHost(server.Host());
    hooked.SetPort(server.Port());
    hooked.ConnectToServer();
    EXPECT_EQ(hooked.SendCommand("NOOP", "200"), "200");
    // The line end was added after the hook had run, so a rewritten command still goes out as one
    // full line.
    EXPECT_EQ(server.Received(), std::vector<std::string>{"X-NOOP\r\n"});
}

TEST_F(CommandReplyTest, EveryCommandOperationNeedsAHandler) {
    // Both forms of sending and all three ways of reading are covered. The fixture's client has no
    // handler here, so each must say so instead of using a null pointer.
    const std::vector<std::function<void()>> operations = {
        [&] { client.ReadReply(); },
        [&] { client.AwaitReplyCode({}); },
        [&] { client.AwaitReplyText("200"); },
        [&] { client.SendCommand("NOOP"); },
        [&] { client.SendCommand("NOOP", "200"); },
    };
    for (std::size_t i = 0; i < operations.size(); ++i) {
        SCOPED_TRACE(i);
        try {
            operations[i]();
            ADD_FAILURE() << "no exception";
        } catch (const EKoNotConnected& e) {
            EXPECT_EQ(e.Message(), "Not connected.");
        }
    }
    try {
        client.CheckPeerClosed(true);
        FAIL() << "no exception";
    } catch (const EKoException& e) {
        // This check has a message of its own, with a capital C and no full stop, which sets it
        // apart from the one expected in the loop above.
        EXPECT_EQ(e.Message(), "Not Connected");
    }
    // With false the missing connection is merely tolerated, so callers can probe without handling
    // an exception.
    EXPECT_NO_THROW(client.CheckPeerClosed(false));
}

TEST_F(CommandReplyTest, RepliesAreMadeWithTheConnection) {
    EXPECT_EQ(client.ReplyType().ClassName(), "TKoReplyRFC");
    ASSERT_NE(client.WelcomeReply(), nullptr);
    ASSERT_NE(client.LastReply(), nullptr);
    // The two replies are separate objects, so reading a later reply does not overwrite the
    // welcome.
    EXPECT_NE(client.WelcomeReply(), client.LastReply());
    EXPECT_EQ(client.LastReply()->ClassName(), "TKoReplyRFC");
    // The reply stands alone and is not an item of a collection, so no collection is responsible
    // for it.
    EXPECT_EQ(client.LastReply()->Collection(), nullptr);
}

}  // namespace
}  // namespace ko
