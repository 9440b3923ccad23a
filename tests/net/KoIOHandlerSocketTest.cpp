// The socket part of the TCP handler: the destination text, opening with and without a target,
// the bind settings and events, the no-delay option, and who owns the transparent proxy.
#include "ko/net/KoIOHandlerSocket.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ko/core/KoException.h"
#include "ko/net/KoIOHandlerStack.h"
#include "ko/net/KoSocks.h"
#include "support/LoopbackServer.h"
#include "support/TestSockets.h"

namespace ko {
namespace {

using namespace ko::test;

// Only configures the handler and connects nothing, so a test can still set events, bind settings
// or a proxy before it calls OpenHandler. The read time-out of 5000 makes a read from a silent
// peer end instead of hanging the test.
std::unique_ptr<TKoIOHandlerStack> NewHandler(const std::string& AHost, int APort) {
    auto handler = std::make_unique<TKoIOHandlerStack>(nullptr);
    handler->SetHost(AHost);
    handler->SetPort(APort);
    handler->SetReadTimeout(5000);
    return handler;
}

// --- Destination ---

TEST(KoIOHandlerSocketDestination, ReadsAsHostWithThePortUnlessItIsTheDefault) {
    struct TCase {
        int Port;
        int DefaultPort;
        std::string Expected;
    };
    // The port is left out when it equals DefaultPort and is appended otherwise. Thus 8080 against
    // 80 gives ":8080", while 0 against 0 counts as equal and gives the bare host. With
    // DefaultPort 0, port 21 differs and is shown.
    const TCase cases[] = {
        {80, 80, "example.org"},
        {8080, 80, "example.org:8080"},
        {0, 0, "example.org"},
        {21, 0, "example.org:21"},
    };
    // One handler serves all the cases, so each pass has to set both the port and the default
    // port.
    TKoIOHandlerStack handler(nullptr);
    handler.SetHost("example.org");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Expected);
        handler.SetPort(c.Port);
        handler.SetDefaultPort(c.DefaultPort);
        EXPECT_EQ(handler.Destination(), c.Expected);
    }
}

// Text after the last colon is read as a number with the spaces around it ignored, and DefaultPort
// steps in when it is empty or not numeric. So "a:b:c:99" gives host "a:b:c" and port 99, while
// "example.org:http" gives port 80. Text without a colon leaves host and port both alone.
TEST(KoIOHandlerSocketDestination, WritingSplitsAtTheLastColon) {
    struct TCase {
        std::string Written;
        std::string Host;
        int Port;
    };
    // The handler starts each case at old.example:1 with DefaultPort 80.
    const TCase cases[] = {
        {"example.org:8080", "example.org", 8080},
        {"example.org", "old.example", 1},  // no colon: nothing changes
        {"example.org:http", "example.org", 80},
        {"example.org:", "example.org", 80},
        {"example.org: 21 ", "example.org", 21},
        {"a:b:c:99", "a:b:c", 99},
        {":443", "", 443},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Written);
        // A fresh handler per case keeps one case from feeding the next. The starting port 1
        // differs from DefaultPort 80, so an untouched port can be told from one that fell back to
        // the default.
        TKoIOHandlerStack handler(nullptr);
        handler.SetHost("old.example");
        handler.SetPort(1);
        handler.SetDefaultPort(80);
        handler.SetDestination(c.Written);
        EXPECT_EQ(handler.Host(), c.Host);
        EXPECT_EQ(handler.Port(), c.Port);
    }
}

// --- Opening and closing ---

TEST(KoIOHandlerSocketOpen, WithoutATargetItOpensWithoutASocket) {
    // No host is set, which is what makes OpenHandler stop before any socket is made. The open
    // flag and the socket handle object exist all the same, so OpenFlag alone does not prove a
    // connection.
    TKoIOHandlerStack handler(nullptr);
    handler.OpenHandler();
    EXPECT_TRUE(handler.OpenFlag());
    ASSERT_NE(handler.SocketHandle(), nullptr);
    EXPECT_FALSE(handler.HasOpenSocket());
    EXPECT_FALSE(handler.IsConnected());
}

