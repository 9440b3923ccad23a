#include "ko/sockets/KoStack.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <string>
#include <thread>
#include <vector>

#include "ko/core/KoException.h"
#include "sockets/StackTestSupport.h"
#include "support/TestSockets.h"

namespace ko {
namespace {

using test::ConfiguredStackScope;
using test::TSystemStack;

// A stack that counts its constructions and answers a new host name each time it is asked.
class CountingStack : public TSystemStack {
public:
    CountingStack() { ++Constructed; }
    std::string QueryHostName() override { return "host-" + std::to_string(++HostNameQueries); }

    // Static, so the counts outlive the stacks they describe; a test that relies on a count resets
    // it first.
    static inline int Constructed = 0;
    static inline int HostNameQueries = 0;
};

class FailingStack : public TSystemStack {
public:
    FailingStack() { throw EKoStackInitializationFailed("start-up failed"); }
};

TEST(StackLifetimeTest, TheLastReleaseDestroysTheStackAndTheNextAcquireMakesANewOne) {
    ConfiguredStackScope scope(TKoStackClass::Of<CountingStack>());
    CountingStack::Constructed = 0;
    CountingStack::HostNameQueries = 0;
    // A stack still held from elsewhere would be shared by the acquires below, and CountingStack
    // would not be constructed at all.
    ASSERT_EQ(nullptr, ActiveStack());

    AcquireStack();
    AcquireStack();
    EXPECT_EQ(1, CountingStack::Constructed);
    ASSERT_NE(nullptr, ActiveStack());
    EXPECT_EQ("host-1", ActiveStack()->HostNameText());

    // Two acquires are outstanding, so this release must leave the stack alive and the second one
    // destroys it.
    ReleaseStack();
    ASSERT_NE(nullptr, ActiveStack());
    ReleaseStack();
    EXPECT_EQ(nullptr, ActiveStack());

    AcquireStack();
    EXPECT_EQ(2, CountingStack::Constructed);
    // The query count stood at 1 with the first stack, so "host-2" means one further query: the
    // new stack asked for the name itself instead of inheriting the old text.
    EXPECT_EQ("host-2", ActiveStack()->HostNameText());
    ReleaseStack();
    EXPECT_EQ(nullptr, ActiveStack());
}

TEST(StackLifetimeTest, TheConfiguredClassIsTheSystemsStack) {
    EXPECT_EQ(test::SystemStackClassName, ConfiguredStackClass().ClassName());
    AcquireStack();
    EXPECT_NE(nullptr, dynamic_cast<TSystemStack*>(ActiveStack()));
    EXPECT_FALSE(ActiveStack()->HostNameText().empty());
    ReleaseStack();
}

TEST(StackLifetimeTest, AFailedCreationLeavesNoStackAndTheNextAcquireTriesAgain) {
    {
        // A default-made TKoStackClass names no class, so the acquire has nothing to construct and
        // must raise.
        ConfiguredStackScope scope(TKoStackClass{});
        try {
            AcquireStack();
            ADD_FAILURE() << "no exception";
        } catch (const EKoException& e) {
            EXPECT_EQ("Stack Class is undefined.", e.Message());
        }
        EXPECT_EQ(nullptr, ActiveStack());
        // Releases with no stack alive. If this upset the count, the later acquires would show it
        // by failing to create a stack.
        ReleaseStack();
    }
    {
        ConfiguredStackScope scope(TKoStackClass::Of<FailingStack>());
        EXPECT_THROW(AcquireStack(), EKoStackInitializationFailed);
        EXPECT_EQ(nullptr, ActiveStack());
        ReleaseStack();
    }
    // Both scopes have ended, so the original class is configured again and creation can succeed.
    AcquireStack();
    EXPECT_NE(nullptr, ActiveStack());
    ReleaseStack();
}

TEST(StackLifetimeTest, ConcurrentUsersShareOneStack) {
    ConfiguredStackScope scope(TKoStackClass::Of<CountingStack>());
    CountingStack::Constructed = 0;
    AcquireStack();  // keeps the stack alive, so every thread must see the same one
    std::vector<std::thread> threads;
    // Eight threads may count at once, hence the atomic; the total is checked after they have been
    // joined.
    std::atomic<int> mismatches{0};
    TKoStack* const expected = ActiveStack();
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                AcquireStack();
                if (ActiveStack() != expected) ++mismatches;
                ReleaseStack();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(0, mismatches.load());
    // The 8 * 200 = 1600 acquire and release pairs never brought the count to zero, or a second
    // stack would have been constructed.
    EXPECT_EQ(1, CountingStack::Constructed);
    ReleaseStack();
    // The outer hold was the last one. A lost update in the threads' counting could leave the
    // stack alive here.
    EXPECT_EQ(nullptr, ActiveStack());
}

// A stack whose lookups are recorded instead of made, to show which hosts need none.
class RecordingStack : public TSystemStack {
public:
    std::string LookupHostAddress(const std::string& AHostName, TKoIPVersion AIPVersion) override {
        // The version is recorded with the name, so a test can tell "::1" asked for as IPv4
        // ("::1/4") from the same text asked for as IPv6.
        Lookups.push_back(AHostName + (AIPVersion == Ko_IPv6 ? "/6" : "/4"));
        return "looked-up";
    }
    static inline std::vector<std::string> Lookups;
};

class ResolveToAddressTest : public ::testing::Test {
protected:
    void SetUp() override {
        RecordingStack::Lookups.clear();
        AcquireStack();
    }
    void TearDown() override { ReleaseStack(); }

