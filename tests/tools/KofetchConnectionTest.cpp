// kofetch's connection options: the entries of --resolve, --connect-to and --local-port as read
// from their text (and the message for each text refused), where the handler is steered for
// each kind of target, and the local end a socket is bound to.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#ifdef KOFETCH_PATH  // the command line is built with the program

#include "KofetchConnection.h"
#include "KofetchOptions.h"
#include "ko/core/KoException.h"
#include "ko/net/KoIOHandlerStack.h"
#include "ko/sockets/KoSocketHandle.h"
#include "ko/sockets/KoStack.h"
#include "support/FailureOf.h"
#include "support/LoopbackServer.h"

namespace ko::kofetch {
namespace {

// The message of the EKofetchUsage ACall raises; "" when it raises none.
template <class TCall>
std::string UsageMessage(TCall ACall) {
    // An exception of another type is left to escape, so the test fails on it and does not mistake
    // it for a refusal.
    try {
        ACall();
    } catch (const EKofetchUsage& failure) {
        return failure.Message();
    }
    // Each message expected from this helper has text, so an input accepted by mistake shows up as
    // a difference.
    return {};
}

TEST(KofetchConnectionEntries, ResolveEntriesAreReadWithTheirAddressesInOrder) {
    struct TCase {
        std::string Text;
        std::string Host;
        int Port;
        std::vector<std::string> Addresses;
    };
    // The host ends at its colon unless it is in brackets, which are then dropped: "[::1]:8080:"
    // gives host ::1 and port 8080. Whatever follows the port is the address list, so an IPv6
    // address there may stand with or without brackets. The list keeps its order and its repeats,
    // which is why ::1 appears twice in the second case. A leading "+" is dropped, and "*" stays
    // as the host.
    const TCase cases[] = {
        {"example.test:443:127.0.0.1", "example.test", 443, {"127.0.0.1"}},
        {"*:80:127.0.0.2,[::1],::1", "*", 80, {"127.0.0.2", "::1", "::1"}},
        {"[::1]:8080:127.0.0.1", "::1", 8080, {"127.0.0.1"}},
        {"+late.test:65535:[::ffff:127.0.0.1]", "late.test", 65535, {"::ffff:127.0.0.1"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        const TResolveEntry entry = ParseResolveEntry("--resolve", c.Text);
        EXPECT_EQ(entry.Host, c.Host);
        EXPECT_EQ(entry.Port, c.Port);
        EXPECT_EQ(entry.Addresses, c.Addresses);
    }
}

TEST(KofetchConnectionEntries, ConnectToEntriesKeepEmptyFieldsAsAny) {
    struct TCase {
        std::string Text;
        TConnectToEntry Entry;
    };
    const TCase cases[] = {
        {"::127.0.0.1:8080", {"", 0, "127.0.0.1", 8080}},
        {"a.test:443:b.test:", {"a.test", 443, "b.test", 0}},
        {"[::1]:80:[::2]:81", {"::1", 80, "::2", 81}},
        {":::", {"", 0, "", 0}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        const TConnectToEntry entry = ParseConnectToEntry("--connect-to", c.Text);
        // Comparing field by field makes a failure tell which of the four parts was misread.
        EXPECT_EQ(entry.FromHost, c.Entry.FromHost);
        EXPECT_EQ(entry.FromPort, c.Entry.FromPort);
        EXPECT_EQ(entry.ToHost, c.Entry.ToHost);
        EXPECT_EQ(entry.ToPort, c.Entry.ToPort);
    }
}

TEST(KofetchConnectionEntries, LocalPortsAreOneOrARange) {
    // A single port becomes a range with equal ends, so code that uses the result needs no
    // separate case. "7-7" is accepted: the upper end may equal the lower one.
    const std::pair<std::string, std::pair<int, int>> cases[] = {
        {"40000", {40000, 40000}},
        {"40000-40100", {40000, 40100}},
        {"1-65535", {1, 65535}},
        {"7-7", {7, 7}},
    };
    for (const auto& [text, range] : cases)
        EXPECT_EQ(ParseLocalPortRange("--local-port", text), range) << text;
}

TEST(KofetchConnectionEntries, MalformedEntriesAreRefusedNamingTheOptionTheTextAndWhy) {
    // The values also serve as indexes into the option names below, so both lists have to keep the
    // same order.
    enum TKind { kResolve, kConnectTo, kLocalPort };
    struct TCase {
        TKind Kind;
        std::string Text;
        std::string Reason;  // what follows <option> "<text>":
    };
    const TCase cases[] = {
        {kResolve, "a.test", "the form is HOST:PORT:ADDR[,ADDR]"},
        {kResolve, "a.test:80", "the form is HOST:PORT:ADDR[,ADDR]"},
        {kResolve, ":80:127.0.0.1", "HOST is empty"},
        {kResolve, "a.test:0:127.0.0.1", "PORT must be a port from 1 to 65535, not \"0\""},
        {kResolve, "a.test:65536:127.0.0.1", "PORT must be a port from 1 to 65535, not \"65536\""},
        {kResolve, "a.test:http:127.0.0.1", "PORT must be a port from 1 to 65535, not \"http\""},
        {kResolve, "a.test:80:", "an address of ADDR[,ADDR] is empty"},
        {kResolve, "a.test:80:127.0.0.1,", "an address of ADDR[,ADDR] is empty"},
        {kResolve, "a.test:80:other.test", "\"other.test\" is no IP address"},
        {kResolve, "a.test:80:[127.0.0.1]", "\"[127.0.0.1]\" is no IP address"},
        {kResolve, "a.test:80:127.0.0.256", "\"127.0.0.256\" is no IP address"},
        {kResolve, "[::1:80:127.0.0.1", "a \"[\" is not closed"},
        {kResolve, "[::1]x:80:127.0.0.1", "\"]\" must end its field"},
        {kResolve, "[a.test]:80:127.0.0.1", "[a.test] is no IPv6 address"},
        {kResolve, "-a.test:80", "removing an entry (-HOST:PORT) is not supported"},
        {kConnectTo, "a.test:80:b.test", "the form is HOST1:PORT1:HOST2:PORT2 (each may be empty)"},
        {kConnectTo, "a:1:b:2:3", "the form is HOST1:PORT1:HOST2:PORT2 (each may be empty)"},
        {kConnectTo, "a.test:x:b.test:1", "PORT1 must be a port from 1 to 65535, not \"x\""},
        {kConnectTo, "a.test:1:b.test:70000",
         "PORT2 must be a port from 1 to 65535, not \"70000\""},
        {kConnectTo, "a.test:[80]:b.test:1", "PORT1 is in brackets"},
        {kLocalPort, "", "N must be a port from 1 to 65535, not \"\""},
        {kLocalPort, "0", "N must be a port from 1 to 65535, not \"0\""},
        {kLocalPort, "65536", "N must be a port from 1 to 65535, not \"65536\""},
        {kLocalPort, "5-3", "M must not be below N"},
        {kLocalPort, "40000-", "M must be a port from 1 to 65535, not \"\""},
        {kLocalPort, "-5", "N must be a port from 1 to 65535, not \"\""},
        {kLocalPort, "1-2-3", "M must be a port from 1 to 65535, not \"2-3\""},
        {kLocalPort, " 80", "N must be a port from 1 to 65535, not \" 80\""},
    };
    const char* const options[] = {"--resolve", "--connect-to", "--local-port"};
    for (const TCase& c : cases) {
        const std::string option = options[c.Kind];
        SCOPED_TRACE(option + " " + c.Text);
        // The kind is one value per case, so exactly one of the three parsers runs and the message
        // can only come from that one.
        const std::string message = UsageMessage([&] {
            if (c.Kind == kResolve) ParseResolveEntry(option, c.Text);
            if (c.Kind == kConnectTo) ParseConnectToEntry(option, c.Text);
            if (c.Kind == kLocalPort) ParseLocalPortRange(option, c.Text);
        });
        EXPECT_EQ(message, option + " \"" + c.Text + "\": " + c.Reason);
        // The command line refuses the same text before anything is sent.
        EXPECT_EQ(UsageMessage([&] {
                      // The text is passed as an argument of its own, so even "-5" or an empty
                      // string must be taken as the option's value and not as another option or a
                      // missing one. The URL completes the command line, leaving the entry as its
                      // only error.
                      ParseArguments({option, c.Text, "http://a.test/"});
                  }),
                  message);
    }
}

TEST(KofetchConnectionEntries, TheCommandLineKeepsEveryEntryAndRefusesAnEmptyInterface) {
    const TKofetchOptions options =
        ParseArguments({"--resolve", "a.test:80:127.0.0.1", "--resolve", "*:80:::1", "--connect-to",
                        "::b.test:", "--interface", "if!lo", "--local-port", "40000-40010", "-6",
                        "http://a.test/"});
    // The options keep the entries as typed and in the order given, although parsing has already
    // checked them. The order matters later, when several entries match one target.
    EXPECT_EQ(options.Resolve, (std::vector<std::string>{"a.test:80:127.0.0.1", "*:80:::1"}));
    EXPECT_EQ(options.ConnectTo, std::vector<std::string>{"::b.test:"});
    EXPECT_EQ(options.Interface, "if!lo");
    EXPECT_EQ(options.LocalPort, "40000-40010");
    EXPECT_EQ(options.IpFamily, ifIPv6Only);
    // A prefix with nothing after it names no interface or host, so it is refused just like an
    // empty value.
    for (const char* empty : {"", "if!", "host!"})
        EXPECT_EQ(UsageMessage([&] {
                      ParseArguments({"--interface", empty, "http://a.test/"});
                  }),
                  "--interface needs an interface name, an address or a host")
            << empty;
}

// --- Where the handler is steered ---

// What the handler would connect to, as the client sets it: a name's IPv4 with the fallback,
// a proxy's without.
struct TGiven {
    // A plain pointer to a literal lets the values in the tests below be constexpr, which a
    // std::string member would prevent.
    const char* Host;
    int Port;
    // Set for a SOCKS proxy only. An HTTP proxy arrives with this false, as a server does.
    bool IsProxy;
};

struct TSteerCase {
    const char* Name;
    std::vector<std::string> Arguments;  // the options before the URL
    TGiven Given;
    std::string Host;  // where it is sent
    int Port;
    TKoIPVersion Version;
    // Whether the handler may still try IPv6 after the given version.
    bool Fallback;
};

// The target after the options' hook, as the handler would connect to it.
TKoConnectTarget Steered(const std::vector<std::string>& AArguments, const TGiven& AGiven) {
    // The list is copied because the case is const, and the URL goes last to complete the command
    // line. That URL does not choose the target: the host and port come from the given values,
    // which is how a proxy or an address literal can be tested with it.
    std::vector<std::string> arguments = AArguments;
    arguments.push_back("http://origin.test/");
    const TKofetchOptions options = ParseArguments(arguments);
    TKoIOHandlerStack handler(nullptr);
    // This sets the handler's hook from the options. It has to come before the hook is called by
    // hand below; no connection is opened, so the result can be read directly from the target.
    ApplyConnectionOptions(options, handler);
    TKoConnectTarget target;
    target.Host = AGiven.Host;
    target.Port = AGiven.Port;
    target.IPVersion = TKoStack::CanonicalIPv6(target.Host).empty() ? Ko_IPv4 : Ko_IPv6;
    target.FallbackToIPv6 = !AGiven.IsProxy;
    target.IsProxy = AGiven.IsProxy;
    // The hook may be unset, and then the target stays as it was given. Otherwise it changes the
    // target in place, or throws when the options leave no address to use.
    if (handler.OnResolveTarget()) handler.OnResolveTarget()(&handler, target);
    return target;
}

TEST(KofetchConnectionSteering, EachTargetGoesWhereTheEntriesAndTheFamilySay) {
    constexpr TGiven origin{"origin.test", 80, false};
    constexpr TGiven socksProxy{"proxy.test", 1080, true};
    // Only the -x option in the arguments lets the hook recognise this target, since its proxy
    // flag is false. Its fallback flag therefore stays true, unlike that of the SOCKS proxy.
    constexpr TGiven httpProxy{"proxy.test", 3128, false};  // the client tells it from a server
    const TSteerCase cases[] = {
        {"no options", {}, origin, "origin.test", 80, Ko_IPv4, true},
        {"resolve",
         {"--resolve", "origin.test:80:127.0.0.1"},
         origin,
         "127.0.0.1",
         80,
         Ko_IPv4,
         true},
        {"resolve, names compared without case",
         {"--resolve", "ORIGIN.test:80:[::1]"},
         origin,
         "::1",
         80,
         Ko_IPv6,
         true},
        {"resolve of another port",
         {"--resolve", "origin.test:81:127.0.0.1"},
         origin,
         "origin.test",
         80,
         Ko_IPv4,
         true},
        {"the host's own entry wins over *",
         {"--resolve", "origin.test:80:127.0.0.1", "--resolve", "*:80:127.0.0.2"},
         origin,
         "127.0.0.1",
         80,
         Ko_IPv4,
         true},
        {"* for any host", {"--resolve", "*:80:127.0.0.2"}, origin, "127.0.0.2", 80, Ko_IPv4, true},
        {"the later entry for the same host",
         {"--resolve", "origin.test:80:127.0.0.1", "--resolve", "origin.test:80:127.0.0.3"},
         origin,
         "127.0.0.3",
         80,
         Ko_IPv4,
         true},
        {"resolve of an address literal",
         {"--resolve", "127.0.0.9:80:127.0.0.1"},
         {"127.0.0.9", 80, false},
         "127.0.0.1",
         80,
         Ko_IPv4,
         true},
        {"connect-to, the first that matches",
         {"--connect-to", "origin.test:80:127.0.0.1:8080", "--connect-to", "::127.0.0.2:"},
         origin,
         "127.0.0.1",
         8080,
         Ko_IPv4,
         true},
        {"connect-to of any host, its port kept",
         {"--connect-to", "::other.test:"},
         origin,
         "other.test",
         80,
         Ko_IPv4,
         true},
        {"connect-to, then resolve of its host",
         {"--connect-to", "::other.test:", "--resolve", "other.test:80:127.0.0.1", "--resolve",
          "origin.test:80:127.0.0.2"},
         origin,
         "127.0.0.1",
         80,
         Ko_IPv4,
         true},
        {"a SOCKS proxy: resolve, never connect-to",
         {"--connect-to", "::127.0.0.2:", "--resolve", "proxy.test:1080:127.0.0.1"},
         socksProxy,
         "127.0.0.1",
         1080,
         Ko_IPv4,
         false},
        {"the HTTP proxy of -x: resolve, never connect-to",
         {"-x", "proxy.test:3128", "--connect-to", "::127.0.0.2:", "--resolve",
          "proxy.test:3128:127.0.0.1"},
         httpProxy,
         "127.0.0.1",
         3128,
         Ko_IPv4,
         true},
        {"-4 takes the first IPv4 address",
         {"-4", "--resolve", "origin.test:80:[::1],127.0.0.1"},
         origin,
         "127.0.0.1",
         80,
         Ko_IPv4,
         false},
        {"-6 takes the first IPv6 address",
         {"-6", "--resolve", "origin.test:80:127.0.0.1,::1"},
         origin,
         "::1",
         80,
         Ko_IPv6,
         false},
        {"-4, a name", {"-4"}, origin, "origin.test", 80, Ko_IPv4, false},
        {"-6, a name", {"-6"}, origin, "origin.test", 80, Ko_IPv6, false},
        {"-6, the loopback name", {"-6"}, {"LocalHost", 80, false}, "::1", 80, Ko_IPv6, false},
    };
    for (const TSteerCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TKoConnectTarget target = Steered(c.Arguments, c.Given);
        EXPECT_EQ(target.Host, c.Host);
        EXPECT_EQ(target.Port, c.Port);
        // The version must follow the new address: steering origin.test to ::1 while leaving IPv4
        // set would give the handler a host and a version that disagree.
        EXPECT_EQ(target.IPVersion, c.Version);
        EXPECT_EQ(target.FallbackToIPv6, c.Fallback);
    }
}

TEST(KofetchConnectionSteering, AFamilyWithoutAnAddressFailsAsALookupOrAConnect) {
    constexpr TGiven origin{"origin.test", 80, false};
    constexpr TGiven literal{"::1", 80, false};
    struct TCase {
        std::vector<std::string> Arguments;
        TGiven Given;
        std::string Failure;
    };
    const TCase cases[] = {
        {{"-4", "--resolve", "origin.test:80:::1"},
         origin,
         "EKoSocketError: the --resolve entry of origin.test has no IPv4 address"},
        {{"-6", "--resolve", "*:80:127.0.0.1"},
         origin,
         "EKoSocketError: the --resolve entry of origin.test has no IPv6 address"},
        {{"-4"},
         literal,
         "EKoConnectException: Failed to connect to ::1 port 80: -4 allows IPv4 addresses only"},
        {{"-6", "--connect-to", "::127.0.0.1:"},
         origin,
         "EKoConnectException: Failed to connect to 127.0.0.1 port 80: -6 allows IPv6 addresses "
         "only"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Failure);
        // FailureOf reduces the exception to text, so the error number has to be picked up on the
        // way. It is reset for each case, so a number from an earlier one cannot satisfy the
        // check.
        int number = 0;
        const std::string failure = test::FailureOf([&] {
            try {
                Steered(c.Arguments, c.Given);
            } catch (const EKoSocketError& e) {
                number = e.SocketErrorNumber();
                // Throwing again passes the same exception on to FailureOf, which still has to
                // report its type and message.
                throw;
            }
        });
        EXPECT_EQ(failure, c.Failure);
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // the text begins with that type name. The connect failures are left out because the
        // number is a rule for lookups only.
        if (failure.rfind("EKoSocketError", 0) == 0) {
            EXPECT_EQ(number, 11001) << "a lookup failure";
        }
    }
}

// --- The local end ---

TEST(KofetchConnectionLocalEnd, TheSocketIsBoundToTheAddressAndPortRangeGiven) {
    // The script reads exactly two bytes, the length of the "hi" sent below. The two have to
    // change together.
    test::LoopbackServer server({test::step::Accept(), test::step::Receive(2)});
    // The range offers 101 ports, so the test does not depend on one particular port being free.
    // The URL is needed only to complete the command line: the handler is given the server's
    // address directly, so a.test is not looked up.
    const TKofetchOptions options = ParseArguments(
        {"--interface", "host!127.0.0.1", "--local-port", "41000-41100", "http://a.test/"});
    TKoIOHandlerStack handler(nullptr);
    handler.SetHost(server.Host());
    handler.SetPort(server.Port());
    ApplyConnectionOptions(options, handler);
    // This check is fatal because the lines after it write to the connection and read its socket.
    ASSERT_EQ(test::FailureOf([&] { handler.OpenHandler(); }), "");
    handler.WriteText("hi");
    EXPECT_EQ(server.ReceivedText(), "hi");
    // These are the address and port of the handler's own end, not those of the server. The port
    // is checked against both ends of the range, as any port within it is a correct result.
    EXPECT_EQ(handler.SocketHandle()->IP(), "127.0.0.1");
    EXPECT_GE(handler.SocketHandle()->Port(), 41000);
    EXPECT_LE(handler.SocketHandle()->Port(), 41100);
}

// No case here looks a name up: that would ask the machine's name server (the posix tests do it
// against a local one).
TEST(KofetchConnectionLocalEnd, ALocalEndThatCannotBeHadFailsWithTheInterfaceFailure) {
    test::LoopbackServer server({test::step::Accept(), test::step::HoldOpen()});
    // Both values pass the command line and fail only when the connection is opened. The second is
    // a valid address, but of a family that cannot reach the IPv4 loopback server, so it is the
    // pairing that is refused.
    const std::pair<std::string, std::string> cases[] = {
        {"if!nosuchif0", "Couldn't bind to 'if!nosuchif0': no interface of that name"},
        {"::1", "Couldn't bind to '::1': an IPv6 address cannot send to an IPv4 one"},
    };
    for (const auto& [interface, message] : cases) {
        SCOPED_TRACE(interface);
        const TKofetchOptions options = ParseArguments({"--interface", interface, "http://a/"});
        TKoIOHandlerStack handler(nullptr);
        handler.SetHost(server.Host());
        handler.SetPort(server.Port());
        ApplyConnectionOptions(options, handler);
        // Catching the type here proves that it is EKofetchInterface and not a general socket
        // failure; another exception would escape and fail the test. Only the opening is inside,
        // so a failure while the options are applied is not accepted in its place.
        try {
            handler.OpenHandler();
            // Getting here means that the option was ignored or replaced by another local end, and
            // the address shows which one was used.
            ADD_FAILURE() << "connected from " << handler.SocketHandle()->IP();
        } catch (const EKofetchInterface& failure) {
            EXPECT_EQ(failure.Message(), message + " (--interface)");
        }
    }
}

}  // namespace
}  // namespace ko::kofetch

#endif  // KOFETCH_PATH