TEST(KoIOHandlerSocketOpen, BindEventsComeInOrderAroundTheSocket) {
    LoopbackServer server({step::Accept(), step::HoldOpen()});
    auto handler = NewHandler(server.Host(), server.Port());
    std::vector<std::string> events;
    // Builds one callback per event. The name is a string literal, so keeping its pointer is fine,
    // and the handler is captured as a raw pointer because the unique_ptr stays with the test.
    auto record = [&](const char* AName) {
        return [&events, AName, h = handler.get()](TComponent* ASender) {
            EXPECT_EQ(ASender, h);
            // Each entry records the state at the moment of the call, not after the open. "created
            // socket" without "bound" means that the socket exists but its local port still reads
            // 0; after the bind the port is known and "bound" is added.
            events.push_back(std::string(AName) + (h->HasOpenSocket() ? " socket" : " none") +
                             (h->SocketHandle()->Port() != 0 ? " bound" : ""));
        };
    };
    handler->SetOnBeforeBind(record("before"));
    handler->SetOnSocketCreated(record("created"));
    handler->SetOnAfterBind(record("after"));
    // Other statuses are filtered out, since the comparison below is with the exact list.
    // Connecting must come last, after the bind is complete.
    handler->SetOnStatus([&](TComponent*, TKoStatus AStatus, std::string) {
        if (AStatus == hsConnecting) events.push_back("connecting");
    });
    handler->OpenHandler();
    EXPECT_EQ(events, (std::vector<std::string>{"before none", "created socket",
                                                "after socket bound", "connecting"}));
}

TEST(KoIOHandlerSocketOpen, ReopeningReusesTheHandleAndClosesTheOldSocket) {
    // The script makes the server read the first connection to its end before it accepts again, so
    // the second connection is served only if reopening closed the first socket.
    LoopbackServer server({step::Accept(), step::ReceiveToEnd(), step::Accept(), step::HoldOpen()});
    auto handler = NewHandler(server.Host(), server.Port());
    handler->OpenHandler();
    // Kept to show that reopening works on the same handle object, so a pointer to it stays valid
    // across OpenHandler calls.
    TKoSocketHandle* first = handler->SocketHandle();
    handler->WriteText("first");
    handler->OpenHandler();
    EXPECT_EQ(handler->SocketHandle(), first);
    EXPECT_TRUE(handler->HasOpenSocket());
    // The server only gets to its second Accept once the first connection has ended.
    EXPECT_EQ(server.Failure(), "");
    EXPECT_EQ(server.Received(), std::vector<std::string>{"first"});
}

TEST(KoIOHandlerSocketOpen, CloseReleasesTheSocketButKeepsWhatWasReceived) {
    LoopbackServer server({step::Accept(), step::Send("kept"), step::HoldOpen()});
    auto handler = NewHandler(server.Host(), server.Port());
    handler->OpenHandler();
    ASSERT_TRUE(handler->WaitForData(5000));
    // Moves the four bytes from the socket into the handler's own buffer. Without this step they
    // would still be with the system when the socket is closed, and there would be nothing for the
    // handler to keep.
    ASSERT_EQ(handler->FillInputBuffer(true, -1, true), 4);
    handler->CloseHandler();
    EXPECT_FALSE(handler->HasOpenSocket());
    EXPECT_FALSE(handler->OpenFlag());
    // Connected here means that there is still something to read, even though the socket is gone.
    // Taking the buffered text turns the answer to false.
    EXPECT_TRUE(handler->IsConnected()) << "unread bytes";
    EXPECT_EQ(handler->TakeInputText(), "kept");
    EXPECT_FALSE(handler->IsConnected());
}

// --- Binding ---

/// A loopback port held by a listening socket, so nothing else can bind it.
class THeldPort {
public:
    // The port is read back from the bound socket, so a test uses the number that is really held.
    THeldPort() {
        fd_ = test::detail::BoundSocket(Ko_IPv4);
        ::listen(fd_, 1);
        port_ = test::detail::LocalPort(fd_);
    }
    ~THeldPort() { CloseSocket(fd_); }
    // A copy would close the same descriptor a second time, so copying is ruled out.
    THeldPort(const THeldPort&) = delete;
    THeldPort& operator=(const THeldPort&) = delete;

    int Port() const { return port_; }

private:
    TTestSocket fd_ = NoTestSocket;
    int port_ = 0;
};

TEST(KoIOHandlerSocketBind, BoundAddressAndPortAreUsed) {
    LoopbackServer server({step::Accept(), step::HoldOpen()});
    auto handler = NewHandler(server.Host(), server.Port());
    // Kept in a variable so that the port the handle reports can be compared with the one asked
    // for.
    const int port = RefusingPort();
    handler->SetBoundIP("127.0.0.1");
    handler->SetBoundPort(port);
    handler->OpenHandler();
    EXPECT_EQ(handler->SocketHandle()->IP(), "127.0.0.1");
    EXPECT_EQ(handler->SocketHandle()->Port(), port);
}