    // As a member it is built before SetUp and destroyed after TearDown, so the class is in place
    // before the acquire and is put back after the release.
    ConfiguredStackScope scope_{TKoStackClass::Of<RecordingStack>()};
};

TEST_F(ResolveToAddressTest, AnswersLocalhostAndLiteralsWithoutALookup) {
    struct Case {
        const char* Host;
        TKoIPVersion Version;
        const char* Expected;
    };
    // Localhost matches in any letter case. IPv6 literals come back in full upper-case form:
    // fe80::0202:b3ff:fe1e:abcd has five groups, so "::" becomes three zeros and 0202 loses its
    // leading zero.
    const Case cases[] = {
        {"localhost", Ko_IPv4, "127.0.0.1"},
        {"LocalHost", Ko_IPv4, "127.0.0.1"},
        {"LOCALHOST", Ko_IPv4, "127.0.0.1"},
        {"10.0.0.1", Ko_IPv4, "10.0.0.1"},
        {"::1", Ko_IPv6, "0:0:0:0:0:0:0:1"},
        {"fe80::0202:b3ff:fe1e:abcd", Ko_IPv6, "FE80:0:0:0:202:B3FF:FE1E:ABCD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Host);
        EXPECT_EQ(c.Expected, ActiveStack()->ResolveToAddress(c.Host, c.Version));
    }
    EXPECT_TRUE(RecordingStack::Lookups.empty());
}

TEST_F(ResolveToAddressTest, LooksUpEveryOtherHostForItsVersion) {
    TKoStack& stack = *ActiveStack();
    EXPECT_EQ("looked-up", stack.ResolveToAddress("example.test", Ko_IPv4));
    EXPECT_EQ("looked-up", stack.ResolveToAddress("1.2.3", Ko_IPv4));
    EXPECT_EQ("looked-up", stack.ResolveToAddress("::1", Ko_IPv4));
    EXPECT_EQ("looked-up", stack.ResolveToAddress("localhost", Ko_IPv6));
    EXPECT_EQ("looked-up", stack.ResolveToAddress("10.0.0.1", Ko_IPv6));
    const std::vector<std::string> expected = {"example.test/4", "1.2.3/4", "::1/4", "localhost/6",
                                               "10.0.0.1/6"};
    EXPECT_EQ(expected, RecordingStack::Lookups);
}

TEST(StackTextTest, IsIPv4TextAcceptsOnlyAStrictDottedQuad) {
    // Covers a wrong number of parts, an empty part, a value above 255 and a sign. A part may be
    // written in hexadecimal after "$", so $FF passes as 255.
    const std::pair<const char*, bool> cases[] = {
        {"1.2.3.4", true},
        {"0.0.0.0", true},
        {"255.255.255.255", true},
        {"1.2.3", false},
        {"1.2.3.4.5", false},
        {"1.2.3.256", false},
        {"1..2.3", false},
        {"", false},
        {"a.b.c.d", false},
        {"1.2.3.-1", false},
        {"$FF.0.0.1", true},
        // A dot after the fourth part is taken with it, so nothing is left over.
        {"1.2.3.4.", true},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(expected, TKoStack::IsIPv4Text(text));
    }
}

TEST(StackTextTest, RecognisesMulticastGroupsOfBothVersions) {
    // The first part must lie in 224 to 239, and the text must be a complete address: 224.1.1
    // starts correctly but lacks a part.
    const std::pair<const char*, bool> ipv4[] = {
        {"239.255.255.250", true}, {"224.0.0.0", true}, {"240.0.0.1", false},
        {"223.1.1.1", false},      {"224.1.1", false},  {"ff02::1", false},
    };
    for (const auto& [text, expected] : ipv4) {
        SCOPED_TRACE(text);
        EXPECT_EQ(expected, TKoStack::IsIPv4MulticastGroup(text));
    }
    // The leading byte must be FF. An ff in the last group does not count, and "ff02" alone is not
    // an address.
    const std::pair<const char*, bool> ipv6[] = {
        {"ff02::1", true}, {"FF05::2", true},  {"fe80::1", false},
        {"ff02", false},   {"1.2.3.4", false}, {"0:0:0:0:0:0:0:ff", false},
    };
    for (const auto& [text, expected] : ipv6) {
        SCOPED_TRACE(text);
        EXPECT_EQ(expected, TKoStack::IsIPv6MulticastGroup(text));
    }
    EXPECT_EQ("FF02:0:0:0:0:0:0:1", TKoStack::CanonicalIPv6("ff02::1"));
    EXPECT_EQ("", TKoStack::CanonicalIPv6("1.2.3.4"));
}

TEST(StackTextTest, RejectIPVersionRaisesTheVersionError) {
    try {
        TKoStack::RejectIPVersion();
        // Without this line a call that returned normally would let the test pass.
        ADD_FAILURE() << "no exception";
    } catch (const EKoIPVersionUnsupported& e) {
        EXPECT_EQ("The requested IPVersion / Address family is not supported.", e.Message());
    }
}

class StackByteOrderTest : public test::StackTest {};

TEST_F(StackByteOrderTest, ConvertsIPv6WordsOneByOne) {
    const TKoIPv6Address host = {0x2001, 0x0DB8, 0, 0, 0, 0, 0x00FF, 0x0001};
    const TKoIPv6Address network = Stack().HostToNetIPv6(host);
    for (std::size_t i = 0; i < host.size(); ++i) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&network[i]);
        // Looks at the bytes in memory, so the check holds on hosts of either order: 0x2001 must
        // lie as 0x20, 0x01.
        EXPECT_EQ(host[i] >> 8, bytes[0]);
        EXPECT_EQ(host[i] & 0xFF, bytes[1]);
    }
    EXPECT_EQ(host, Stack().NetToHostIPv6(network));
}

TEST_F(StackByteOrderTest, SixtyFourBitValuesBecomeBigEndian) {
    const std::uint64_t network = Stack().HostToNet64(0x0102030405060708ULL);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&network);
    // The value's bytes are numbered 1 to 8 from the most significant, so the byte at index i must
    // hold i + 1.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(i + 1, bytes[i]);
    EXPECT_EQ(0x0102030405060708ULL, Stack().NetToHost64(network));
}

