// Transparent proxies: settings and their copy rules, chaining and its loop check, the order in
// which a chain opens its tunnels and the refusing defaults.
#include "ko/net/KoSocks.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ko/core/KoException.h"
#include "ko/net/KoIOHandlerStack.h"

namespace ko {
namespace {

/// A proxy that records the tunnels it is asked to open, for the chaining rules of the base.
class TRecordingProxy : public TKoCustomTransparentProxy {
public:
    // The log is optional because NewInstance has none to pass on; without it TunnelConnect does
    // nothing.
    explicit TRecordingProxy(TComponent* AOwner, std::vector<std::string>* ALog = nullptr)
        : TKoCustomTransparentProxy(AOwner), log_(ALog) {}

    std::unique_ptr<TKoCustomTransparentProxy> NewInstance() const override {
        return std::make_unique<TRecordingProxy>(nullptr);
    }
    bool IsActive() const override { return active_; }
    void SetActive(bool AActive) override { active_ = AActive; }
    // Nothing is connected here: a call becomes one line such as "first->target:443 v6". The
    // handler is ignored, which is why the chain test can pass null for it.
    void TunnelConnect(TKoIOHandlerSocket*, const std::string& AHost, TKoIPVersion AIPVersion,
                       std::int32_t APort) override {
        if (log_)
            log_->push_back(Name() + "->" + AHost + ":" + std::to_string(APort) +
                            (AIPVersion == Ko_IPv6 ? " v6" : " v4"));
    }

private:
    std::vector<std::string>* log_;
    // Active from the start, so a chained proxy takes part unless a test switches it off.
    bool active_ = true;
};

TEST(KoSocksInfoSettings, DefaultsLeaveItInactive) {
    TKoSocksInfo socks(nullptr);
    EXPECT_EQ(socks.Version(), svNoSocks);
    EXPECT_EQ(socks.Authentication(), saNoAuthentication);
    EXPECT_EQ(socks.Port(), 1080);
    EXPECT_EQ(socks.IPVersion(), Ko_IPv4);
    EXPECT_EQ(socks.Host(), "");
    EXPECT_EQ(socks.ChainedProxy(), nullptr);
    EXPECT_FALSE(socks.IsActive());
    // The control handler for UDP relaying exists from construction on, but it has no socket until
    // a relay is opened.
    ASSERT_NE(socks.RelayControl(), nullptr);
    EXPECT_FALSE(socks.RelayControl()->HasOpenSocket());
}

TEST(KoSocksInfoSettings, EveryVersionButNoSocksIsActive) {
    const std::pair<TSocksVersion, bool> cases[] = {
        {svNoSocks, false}, {svSocks4, true}, {svSocks4A, true}, {svSocks5, true}};
    TKoSocksInfo socks(nullptr);
    for (const auto& [version, active] : cases) {
        SCOPED_TRACE(version);
        socks.SetVersion(version);
        EXPECT_EQ(socks.IsActive(), active);
    }
}

// The values checked by the default test are all changed here, for instance port 1081 against 1080
// and IPv6 against IPv4, so a setting that Assign forgot would show up as a default in the copy.
void FillSettings(TKoSocksInfo& AProxy) {
    AProxy.SetHost("proxy.example");
    AProxy.SetPassword("secret");
    AProxy.SetPort(1081);
    AProxy.SetIPVersion(Ko_IPv6);
    AProxy.SetUsername("user");
    AProxy.SetVersion(svSocks5);
    AProxy.SetAuthentication(saUsernamePassword);
}

TEST(KoSocksInfoSettings, AssignCopiesTheSettingsButNotTheChain) {
    TKoSocksInfo source(nullptr);
    TKoSocksInfo chained(nullptr);
    FillSettings(source);
    // The source gets a chained proxy only so that the copy can be seen to have none.
    source.SetChainedProxy(&chained);

    TKoSocksInfo copy(nullptr);
    copy.Assign(&source);
    EXPECT_EQ(copy.Host(), "proxy.example");
    EXPECT_EQ(copy.Password(), "secret");
    EXPECT_EQ(copy.Port(), 1081);
    EXPECT_EQ(copy.IPVersion(), Ko_IPv6);
    EXPECT_EQ(copy.Username(), "user");
    EXPECT_EQ(copy.Version(), svSocks5);
    EXPECT_EQ(copy.Authentication(), saUsernamePassword);
    EXPECT_EQ(copy.ChainedProxy(), nullptr);
    EXPECT_NE(copy.RelayControl(), source.RelayControl()) << "each proxy owns its own";
}

// The target is a different proxy class, so only the settings both classes take from their common
// base can be carried over. Version and authentication are not checked because the recording proxy
// has neither.
TEST(KoSocksInfoSettings, AssignToAnotherProxyClassCopiesTheCommonSettings) {
    TKoSocksInfo source(nullptr);
    FillSettings(source);
    TRecordingProxy other(nullptr);
    other.Assign(&source);
    EXPECT_EQ(other.Host(), "proxy.example");
    EXPECT_EQ(other.Port(), 1081);
    EXPECT_EQ(other.Username(), "user");
    EXPECT_EQ(other.Password(), "secret");
    EXPECT_EQ(other.IPVersion(), Ko_IPv6);
}

TEST(KoSocksInfoSettings, AssignToSomethingElseIsRefused) {
    TKoSocksInfo source(nullptr);
    // A handler is a component but not a proxy, so neither side knows how to copy the settings and
    // the assignment must throw.
    TKoIOHandlerStack handler(nullptr);
    EXPECT_THROW(handler.Assign(&source), EAssignError);
}

// --- Chaining ---

TEST(KoTransparentProxyChain, LoopsAreRefusedAndLeaveTheChainAsItWas) {
    // The finished chain is a to b to c. The objects are destroyed in reverse order, c first,
    // which relies on a freed proxy being taken out of the chain that points to it.
    TKoSocksInfo a(nullptr), b(nullptr), c(nullptr);
    b.SetChainedProxy(&c);
    a.SetChainedProxy(&b);

    // The loops differ in length: a proxy chained to itself, one closed by its direct predecessor,
    // and one that shows only after walking from a through b to c. Checking just the next link
    // would miss the last.
    const std::vector<std::pair<TKoSocksInfo*, TKoSocksInfo*>> loops = {
        {&a, &a}, {&b, &a}, {&c, &a}};
    for (const auto& [from, to] : loops) {
        // The old link is &b, &c and null in turn. Comparing with it afterwards proves that the
        // loop check runs before the link is changed.
        TKoCustomTransparentProxy* before = from->ChainedProxy();
        try {
            from->SetChainedProxy(to);
            ADD_FAILURE() << "a loop must be refused";
        } catch (const EKoTransparentProxyCircularLink& e) {
            // The message starts with the class name of the proxy that refused the link.
            EXPECT_EQ(e.Message(), "TKoSocksInfo: Circular links are not allowed");
        }
        EXPECT_EQ(from->ChainedProxy(), before);
    }
    EXPECT_EQ(a.ChainedProxy(), &b);
    EXPECT_EQ(b.ChainedProxy(), &c);
    EXPECT_EQ(c.ChainedProxy(), nullptr);
}

TEST(KoTransparentProxyChain, FreeingTheChainedProxyUnchainsIt) {
    TKoSocksInfo a(nullptr);
    auto b = std::make_unique<TKoSocksInfo>(nullptr);
    a.SetChainedProxy(b.get());
    // Freeing b must clear the link in a, which would otherwise be left pointing at a destroyed
    // object.
    b.reset();
    EXPECT_EQ(a.ChainedProxy(), nullptr);
}

TEST(KoTransparentProxyChain, EachProxyOpensTheTunnelToTheNextAndTheLastToTheTarget) {
    struct TCase {
        const char* Name;
        bool SecondActive;
        std::vector<std::string> Tunnels;
    };
    // With both active, first opens a tunnel to second.example:2000 and second then opens one to
    // target:443. With second inactive it is passed over, and first goes straight to the target
    // with the target's own IP version.
    const TCase cases[] = {
        {"active chain", true, {"first->second.example:2000 v4", "second->target:443 v6"}},
        {"inactive chained proxy", false, {"first->target:443 v6"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> log;
        // Both proxies write to one log, so it shows the order of the tunnels across the chain and
        // not just what each proxy did.
        TRecordingProxy first(nullptr, &log), second(nullptr, &log);
        first.SetName("first");
        second.SetName("second");
        second.SetHost("second.example");
        second.SetPort(2000);
        second.SetIPVersion(Ko_IPv6);  // the hop to a chained proxy is addressed over IPv4
        second.SetActive(c.SecondActive);
        first.SetChainedProxy(&second);

        first.ConnectThrough(nullptr, "target", Ko_IPv6, 443);
        EXPECT_EQ(log, c.Tunnels);
    }
}

// --- Refusals ---

struct TRefusal {
    const char* Name;
    // The call takes the base class, so one list of calls can be run against different proxy
    // classes.
    std::function<void(TKoCustomTransparentProxy&)> Call;
};

// The list is built on first use and shared by the tests of the base class and of SOCKS 4. Handles
// are passed as null, so a proxy has to refuse before it touches them.
const std::vector<TRefusal>& RelayCalls() {
    static const std::vector<TRefusal> calls = {
        {"OpenRelay", [](TKoCustomTransparentProxy& p) { p.OpenRelay(nullptr, "h", 1, Ko_IPv4); }},
        {"CloseRelay", [](TKoCustomTransparentProxy& p) { p.CloseRelay(nullptr); }},
        {"RelayReceive",
         [](TKoCustomTransparentProxy& p) {
             TBytes buffer(10);
             std::string ip;
             std::int32_t port = 0;
             p.RelayReceive(nullptr, buffer, 0, Ko_IPv4, ip, port);
         }},
        {"RelaySend",
         [](TKoCustomTransparentProxy& p) { p.RelaySend(nullptr, "h", 1, Ko_IPv4, TBytes{1}); }},
    };
    return calls;
}

// Only the expected exception type is caught. Another type leaves this function and fails the
// test, so a refusal of the wrong kind does not pass. The message has to match exactly.
template <class Expected>
void ExpectRefusal(const TRefusal& ACall, TKoCustomTransparentProxy& AProxy,
                   const std::string& AMessage) {
    SCOPED_TRACE(ACall.Name);
    try {
        ACall.Call(AProxy);
        ADD_FAILURE() << "must be refused";
    } catch (const Expected& e) {
        EXPECT_EQ(e.Message(), AMessage);
    }
}

TEST(KoTransparentProxyRefusals, TheBaseNeitherRelaysNorBinds) {
    TRecordingProxy proxy(nullptr);
    for (const TRefusal& call : RelayCalls())
        ExpectRefusal<EKoTransparentProxyUDPNotSupported>(call, proxy,
                                                          "UDP Not supported by this proxy.");
    // Binding is refused with a different exception class from relaying, so callers can tell the
    // two missing abilities apart.
    const TRefusal bindCalls[] = {
        {"TunnelBind",
         [](TKoCustomTransparentProxy& p) { p.TunnelBind(nullptr, "h", 1, Ko_IPv4); }},
        {"TunnelListen", [](TKoCustomTransparentProxy& p) { p.TunnelListen(nullptr, 0); }},
    };
    for (const TRefusal& call : bindCalls)
        ExpectRefusal<EKoTransparentProxyCantBind>(call, proxy, "Transparent proxy cannot bind.");
}

TEST(KoSocksInfoRefusals, Socks4VersionsHaveNoUDP) {
    // Both SOCKS 4 variants are active versions, so this refusal comes from the version itself and
    // not from an inactive proxy.
    for (TSocksVersion version : {svSocks4, svSocks4A}) {
        SCOPED_TRACE(version);
        TKoSocksInfo socks(nullptr);
        socks.SetVersion(version);
        for (const TRefusal& call : RelayCalls())
            ExpectRefusal<EKoSocksUDPNotSupportedBySOCKSVersion>(
                call, socks, "UDP is not support in this SOCKS version.");
    }
}

// Without a SOCKS version the calls are quiet no-ops, unlike the relay calls under SOCKS 4, which
// throw. They also accept null for the handler, and TunnelListen answers that no connection came.
TEST(KoSocksInfoRefusals, NoSocksTunnelsNothingAndHasNoRelayToOpen) {
    TKoSocksInfo socks(nullptr);
    EXPECT_NO_THROW(socks.TunnelConnect(nullptr, "h", Ko_IPv4, 1));
    EXPECT_NO_THROW(socks.TunnelBind(nullptr, "h", 1, Ko_IPv4));
    EXPECT_FALSE(socks.TunnelListen(nullptr, 0));
    EXPECT_NO_THROW(socks.OpenRelay(nullptr, "h", 1, Ko_IPv4));
    EXPECT_NO_THROW(socks.CloseRelay(nullptr));
}

TEST(KoSocksInfoRefusals, Socks5CloseRelayClosesTheControlConnection) {
    TKoSocksInfo socks(nullptr);
    socks.SetVersion(svSocks5);
    // Opening the handler directly sets its open flag without any proxy to talk to, which is
    // enough to see CloseRelay clear it. The datagram handle may be null here because the control
    // connection is what gets closed.
    socks.RelayControl()->OpenHandler();
    ASSERT_TRUE(socks.RelayControl()->OpenFlag());
    socks.CloseRelay(nullptr);
    EXPECT_FALSE(socks.RelayControl()->OpenFlag());
}

}  // namespace
}  // namespace ko