TEST(KoIOHandlerSocketBind, RangeIsSearchedFromTheTopDown) {
    LoopbackServer server({step::Accept(), step::HoldOpen()});
    // The port below a held one is usually free; retry the rare case where it is not.
    for (int attempt = 0; attempt < 20; ++attempt) {
        // Holds the upper end of a range of two ports. If the held port is 40000, the range is
        // 39999 to 40000, and the handler has to pass over 40000 and end up on 39999.
        THeldPort top;
        auto handler = NewHandler(server.Host(), server.Port());
        handler->SetBoundIP("127.0.0.1");
        handler->SetBoundPortLow(top.Port() - 1);
        handler->SetBoundPortHigh(top.Port());
        // Only the failure to find a port in the range leads to a retry; another exception fails
        // the test. The bind comes before the connect, so a failed attempt does not use up the
        // server's single Accept.
        try {
            handler->OpenHandler();
        } catch (const EKoCanNotBindPortInRange&) {
            // Ends the scope of the held port and the handler, so the next attempt starts with a
            // newly held port.
            continue;
        }
        EXPECT_EQ(handler->SocketHandle()->Port(), top.Port() - 1);
        return;
    }
    FAIL() << "no free port below a held one in 20 attempts";
}

TEST(KoIOHandlerSocketBind, RangeFailuresNameTheRange) {
    THeldPort held;
    const int p = held.Port();
    struct TCase {
        int Low;
        int High;
        std::string Message;
    };
    // Both ranges fail, for different reasons. The range p to p is valid but its one port is
    // taken, while p to p - 1 has its low end above its high end and gets a message of its own.
    const TCase cases[] = {
        {p, p,
         "Can not bind in port range (" + std::to_string(p) + " - " + std::to_string(p) + ")"},
        {p, p - 1,
         "Invalid Port Range (" + std::to_string(p) + " - " + std::to_string(p - 1) + ")"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Message);
        // The target port does not matter for the outcome, because the open has to fail at the
        // bind, before it connects.
        auto handler = NewHandler("127.0.0.1", RefusingPort());
        handler->SetBoundIP("127.0.0.1");
        handler->SetBoundPortLow(c.Low);
        handler->SetBoundPortHigh(c.High);
        try {
            handler->OpenHandler();
            ADD_FAILURE() << "the bind must fail";
        } catch (const EKoSocketHandleError& e) {
            EXPECT_EQ(e.Message(), c.Message);
        }
    }
}

// --- The no-delay option ---

// -1 when the option cannot be read. Winsock may write a single byte of the int, so it starts
// at 0.
int NoDelayOption(TKoIOHandlerSocket& AHandler) {
    int value = 0;
    socklen_t length = sizeof value;
    if (ReadSocketOption(static_cast<TTestSocket>(AHandler.SocketHandle()->OsSocket()), IPPROTO_TCP,
                         TCP_NODELAY, &value, &length) != 0)
        return -1;
    return value;
}

TEST(KoIOHandlerSocketNagle, ChangesReachTheOpenSocketAtOnce) {
    LoopbackServer server({step::Accept(), step::HoldOpen()});
    auto handler = NewHandler(server.Host(), server.Port());
    handler->OpenHandler();
    // UseNagle and TCP_NODELAY are opposites: with Nagle on, the option reads 0.
    EXPECT_TRUE(handler->UseNagle());
    EXPECT_EQ(NoDelayOption(*handler), 0);
    handler->SetUseNagle(false);
    // Tested as greater than zero, so the -1 of a failed read cannot pass for a set option.
    EXPECT_GT(NoDelayOption(*handler), 0);
    handler->SetUseNagle(true);
    EXPECT_EQ(NoDelayOption(*handler), 0);
}

TEST(KoIOHandlerSocketNagle, SettingOnAnUnconnectedHandlerAppliesAtTheNextBind) {
    LoopbackServer server({step::Accept(), step::HoldOpen()});
    auto handler = NewHandler(server.Host(), server.Port());
    // There is no socket to change yet, so the setting has to be remembered and applied when
    // OpenHandler makes one.
    handler->SetUseNagle(false);
    handler->OpenHandler();
    EXPECT_GT(NoDelayOption(*handler), 0);
}

// --- The transparent proxy ---

/// A second proxy class, to see the handler make a copy of the right class.
class TOtherProxy : public TKoCustomTransparentProxy {
public:
    explicit TOtherProxy(TComponent* AOwner) : TKoCustomTransparentProxy(AOwner) {}
    // Gives back the derived class, without an owner. The copy test recognises that class by a
    // dynamic_cast on the proxy the handler holds.
    std::unique_ptr<TKoCustomTransparentProxy> NewInstance() const override {
        return std::make_unique<TOtherProxy>(nullptr);
    }
    bool IsActive() const override { return false; }
    void TunnelConnect(TKoIOHandlerSocket*, const std::string&, TKoIPVersion,
                       std::int32_t) override {}
};