class ChecksumTest : public test::StackTest {
protected:
    // The checksum as it lies in a packet: written back in host memory order.
    TBytes StoredChecksum(const TBytes& ABytes) {
        TBytes stored(2);
        // Comparing bytes avoids depending on the host: a little-endian one computes 0x0D22 for
        // the example below, which lies in memory as 22 0D.
        CopyWordBytes(Stack().OnesComplementChecksum(ABytes), stored, 0);
        return stored;
    }
};

// A sum of zero complements to 0xFFFF, whether there are no bytes, a lone odd byte or a word plus
// an odd byte.
TEST_F(ChecksumTest, EmptyAndZeroInputsGiveAllOnes) {
    EXPECT_EQ(0xFFFF, Stack().OnesComplementChecksum({}));
    EXPECT_EQ(0xFFFF, Stack().OnesComplementChecksum({0x00}));
    EXPECT_EQ(0xFFFF, Stack().OnesComplementChecksum({0x00, 0x00, 0x00}));
}

TEST_F(ChecksumTest, MatchesTheWorkedExampleInNetworkOrder) {
    // The example of RFC 1071: the sum 0xDDF2 complemented is 0x220D.
    EXPECT_EQ((TBytes{0x22, 0x0D}),
              StoredChecksum({0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7}));
}

TEST_F(ChecksumTest, FoldsCarriesBackIntoTheSum) {
    // 0xFFFF + 0xFFFF carries out of 16 bits twice over; the folded sum is 0xFFFF.
    EXPECT_EQ(0x0000, Stack().OnesComplementChecksum({0xFF, 0xFF, 0xFF, 0xFF}));
    // 2000 words of 0xFFFF add up to 0x07CFF830; folding gives 0x07CF + 0xF830 = 0xFFFF, whose
    // complement is 0.
    TBytes many(4000, 0xFF);
    EXPECT_EQ(0x0000, Stack().OnesComplementChecksum(many));
}

TEST_F(ChecksumTest, AddsTheOddLastByteAsAPlainValue) {
    // The expected number assumes that bytes 1, 2 read as 0x0201, which is true on little-endian
    // hosts. The cast below drops the upper bits that ~ sets after promotion to int.
    if constexpr (std::endian::native != std::endian::little) GTEST_SKIP();
    // Word 0x0201 (host order) plus 0x03.
    EXPECT_EQ(static_cast<std::uint16_t>(~0x0204), Stack().OnesComplementChecksum({1, 2, 3}));
}

TEST_F(ChecksumTest, APacketWithItsChecksumStoredSumsToZero) {
    TBytes echo = {0x08, 0x00, 0x00, 0x00, 0x12, 0x34, 0x00, 0x01, 'p', 'i', 'n', 'g', '!'};
    // The zero bytes at offset 2 are the field to be filled. With the checksum in place the folded
    // sum is 0xFFFF, so its complement is 0, even for this odd length of 13 bytes.
    Stack().StoreChecksum(KoInvalidSocket, echo, Ko_IPv4, 0, "127.0.0.1", 2);
    EXPECT_EQ(0, Stack().OnesComplementChecksum(echo));
}

}  // namespace
}  // namespace ko
