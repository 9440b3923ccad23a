// The SOCKS exchanges on the wire, against a scripted proxy on loopback: what the client sends
// (byte for byte), how it reads each answer, and how every refusal, short answer and silence
// ends. Each script reads as data: what the proxy expects, then what it answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ko/core/KoException.h"
#include "ko/net/KoIOHandlerStack.h"
#include "ko/net/KoSocks.h"
#include "ko/net/KoSocksWire.h"
#include "ko/net/KoTCPClient.h"
#include "ko/sockets/KoSocketHandle.h"
#include "support/FailureOf.h"
#include "support/LoopbackServer.h"

namespace ko {
namespace {

using namespace ko::test;

// Builds the string one value at a time, so zero bytes are kept, where a string literal passed as
// text would end at the first one. Values above 127, such as 255, become the byte with the same
// bits.
std::string Bytes(std::initializer_list<int> AValues) {
    std::string bytes;
    for (int value : AValues) bytes += static_cast<char>(value);
    return bytes;
}

// What the proxy is sent and what it answers, in turns.
struct TTurn {
    // Only its length goes into the server's script. The content is compared afterwards, through
    // Joined.
    std::string Expected;
    // Left empty when the proxy stays silent after this turn.
    std::string Answer;
};

// Turns the table form into server steps: accept, then a receive and a send for each turn, then
// AEnd. A turn of {5, 1, 0} answered by {5, 0} becomes a receive of 3 bytes and a send of 2. The
// receive counts bytes without checking them, so a wrong request of the right length still gets
// its answer and shows up later in the comparison.
std::vector<TServerStep> ScriptOf(const std::vector<TTurn>& ATurns, std::vector<TServerStep> AEnd) {
    std::vector<TServerStep> steps{step::Accept()};
    for (const TTurn& turn : ATurns) {
        steps.push_back(step::Receive(turn.Expected.size()));
        if (!turn.Answer.empty()) steps.push_back(step::Send(turn.Answer));
    }
    steps.insert(steps.end(), AEnd.begin(), AEnd.end());
    return steps;
}

// The server's received text is one stream without borders between turns, so the expected requests
// are joined the same way before they are compared.
std::string Joined(const std::vector<TTurn>& ATurns) {
    std::string all;
    for (const TTurn& turn : ATurns) all += turn.Expected;
    return all;
}

// An empty pair of braces in a table means SOCKS 5 without a user name or password, and a lone
// version leaves both strings empty.
struct TProxySettings {
    TSocksVersion Version = svSocks5;
    std::string Username{};
    std::string Password{};
};

// A handler that reaches Target:TargetPort through a SOCKS proxy at AServer.
void Configure(TKoIOHandlerStack& AHandler, TKoSocksInfo& AProxy, const LoopbackServer& AServer,
               const TProxySettings& ASettings, const std::string& ATarget, int ATargetPort) {
    AProxy.SetHost(AServer.Host());
    AProxy.SetPort(AServer.Port());
    AProxy.SetVersion(ASettings.Version);
    AProxy.SetUsername(ASettings.Username);
    AProxy.SetPassword(ASettings.Password);
    // Only a password switches authentication on. The SOCKS 4 cases with just the user "bob" leave
    // this setting alone, and there the name travels inside the request itself.
    if (!ASettings.Password.empty()) AProxy.SetAuthentication(saUsernamePassword);
    AHandler.SetHost(ATarget);
    AHandler.SetPort(ATargetPort);
    AHandler.SetReadTimeout(5000);
    // Handed over once the proxy's settings are complete. A test that changes them afterwards
    // hands the proxy over again.
    AHandler.SetTransparentProxy(&AProxy);
}

// The second byte carries the result, and 90 means granted. A SOCKS 4 reply is 8 bytes long
// whatever the request was.
const std::string kGranted4 = Bytes({0, 90, 0, 0, 0, 0, 0, 0});
const std::string kNoAuth = Bytes({5, 0});
const std::string kSucceeded5 = Bytes({5, 0, 0, 1, 127, 0, 0, 1, 0x1F, 0x90});

TEST(SocksExchange, EachRequestGoesOnTheWireByteForByteAndTheTunnelStartsCleanAfterIt) {
    struct TCase {
        const char* What;
        TProxySettings Proxy;
        std::string Target;
        int Port;
        std::vector<TTurn> Turns;
    };
    const TCase cases[] = {
        {"SOCKS 5 to an IPv4 address",
         {},
         "10.1.2.3",
         80,
         {{Bytes({5, 1, 0}), kNoAuth}, {Bytes({5, 1, 0, 1, 10, 1, 2, 3, 0, 80}), kSucceeded5}}},
        {"SOCKS 5 to a name of 11 characters",
         {},
         "example.org",
         443,
         {{Bytes({5, 1, 0}), kNoAuth},
          {Bytes({5, 1, 0, 3, 11}) + "example.org" + Bytes({1, 187}), kSucceeded5}}},
        {"SOCKS 5 to an IPv6 address",
         {},
         "2001:db8::7",
         8080,
         {{Bytes({5, 1, 0}), kNoAuth},
          {Bytes({5, 1, 0, 4, 0x20, 0x01, 0x0d, 0xb8, 0, 0,    0,
                  0, 0, 0, 0, 0,    0,    0,    0,    7, 0x1F, 0x90}),
           kSucceeded5}}},
        {"SOCKS 5 with a user name and password",
         {svSocks5, "alice", "s3cret"},
         "10.0.0.9",
         22,
         {{Bytes({5, 1, 2}), Bytes({5, 2})},
          {Bytes({1, 5}) + "alice" + Bytes({6}) + "s3cret", Bytes({1, 0})},
          {Bytes({5, 1, 0, 1, 10, 0, 0, 9, 0, 22}), kSucceeded5}}},
        {"SOCKS 5 whose reply names a bound host of 7 characters",
         {},
         "10.1.2.3",
         80,
         {{Bytes({5, 1, 0}), kNoAuth},
          {Bytes({5, 1, 0, 1, 10, 1, 2, 3, 0, 80}),
           Bytes({5, 0, 0, 3, 7}) + "relay.x" + Bytes({0x04, 0x38})}}},
        {"SOCKS 5 whose reply names an IPv6 address",
         {},
         "10.1.2.3",
         80,
         {{Bytes({5, 1, 0}), kNoAuth},
          {Bytes({5, 1, 0, 1, 10, 1, 2, 3, 0, 80}),
           Bytes({5, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 80})}}},
        {"SOCKS 4 with an empty user id",
         {svSocks4},
         "127.0.0.1",
         8080,
         {{Bytes({4, 1, 0x1F, 0x90, 127, 0, 0, 1, 0}), kGranted4}}},
        {"SOCKS 4 resolving the name itself",
         {svSocks4, "bob"},
         "localhost",
         80,
         {{Bytes({4, 1, 0, 80, 127, 0, 0, 1}) + "bob" + Bytes({0}), kGranted4}}},
        {"SOCKS 4A sending the name",
         {svSocks4A, "bob"},
         "service.test",
         80,
         {{Bytes({4, 1, 0, 80, 0, 0, 0, 1}) + "bob" + Bytes({0}) + "service.test" + Bytes({0}),
           kGranted4}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        // The tunnel's first bytes follow the last reply at once, so both may already be waiting
        // when the client reads the reply.
        LoopbackServer proxy(ScriptOf(c.Turns, {step::Send("tunnel"), step::HoldOpen()}));
        TKoIOHandlerStack handler(nullptr);
        TKoSocksInfo socks(nullptr);
        Configure(handler, socks, proxy, c.Proxy, c.Target, c.Port);
        EXPECT_EQ(FailureOf([&] { handler.OpenHandler(); }), "");
        // Compares the whole conversation, so an extra, missing or changed byte in any turn is
        // noticed.
        EXPECT_EQ(proxy.ReceivedText(), Joined(c.Turns));
        TBytes first;
        // Six bytes are exactly the word "tunnel". If the client took the 14-byte reply for one of
        // 10 bytes, ".x" and the port would stand in front of it; if it read too far, letters
        // would be missing.
        EXPECT_EQ(FailureOf([&] { handler.ReadIntoBytes(first, 6, false); }), "");
        EXPECT_EQ(std::string(first.begin(), first.end()), "tunnel")
            << "the whole reply is read, and nothing past it";
    }
}

TEST(SocksExchange, EveryRefusalShortAnswerAndSilenceEndsInItsOwnFailure) {
    const std::string request5 = Bytes({5, 1, 0, 1, 10, 1, 2, 3, 0, 80});
    const std::string request4 = Bytes({4, 1, 0, 80, 10, 1, 2, 3, 0});
    // The method is agreed on first, so the refusal arrives as the answer to the connect request,
    // with ACode in its second byte.
    auto refused5 = [&](int ACode) {
        return std::vector<TTurn>{{Bytes({5, 1, 0}), kNoAuth},
                                  {request5, Bytes({5, ACode, 0, 1, 0, 0, 0, 0, 0, 0})}};
    };
    // SOCKS 4 has no method exchange, so the first answer already carries the code.
    auto refused4 = [&](int ACode) {
        return std::vector<TTurn>{{request4, Bytes({0, ACode, 0, 0, 0, 0, 0, 0})}};
    };
    struct TCase {
        const char* What;
        TProxySettings Proxy;
        std::vector<TTurn> Turns;
        std::vector<TServerStep> End;
        // The class name and message in the form FailureOf returns, so both are checked together.
        std::string Failure;
    };
    // The two endings tell silence from a lost connection: with hold the client has to run into
    // its read timeout, with close it meets the end of the stream.
    const std::vector<TServerStep> hold{step::HoldOpen()};
    const std::vector<TServerStep> close{step::Close()};
    // SOCKS 4 lets the plain connection errors through, a graceful close or a read timeout, while
    // SOCKS 5 turns both into "did not respond". Codes 1 to 8 of SOCKS 5 have a class each, and 9
    // falls to the unknown error. In several version cases the remaining bytes would mean success,
    // such as 90 in {4, 90, ...} or the 0 in {5, 0} after a password, so the version has to be
    // checked before the result.
    const TCase cases[] = {
        {"SOCKS 4 code 91",
         {svSocks4},
         refused4(91),
         hold,
         "EKoSocksRequestFailed: Request rejected or failed."},
        {"SOCKS 4 code 92",
         {svSocks4},
         refused4(92),
         hold,
         "EKoSocksRequestServerFailed: Request rejected because SOCKS server cannot connect."},
        {"SOCKS 4 code 93",
         {svSocks4},
         refused4(93),
         hold,
         "EKoSocksRequestIdentFailed: Request rejected because the client program and identd "
         "report different user-ids."},
        {"SOCKS 4 code 94",
         {svSocks4},
         refused4(94),
         hold,
         "EKoSocksUnknownError: Unknown socks error."},
        {"SOCKS 4 reply cut short",
         {svSocks4},
         {{request4, Bytes({0, 90, 0})}},
         close,
         "EKoConnClosedGracefully: Connection Closed Gracefully."},
        {"SOCKS 4 proxy silent",
         {svSocks4},
         {{request4, ""}},
         hold,
         "EKoReadTimeout: Read Timeout"},
        {"SOCKS 5 code 1",
         {},
         refused5(1),
         hold,
         "EKoSocksServerGeneralError: General SOCKS server failure."},
        {"SOCKS 5 code 2",
         {},
         refused5(2),
         hold,
         "EKoSocksServerPermissionError: Connection not allowed by ruleset."},
        {"SOCKS 5 code 3",
         {},
         refused5(3),
         hold,
         "EKoSocksServerNetUnreachableError: Network unreachable."},
        {"SOCKS 5 code 4",
         {},
         refused5(4),
         hold,
         "EKoSocksServerHostUnreachableError: Host unreachable."},
        {"SOCKS 5 code 5",
         {},
         refused5(5),
         hold,
         "EKoSocksServerConnectionRefusedError: Connection refused."},
        {"SOCKS 5 code 6", {}, refused5(6), hold, "EKoSocksServerTTLExpiredError: TTL expired."},
        {"SOCKS 5 code 7",
         {},
         refused5(7),
         hold,
         "EKoSocksServerCommandError: Command not supported."},
        {"SOCKS 5 code 8",
         {},
         refused5(8),
         hold,
         "EKoSocksServerAddressError: Address type not supported."},
        {"SOCKS 5 code 9", {}, refused5(9), hold, "EKoSocksUnknownError: Unknown socks error."},
        {"SOCKS 5 method 255",
         {},
         {{Bytes({5, 1, 0}), Bytes({5, 255})}},
         hold,
         "EKoSocksAuthMethodError: Invalid socks authentication method."},
        {"SOCKS 5 password refused",
         {svSocks5, "alice", "wrong"},
         {{Bytes({5, 1, 2}), Bytes({5, 2})},
          {Bytes({1, 5}) + "alice" + Bytes({5}) + "wrong", Bytes({1, 1})}},
         hold,
         "EKoSocksAuthError: Authentication error to socks server."},
        {"SOCKS 5 reply with an unknown address type",
         {},
         {{Bytes({5, 1, 0}), kNoAuth}, {request5, Bytes({5, 0, 0, 2, 1, 2, 3, 4, 0, 80})}},
         hold,
         "EKoSocksUnknownError: The socks server answered with an unknown address type (2)."},
        {"SOCKS 5 reply cut short",
         {},
         {{Bytes({5, 1, 0}), kNoAuth}, {request5, Bytes({5, 0, 0, 3, 7}) + "rel"}},
         close,
         "EKoSocksServerRespondError: Socks server did not respond."},
        {"SOCKS 5 proxy silent after the methods",
         {},
         {{Bytes({5, 1, 0}), kNoAuth}, {request5, ""}},
         hold,
         "EKoSocksServerRespondError: Socks server did not respond."},
        {"SOCKS 5 proxy silent from the start",
         {},
         {{Bytes({5, 1, 0}), ""}},
         hold,
         "EKoSocksServerRespondError: Socks server did not respond."},
        // Version bytes: a peer that answers in another protocol is no SOCKS server, however
        // well its other bytes fit.
        {"SOCKS 4 reply of version 4",
         {svSocks4},
         {{request4, Bytes({4, 90, 0, 0, 0, 0, 0, 0})}},
         hold,
         "EKoSocksReplyVersionError: The proxy's answer is not a SOCKS 4 reply: version byte 4, "
         "where a reply has 0"},
        {"SOCKS 5 method answer of version 0",
         {},
         {{Bytes({5, 1, 0}), Bytes({0, 0})}},
         hold,
         "EKoSocksReplyVersionError: The proxy's answer is not SOCKS 5: version byte 0"},
        {"SOCKS 5 method answer of version 6",
         {},
         {{Bytes({5, 1, 0}), Bytes({6, 0})}},
         hold,
         "EKoSocksReplyVersionError: The proxy's answer is not SOCKS 5: version byte 6"},
        {"SOCKS 5 reply of version 6",
         {},
         {{Bytes({5, 1, 0}), kNoAuth}, {request5, Bytes({6, 0, 0, 1, 127, 0, 0, 1, 0, 80})}},
         hold,
         "EKoSocksReplyVersionError: The proxy's answer is not SOCKS 5: version byte 6"},
        {"SOCKS 5 password answer of version 5",
         {svSocks5, "alice", "right"},
         {{Bytes({5, 1, 2}), Bytes({5, 2})},
          {Bytes({1, 5}) + "alice" + Bytes({5}) + "right", Bytes({5, 0})}},
         hold,
         "EKoSocksReplyVersionError: The proxy's answer to the user name and password is not "
         "version 1: version byte 5"},
        {"SOCKS 5 proxy closing at once",
         {},
         {},
         close,
         "EKoSocksServerRespondError: Socks server did not respond."},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        LoopbackServer proxy(ScriptOf(c.Turns, c.End));
        TKoIOHandlerStack handler(nullptr);
        TKoSocksInfo socks(nullptr);
        Configure(handler, socks, proxy, c.Proxy, "10.1.2.3", 80);
        // Replaces the 5000 set by Configure, so that the silent cases end soon.
        handler.SetReadTimeout(300);
        // Connecting goes through a client here, because the test also wants the connection closed
        // after a failure. The client is declared after the handler and so is destroyed before it.
        TKoTCPClient client(nullptr);
        client.SetIOHandler(&handler);
        client.SetHost("10.1.2.3");
        client.SetPort(80);
        // The client has a read timeout of its own, which must be just as short as the handler's.
        client.SetReadTimeout(300);
        EXPECT_EQ(FailureOf([&] { client.ConnectToServer(); }), c.Failure);
        EXPECT_FALSE(handler.SocketHandle()->HasSocket()) << "the connection is closed";
    }
}

TEST(SocksExchange, OverlongSocks5FieldsFailBeforeAnythingIsSent) {
    // One character more than the single length byte can express, which ends at 255.
    const std::string longText(256, 'n');
    struct TCase {
        const char* What;
        std::string Target;
        TProxySettings Proxy;
    };
    const TCase cases[] = {
        {"a host name", longText, {}},
        {"a user name", "10.1.2.3", {svSocks5, longText, "pw"}},
        {"a password", "10.1.2.3", {svSocks5, "alice", longText}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        // Collects whatever arrives until the client closes, so even a lone greeting would be
        // caught.
        LoopbackServer proxy({step::Accept(), step::ReceiveToEnd()});
        TKoIOHandlerStack handler(nullptr);
        TKoSocksInfo socks(nullptr);
        Configure(handler, socks, proxy, c.Proxy, c.Target, 80);
        // Only the start of the message is compared, since the three cases concern different
        // fields. An empty result, meaning no failure, does not contain it either and fails the
        // check.
        EXPECT_NE(FailureOf([&] { handler.OpenHandler(); }).find("EKoRangeException: The SOCKS 5 "),
                  std::string::npos);
        // Closing ends the server's receive step, after which its text is final. It must be empty
        // even for the overlong host name, which would otherwise be due only in the second
        // request, after the greeting.
        handler.CloseHandler();
        EXPECT_EQ(proxy.ReceivedText(), "");
    }
}

TEST(SocksExchange, AProxyIsReachedInItsOwnIPVersion) {
    if (!IPv6LoopbackAvailable()) GTEST_SKIP() << "no ::1 here";
    LoopbackServer proxy(ScriptOf({{Bytes({5, 1, 0}), kNoAuth},
                                   {Bytes({5, 1, 0, 1, 10, 1, 2, 3, 0, 80}), kSucceeded5}},
                                  {step::Send("tunnel"), step::HoldOpen()}),
                         Ko_IPv6);
    TKoIOHandlerStack handler(nullptr);  // the target is an IPv4 address, the proxy is at ::1
    TKoSocksInfo socks(nullptr);
    Configure(handler, socks, proxy, {}, "10.1.2.3", 80);
    // Configure has already handed the proxy over, so it is handed over once more after the
    // version has changed.
    socks.SetIPVersion(Ko_IPv6);
    handler.SetTransparentProxy(&socks);
    EXPECT_EQ(FailureOf([&] { handler.OpenHandler(); }), "");
    EXPECT_EQ(handler.SocketHandle()->RemoteIP(), "0:0:0:0:0:0:0:1");
    EXPECT_EQ(handler.SocketHandle()->IPVersion(), Ko_IPv6);
}

TEST(SocksExchange, ABindLeavesTheHandlersSettingsAndReadsAnUnspecifiedAddressAsTheProxys) {
    LoopbackServer proxy({step::Accept(), step::Receive(9),
                          step::Send(Bytes({0, 90, 0x1F, 0x90, 0, 0, 0, 0})),
                          step::Send(Bytes({0, 90, 0x04, 0xD2, 10, 9, 8, 7})), step::HoldOpen()});
    TKoSocksInfo socks(nullptr);
    socks.SetHost(proxy.Host());
    socks.SetPort(proxy.Port());
    socks.SetVersion(svSocks4);
    TKoIOHandlerStack handler(nullptr);
    TKoTCPClient owner(nullptr);  // the client the handler works for, with its own settings
    // Values chosen for this client, so that a bind which changed the handler's settings and did
    // not restore them would show in the checks below.
    owner.SetConnectTimeout(4000);
    owner.SetReadTimeout(3000);
    owner.SetBoundIP(proxy.Host());
    owner.SetIOHandler(&handler);
    int binds = 0;
    // Counts the calls to the handler's own event, which must still fire when the proxy code opens
    // the connection.
    handler.SetOnBeforeBind([&](TComponent*) { ++binds; });
    handler.SetTransparentProxy(&socks);
    // Remembered to check later that the bind leaves the handler with the same proxy object.
    TKoCustomTransparentProxy* held = handler.TransparentProxy();

    // Stops the test on failure, because the endpoint checks and the listen all build on this
    // bind.
    ASSERT_EQ(FailureOf([&] { held->TunnelBind(&handler, "10.1.2.3", 80, Ko_IPv4); }), "");
    // The second byte is 2 for a bind, where the connect requests above have 1; the rest has the
    // same layout.
    EXPECT_EQ(proxy.ReceivedText(), Bytes({4, 2, 0, 80, 10, 1, 2, 3, 0}));
    EXPECT_EQ(handler.SocketHandle()->IP(), proxy.Host()) << "0.0.0.0 stands for the proxy";
    EXPECT_EQ(handler.SocketHandle()->Port(), 8080);
    // From here on the handler must look as its client set it up, although the connection now
    // leads to the proxy.
    EXPECT_EQ(handler.ConnectTimeout(), 4000);
    EXPECT_EQ(handler.ReadTimeout(), 3000);
    EXPECT_EQ(handler.BoundIP(), proxy.Host());
    EXPECT_EQ(binds, 1) << "the handler's own event saw the bind";
    EXPECT_EQ(handler.WorkRelay(), &owner) << "its work is still reported to its client";
    EXPECT_EQ(handler.TransparentProxy(), held);

    bool came = false;
    // Waits for the second reply. From then on the handler's remote endpoint is the peer named in
    // it, not the proxy.
    ASSERT_EQ(FailureOf([&] { came = held->TunnelListen(&handler, 2000); }), "");
    EXPECT_TRUE(came);
    EXPECT_EQ(handler.SocketHandle()->RemoteIP(), "10.9.8.7");
    EXPECT_EQ(handler.SocketHandle()->RemotePort(), 1234);
    // Parts the client from the handler while both still exist.
    owner.SetIOHandler(nullptr);
}

TEST(SocksDatagrams, HeadersAreBuiltAndTakenApartWithinTheirLengths) {
    EXPECT_EQ(socks::DatagramHeader("10.1.2.3", 53), (TBytes{0, 0, 0, 1, 10, 1, 2, 3, 0, 53}));
    // A whole datagram: a header of 11 bytes, made of 4 fixed ones, the length 4, "echo" and the
    // port, followed by the data "hi".
    const TBytes named{0, 0, 0, 3, 4, 'e', 'c', 'h', 'o', 0x1F, 0x90, 'h', 'i'};
    // Leaves off the two data bytes, because the function builds only the header.
    EXPECT_EQ(socks::DatagramHeader("echo", 8080), TBytes(named.begin(), named.end() - 2));

    struct TCase {
        const char* What;
        TBytes Datagram;
        // False for a datagram that cannot be used, in which case the sender, port and offset stay
        // empty or zero.
        bool Whole;
        std::string Sender;
        std::int32_t Port;
        // Where the data starts, which equals the length of the header. It may equal the
        // datagram's size when there is no data.
        std::size_t DataOffset;
    };
    // The offset follows from the address type: 4 + 4 + 2 = 10 for IPv4, 4 + 16 + 2 = 22 for IPv6
    // and 5 + 4 + 2 = 11 for "echo". The overlong name claims 9 characters and would need 16
    // bytes, but only 11 are there. The fragment has a complete address and is refused only for
    // its third byte. An IPv6 sender is written with four digits in each group.
    const TCase cases[] = {
        {"a named sender", named, true, "echo", 8080, 11},
        {"an IPv4 sender, no data", {0, 0, 0, 1, 10, 1, 2, 3, 0, 53}, true, "10.1.2.3", 53, 10},
        {"an IPv6 sender",
         {0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 7, 'x'},
         true,
         "0000:0000:0000:0000:0000:0000:0000:0001",
         7,
         22},
        {"four bytes", {0, 0, 0, 1}, false, "", 0, 0},
        {"an IPv4 header cut in its port", {0, 0, 0, 1, 10, 1, 2, 3, 0}, false, "", 0, 0},
        {"a name longer than the datagram",
         {0, 0, 0, 3, 9, 'e', 'c', 'h', 'o', 0, 1},
         false,
         "",
         0,
         0},
        {"an IPv6 header cut short",
         {0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         false,
         "",
         0,
         0},
        {"a fragment", {0, 0, 1, 1, 10, 1, 2, 3, 0, 53, 'x'}, false, "", 0, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        // The parser gets the exact size along with the data, and the cut cases rely on it to stop
        // before the end.
        socks::TDatagram parsed = socks::ParseDatagram(c.Datagram.data(), c.Datagram.size());
        EXPECT_EQ(parsed.Whole, c.Whole);
        EXPECT_EQ(parsed.Sender.Address, c.Sender);
        EXPECT_EQ(parsed.Sender.Port, c.Port);
        EXPECT_EQ(parsed.DataOffset, c.DataOffset);
    }
}

}  // namespace
}  // namespace ko