TEST(KoIOHandlerSocketProxy, FreshHandlerMakesAnInactiveSocksInfoAndConnectsDirectly) {
    LoopbackServer server({step::Accept(), step::HoldOpen()});
    auto handler = NewHandler(server.Host(), server.Port());
    // HeldProxy only looks, whereas TransparentProxy makes the object when there is none. This
    // check must therefore come before the first call of TransparentProxy.
    EXPECT_EQ(handler->HeldProxy(), nullptr);
    auto* socks = dynamic_cast<TKoSocksInfo*>(handler->TransparentProxy());
    ASSERT_NE(socks, nullptr);
    EXPECT_EQ(socks->Version(), svNoSocks);
    EXPECT_EQ(handler->TransparentProxy(), socks) << "made once and kept";

    handler->OpenHandler();
    // The remote port is the server's own, so the inactive proxy did not redirect the connect.
    EXPECT_EQ(handler->SocketHandle()->RemotePort(), server.Port());
}

TEST(KoIOHandlerSocketProxy, ConnectingNeverMakesAProxy) {
    LoopbackServer server({step::Accept(), step::HoldOpen()});
    auto handler = NewHandler(server.Host(), server.Port());
    handler->OpenHandler();
    // OpenHandler must look at the proxy without asking for it through TransparentProxy, or each
    // plain connection would create one.
    EXPECT_EQ(handler->HeldProxy(), nullptr);
}

TEST(KoIOHandlerSocketProxy, ProxyWithAnOwnerIsReferencedAndForgottenWhenFreed) {
    TComponent owner(nullptr);
    auto* proxy = new TKoSocksInfo(&owner);
    TKoIOHandlerStack handler(nullptr);
    handler.SetTransparentProxy(proxy);
    EXPECT_EQ(handler.TransparentProxy(), proxy);
    // Freed behind the handler's back. The handler must drop its reference at this moment, or
    // HeldProxy would return a dangling pointer.
    delete proxy;
    EXPECT_EQ(handler.HeldProxy(), nullptr);
}

TEST(KoIOHandlerSocketProxy, ReferencedProxyStaysWithItsOwnerWhenReplaced) {
    TComponent owner(nullptr);
    auto* referenced = new TKoSocksInfo(&owner);
    TKoIOHandlerStack handler(nullptr);
    handler.SetTransparentProxy(referenced);
    // Having no owner, this one is copied, so what the handler holds afterwards is neither of the
    // two proxies made here.
    TKoSocksInfo unowned(nullptr);
    handler.SetTransparentProxy(&unowned);
    EXPECT_NE(handler.HeldProxy(), referenced);
    EXPECT_NE(handler.HeldProxy(), &unowned);
    // A referenced proxy belongs to its owner, so replacing it in the handler must not free it.
    EXPECT_EQ(owner.ComponentCount(), 1) << "the owner still has it";
}

TEST(KoIOHandlerSocketProxy, ProxyWithoutOwnerIsCopiedIntoOneOfItsClass) {
    TKoIOHandlerStack handler(nullptr);
    TKoSocksInfo settings(nullptr);
    settings.SetHost("proxy.example");
    settings.SetVersion(svSocks4A);
    handler.SetTransparentProxy(&settings);
    auto* copy = dynamic_cast<TKoSocksInfo*>(handler.HeldProxy());
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, &settings) << "the caller keeps its own";
    EXPECT_EQ(copy->Host(), "proxy.example");
    EXPECT_EQ(copy->Version(), svSocks4A);

    // The handler has its own copy, so a change to the settings reaches it only through another
    // SetTransparentProxy.
    settings.SetHost("other.example");
    handler.SetTransparentProxy(&settings);
    EXPECT_EQ(handler.HeldProxy(), copy) << "same class: the held copy is updated";
    EXPECT_EQ(copy->Host(), "other.example");

    // A proxy of another class cannot be stored in the held TKoSocksInfo, so the handler has to
    // hold a new object. The pointer in copy is not used from here on.
    TOtherProxy other(nullptr);
    other.SetHost("third.example");
    handler.SetTransparentProxy(&other);
    ASSERT_NE(dynamic_cast<TOtherProxy*>(handler.HeldProxy()), nullptr);
    EXPECT_EQ(handler.HeldProxy()->Host(), "third.example");

    // Null clears the proxy, and HeldProxy does not make a new one in its place.
    handler.SetTransparentProxy(nullptr);
    EXPECT_EQ(handler.HeldProxy(), nullptr);
}

}  // namespace
}  // namespace ko
