// kofetch's reading of proxy URLs: the scheme, the credentials and the host and port of -x,
// and the usage message for each text it refuses.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#ifdef KOFETCH_PATH  // the command line is built with the program

#include "KofetchUrl.h"

namespace ko::kofetch {
namespace {

// Feeds proxy texts to ParseProxy and compares the parts it returns, or the usage error it throws,
// with expected values. Accepted texts without credentials run through a table of these rows, one
// URL with credentials is taken apart by itself, and refused texts are paired with their full
// messages. The tests share no state, so their order does not matter.
struct TProxyCase {
    std::string Text;
    TProxyKind Kind;
    std::string Host;
    int Port;
};

TEST(KofetchProxyUrl, ReadsSchemeHostAndPort) {
    // Without a scheme the kind is pkHttp; a missing port and an empty one after the colon both
    // give DefaultProxyPort. Brackets are not part of the expected host.
    const TProxyCase cases[] = {
        {"127.0.0.1", pkHttp, "127.0.0.1", DefaultProxyPort},
        {"proxy.test:3128", pkHttp, "proxy.test", 3128},
        {"proxy.test:", pkHttp, "proxy.test", DefaultProxyPort},
        {"http://proxy.test:8080/ignored", pkHttp, "proxy.test", 8080},
        {"SOCKS5H://proxy.test:1", pkSocks5h, "proxy.test", 1},
        {"socks4a://[::1]:9050", pkSocks4a, "::1", 9050},
        {"[::1]", pkHttp, "::1", DefaultProxyPort},
        {"[::1]:", pkHttp, "::1", DefaultProxyPort},
    };
    for (const TProxyCase& c : cases) {
        SCOPED_TRACE(c.Text);
        const std::optional<TProxySetting> proxy = ParseProxy("-x", c.Text);
        // Stops here on an empty optional, since the checks below dereference it.
        ASSERT_TRUE(proxy.has_value());
        EXPECT_EQ(proxy->Kind, c.Kind);
        EXPECT_EQ(proxy->Host, c.Host);
        EXPECT_EQ(proxy->Port, c.Port);
        EXPECT_FALSE(proxy->HasCredentials);
    }
    EXPECT_FALSE(ParseProxy("-x", "").has_value()) << "an empty text is no proxy";
}

TEST(KofetchProxyUrl, TakesPercentDecodedCredentialsUpToTheLastAt) {
    // The last @ stands before [::1], so the credentials are a%40b:p@ss%3A; the colon parts name
    // from password, and decoding gives a@b and p@ss:.
    const std::optional<TProxySetting> proxy = ParseProxy("-x", "socks5://a%40b:p@ss%3A@[::1]:7");
    ASSERT_TRUE(proxy.has_value());
    EXPECT_TRUE(proxy->HasCredentials);
    EXPECT_EQ(proxy->Username, "a@b");
    EXPECT_EQ(proxy->Password, "p@ss:");
    EXPECT_EQ(proxy->Host, "::1");
    EXPECT_EQ(proxy->Port, 7);
}

TEST(KofetchProxyUrl, RefusesWhatNamesNoProxyWithAMessageThatSaysWhy) {
    const std::pair<std::string, std::string> cases[] = {
        {"[::1", "-x: unclosed [ in \"[::1\""},
        {"[::1]x:80", "-x: unexpected text after ] in \"[::1]x:80\""},
        {"x[::1]:80", "-x: unexpected text before [ in \"x[::1]:80\""},
        {"http://:8080", "-x needs a proxy host"},
        // An IPv6 address needs its brackets: outside them the first ":" ends the host.
        {"::1", "-x needs a proxy host"},
        {"socks5://fe80::1:8080", "-x needs a proxy port from 1 to 65535, not \":1:8080\""},
        {"proxy.test:80:81", "-x needs a proxy port from 1 to 65535, not \"80:81\""},
        {"[]:8080", "-x needs a proxy host"},
        {"proxy.test:0", "-x needs a proxy port from 1 to 65535, not \"0\""},
        {"[::1]:65536", "-x needs a proxy port from 1 to 65535, not \"65536\""},
        {"proxy.test:http", "-x needs a proxy port from 1 to 65535, not \"http\""},
        {"socks6://proxy.test",
         "-x: the proxy scheme \"socks6://\" is not supported (http://, socks4://, socks4a://, "
         "socks5://, socks5h://)"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        try {
            ParseProxy("-x", text);
            // Reached only when nothing was thrown; it records the failure and lets the remaining
            // cases run.
            ADD_FAILURE() << "accepted";
        } catch (const EKofetchUsage& failure) {
            EXPECT_EQ(failure.Message(), message);
        }
    }
}

}  // namespace
}  // namespace ko::kofetch

#endif
