/*
 * Sends connect, send, receive and disconnect events through chains of linked intercepts and
 * checks which link handles each event first. The fixture links three of them and gives each one
 * handlers that write to a shared log and append a letter to the buffer, so the order can be read
 * from both the log and the bytes. The chain tests call only the head link, and whatever the
 * others do must come through their links. The remaining tests cover links that would form a loop,
 * linked objects that are freed, and unlinking.
 */
#include "ko/net/KoIntercept.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ko/core/KoException.h"

namespace ko {
namespace {

/// Three linked intercepts, first → second → third, that log every event they fire.
class InterceptChainTest : public ::testing::Test {
protected:
    InterceptChainTest() {
        const char* names[] = {"first", "second", "third"};
        for (int i = 0; i < 3; ++i) Watch(links[i], names[i]);
        links[0].SetIntercept(&links[1]);
        links[1].SetIntercept(&links[2]);
    }

    // The handlers keep their own copy of the name, because AName refers to a temporary string
    // that is gone once Watch returns.
    void Watch(TKoConnectionIntercept& AIntercept, const std::string& AName) {
        AIntercept.SetOnConnect([this, AName](TKoConnectionIntercept* ASender) {
            log.push_back(AName + " connect");
            // The link must already hold the connection when its connect handler runs.
            EXPECT_EQ(ASender->AttachedConnection(), &connection);
        });
        AIntercept.SetOnDisconnect(
            [this, AName](TKoConnectionIntercept*) { log.push_back(AName + " disconnect"); });
        AIntercept.SetOnSend([this, AName](TKoConnectionIntercept*, TBytes& ABuffer) {
            log.push_back(AName + " send");
            ABuffer.push_back(static_cast<std::uint8_t>(AName[0]));
        });
        AIntercept.SetOnReceive([this, AName](TKoConnectionIntercept*, TBytes& ABuffer) {
            log.push_back(AName + " receive");
            ABuffer.push_back(static_cast<std::uint8_t>(AName[0]));
        });
    }

    // Declared before the links, so it is destroyed after them.
    TComponent connection{nullptr};
    TKoConnectionIntercept links[3]{TKoConnectionIntercept(nullptr),
                                    TKoConnectionIntercept(nullptr),
                                    TKoConnectionIntercept(nullptr)};
    std::vector<std::string> log;
};

TEST_F(InterceptChainTest, SentBytesPassFromFirstToLastAndReceivedOnesBack) {
    TBytes sent = TextToBytes(">");
    links[0].HandleSend(sent);
    // Each link appends its initial after its predecessor has run: ">" grows to ">f", ">fs" and
    // ">fst".
    EXPECT_EQ(BytesToText(sent), ">fst");
    TBytes received = TextToBytes("<");
    links[0].HandleReceive(received);
    // The call still enters at the head, but the head's handler runs last, so the letters arrive
    // as t, s, f.
    EXPECT_EQ(BytesToText(received), "<tsf");
    EXPECT_EQ(log, (std::vector<std::string>{"first send", "second send", "third send",
                                             "third receive", "second receive", "first receive"}));
}

TEST_F(InterceptChainTest, ConnectRunsDownTheChainAndDisconnectComesBackUp) {
    links[0].HandleConnect(&connection);
    for (const TKoConnectionIntercept& link : links)
        EXPECT_EQ(link.AttachedConnection(), &connection);
    links[0].HandleDisconnect();
    for (const TKoConnectionIntercept& link : links) EXPECT_EQ(link.AttachedConnection(), nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"first connect", "second connect", "third connect",
                                             "third disconnect", "second disconnect",
                                             "first disconnect"}));
}

TEST_F(InterceptChainTest, AHandlerMayReplaceTheBytes) {
    // This replaces the logging handler of the second link, so the bytes go from "payloadf" to
    // nothing and then to "t".
    links[1].SetOnSend([](TKoConnectionIntercept*, TBytes& ABuffer) { ABuffer = TBytes(); });
    TBytes sent = TextToBytes("payload");
    links[0].HandleSend(sent);
    EXPECT_EQ(BytesToText(sent), "t");  // the second link emptied it, the third appended
}

TEST_F(InterceptChainTest, LinksThatWouldLoopAreRefusedAndTheChainStays) {
    struct Case {
        const char* name;
        int link;    // the intercept whose Intercept is written
        int target;  // the value written
    };
    // The chain is 0 to 1 to 2. Writing 0 into link 1 would give 1 to 0 to 1, so a check has to
    // follow the target's own chain and not just compare the two ends.
    const Case cases[] = {
        {"itself", 0, 0},
        {"last back to first", 2, 0},
        {"middle back to first", 1, 0},
        {"last to itself", 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TKoConnectionIntercept* const before = links[c.link].Intercept();
        try {
            links[c.link].SetIntercept(&links[c.target]);
            // ADD_FAILURE lets the remaining cases run, where FAIL would leave the test.
            ADD_FAILURE() << "no exception";
        } catch (const EKoInterceptCircularLink& e) {
            EXPECT_EQ(e.Message(), "TKoConnectionIntercept: Circular links are not allowed");
        }
        EXPECT_EQ(links[c.link].Intercept(), before);
    }
    // Link 1 still points to link 2 as well, so two intercepts may share a successor.
    links[0].SetIntercept(&links[2]);  // a shortcut forms no loop
    EXPECT_EQ(links[0].Intercept(), &links[2]);
}

// Adds nothing but a class name of its own, which the message has to show in place of the base's.
class TNamedIntercept : public TKoConnectionIntercept {
public:
    using TKoConnectionIntercept::TKoConnectionIntercept;
};

TEST(InterceptTest, TheCircularLinkMessageNamesTheClass) {
    TNamedIntercept intercept(nullptr);
    try {
        intercept.SetIntercept(&intercept);
        FAIL() << "no exception";
    } catch (const EKoInterceptCircularLink& e) {
        EXPECT_EQ(e.Message(), "TNamedIntercept: Circular links are not allowed");
    }
}

TEST(InterceptTest, FreedLinksAndConnectionsAreForgotten) {
    TKoConnectionIntercept first(nullptr);
    auto next = std::make_unique<TKoConnectionIntercept>(nullptr);
    auto connection = std::make_unique<TComponent>(nullptr);
    first.SetIntercept(next.get());
    first.HandleConnect(connection.get());
    // The link is freed while it is still in the chain and connected, and first must drop its
    // pointer to it.
    next.reset();
    EXPECT_EQ(first.Intercept(), nullptr);
    connection.reset();
    EXPECT_EQ(first.AttachedConnection(), nullptr);
    TBytes bytes = TextToBytes("x");
    first.HandleSend(bytes);  // must not reach the freed link
    // Disconnecting has to work even though the connection is already gone.
    first.HandleDisconnect();
    EXPECT_EQ(BytesToText(bytes), "x");
}

TEST(InterceptTest, UnlinkingWithNullEndsTheChain) {
    TKoConnectionIntercept first(nullptr);
    TKoConnectionIntercept second(nullptr);
    int seen = 0;
    second.SetOnSend([&](TKoConnectionIntercept*, TBytes&) { ++seen; });
    first.SetIntercept(&second);
    first.SetIntercept(nullptr);
    TBytes bytes = TextToBytes("x");
    first.HandleSend(bytes);
    EXPECT_EQ(seen, 0);
}

}  // namespace
}  // namespace ko
