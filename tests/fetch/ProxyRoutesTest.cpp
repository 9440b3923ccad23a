#include "ko/fetch/ProxyRoutes.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ko/fetch/FetchError.h"
#include "support/EnvironmentScope.h"

namespace ko {
namespace {

using namespace std::string_literals;

ProxyAddress Address(ProxyKind AKind, std::string AHost, int APort = DefaultProxyPort,
                     std::optional<Credentials> ACredentials = std::nullopt) {
    return {AKind, std::move(AHost), APort, std::move(ACredentials)};
}

// Field by field: Credentials has no operator==, so neither has ProxyAddress in practice.
void ExpectSameProxy(const ProxyAddress& AActual, const ProxyAddress& AExpected) {
    EXPECT_EQ(AActual.kind, AExpected.kind);
    EXPECT_EQ(AActual.host, AExpected.host);
    EXPECT_EQ(AActual.port, AExpected.port);
    ASSERT_EQ(AActual.credentials.has_value(), AExpected.credentials.has_value());
    if (!AExpected.credentials) return;
    EXPECT_EQ(AActual.credentials->user, AExpected.credentials->user);
    EXPECT_EQ(AActual.credentials->password, AExpected.credentials->password);
}

struct ParseCase {
    std::string text;
    std::variant<ProxyAddress, FetchFailure> outcome;
};

const ParseCase ParseCases[] = {
    // Schemes, in any case; http:// when none is named.
    {"proxy.test", Address(ProxyKind::Http, "proxy.test")},
    {"HTTP://proxy.test:3128/", Address(ProxyKind::Http, "proxy.test", 3128)},
    {"socks4://proxy.test:1", Address(ProxyKind::Socks4, "proxy.test", 1)},
    {"SOCKS4A://proxy.test:65535", Address(ProxyKind::Socks4a, "proxy.test", 65535)},
    {"socks5://proxy.test", Address(ProxyKind::Socks5, "proxy.test")},
    {"Socks5h://proxy.test:9050", Address(ProxyKind::Socks5h, "proxy.test", 9050)},
    {"https://proxy.test", FetchFailure::UnsupportedScheme},
    {"ftp://proxy.test", FetchFailure::UnsupportedScheme},
    {"://proxy.test", FetchFailure::InvalidRequest},
    // Hosts and ports.
    {"proxy.test:", Address(ProxyKind::Http, "proxy.test")},
    {"http://[::1]:8080", Address(ProxyKind::Http, "::1", 8080)},
    {"[2001:db8::1]/", Address(ProxyKind::Http, "2001:db8::1")},
    {"[fe80::1%25eth0]:1", Address(ProxyKind::Http, "fe80::1%25eth0", 1)},
    {"", FetchFailure::InvalidRequest},
    {"http://", FetchFailure::InvalidRequest},
    {"http://:8080", FetchFailure::InvalidRequest},
    {"http://user:pw@", FetchFailure::InvalidRequest},
    {"::1", FetchFailure::InvalidRequest},
    {"proxy.test:0", FetchFailure::InvalidRequest},
    {"proxy.test:65536", FetchFailure::InvalidRequest},
    {"proxy.test:-1", FetchFailure::InvalidRequest},
    {"proxy.test:+80", FetchFailure::InvalidRequest},
    {"proxy.test: 80", FetchFailure::InvalidRequest},
    {"proxy.test:80x", FetchFailure::InvalidRequest},
    {"proxy.test:80:81", FetchFailure::InvalidRequest},
    // Brackets.
    {"[::1", FetchFailure::InvalidRequest},
    {"x[::1]:80", FetchFailure::InvalidRequest},
    {"[::1]x", FetchFailure::InvalidRequest},
    {"[proxy.test]:80", FetchFailure::InvalidRequest},
    {"[]:80", FetchFailure::InvalidRequest},
    // Nothing but one "/" after the port.
    {"proxy.test:80/path", FetchFailure::InvalidRequest},
    {"proxy.test//", FetchFailure::InvalidRequest},
    {"proxy.test?query", FetchFailure::InvalidRequest},
    {"proxy.test#fragment", FetchFailure::InvalidRequest},
    // Bytes that would end a header line or a C string.
    {"proxy.test\r\n", FetchFailure::InvalidRequest},
    {"proxy.test:80\n", FetchFailure::InvalidRequest},
    {"proxy\0.test"s, FetchFailure::InvalidRequest},
    // Credentials: percent-decoded, split at the first ":", the host after the last "@".
    {"http://user:pass@proxy.test",
     Address(ProxyKind::Http, "proxy.test", DefaultProxyPort, Credentials{"user", "pass"})},
    {"socks5://user@proxy.test:1",
     Address(ProxyKind::Socks5, "proxy.test", 1, Credentials{"user", ""})},
    {"us%65r:p%40ss%3A@proxy.test",
     Address(ProxyKind::Http, "proxy.test", DefaultProxyPort, Credentials{"user", "p@ss:"})},
    {"http://u:p@ss:w@proxy.test",
     Address(ProxyKind::Http, "proxy.test", DefaultProxyPort, Credentials{"u", "p@ss:w"})},
    {"http://u:100%zz%4@proxy.test",
     Address(ProxyKind::Http, "proxy.test", DefaultProxyPort, Credentials{"u", "100%zz%4"})},
    {"http://u:%00@proxy.test", FetchFailure::InvalidRequest},
};

TEST(ProxyUrl, ReadsEachFormAndRefusesMalformedOnes) {
    for (const ParseCase& c : ParseCases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        if (const auto* expected = std::get_if<ProxyAddress>(&c.outcome)) {
            ExpectSameProxy(ParseProxyUrl(c.text), *expected);
            continue;
        }
        try {
            ParseProxyUrl(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const FetchError& error) {
            EXPECT_EQ(error.Failure(), std::get<FetchFailure>(c.outcome)) << error.what();
        }
    }
}

// The password is "hunter2" in each, also where the text is too broken to say where it ends.
struct MessageCase {
    std::string text;
    std::string shown;  // what the message must name
};

const MessageCase MessageCases[] = {
    {"http://alice:hunter2@proxy.test:0", "\"http://alice:***@proxy.test:0\""},
    {"http://u:hun@ter2@proxy.test:0", "proxy.test"},
    {"http://u:hunter2@proxy.test/path", "proxy.test"},
    {"http://u:hunt%65r2@[proxy.test]", "proxy.test"},
    {"http://u:hunter2@proxy.test\r\n", "proxy.test"},
    {"http://u:hunter2%00@proxy.test", "proxy.test"},
    {"gopher://u:hunter2@proxy.test", "gopher://"},
    {"http://u:hun/ter2@proxy.test", "proxy.test"},
    {"http://u:hun?ter2@proxy.test", "proxy.test"},
    {"http://u:hun#ter2@proxy.test", "proxy.test"},
    {"u:hun://ter2@proxy.test", "proxy.test"},
};

TEST(ProxyUrl, MessagesQuoteTheTextButNeverThePassword) {
    for (const MessageCase& c : MessageCases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        try {
            ParseProxyUrl(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const FetchError& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find(c.shown), std::string::npos) << message;
            EXPECT_EQ(message.find("hun"), std::string::npos) << message;
            EXPECT_EQ(message.find("ter2"), std::string::npos) << message;
        }
    }
}

struct NoProxyCase {
    std::string list;
    std::string host;
    bool matches;
};

const NoProxyCase NoProxyCases[] = {
    // A name covers itself and the names under it, at a dot boundary only.
    {"example.com", "example.com", true},
    {"example.com", "a.b.example.com", true},
    {"example.com", "badexample.com", false},
    {"example.com", "example.com.evil.test", false},
    {"a.example.com", "example.com", false},
    {".example.com", "example.com", true},
    {".example.com", "a.example.com", true},
    {".example.com", "badexample.com", false},
    {"EXAMPLE.com", "Www.Example.COM", true},
    {"example.com", "example.com.", true},
    {"example.com.", "a.example.com", true},
    {"example.com", "", false},
    // "*" stands for every host only when it is the whole list.
    {"*", "anything.test", true},
    {"*", "[::1]", true},
    {"*,other.test", "example.com", false},
    // Blanks and empty entries.
    {" other.test ,\texample.com ", "example.com", true},
    {"other.test,,example.com,", "example.com", true},
    {"other.test example.com", "example.com", true},
    {",", "example.com", false},
    {"", "example.com", false},
    // Addresses compare as addresses: whole, and IPv6 in any of its spellings.
    {"127.0.0.1", "127.0.0.1", true},
    {"127.0.0.1", "127.0.0.2", false},
    {"0.0.1", "127.0.0.1", false},
    {"127.0.0.1", "127.000.000.001", true},
    {"::1", "[::1]", true},
    {"[::1]", "::1", true},
    {"[0:0:0:0:0:0:0:1]", "[::1]", true},
    {"2001:DB8::1", "2001:db8:0::1", true},
    {"::2", "[::1]", false},
    {"other.test, ::1", "[::1]", true},
    {"::1", "localhost", false},
    {"example.com", "[::1]", false},
};

TEST(NoProxy, MatchesHostsAsCurlDoes) {
    for (const NoProxyCase& c : NoProxyCases) {
        SCOPED_TRACE(testing::PrintToString(c.list) + " for " + testing::PrintToString(c.host));
        EXPECT_EQ(NoProxyMatches(c.list, c.host), c.matches);
    }
}

TEST(ProxyRoutes, SetProxyServesEverySchemeUntilCleared) {
    ProxyRoutes routes;
    EXPECT_FALSE(routes.For("http", "example.com"));
    routes.SetNoProxy("example.com");
    routes.SetProxy("socks5h://u:p@proxy.test:9050");
    const ProxyAddress expected =
        Address(ProxyKind::Socks5h, "proxy.test", 9050, Credentials{"u", "p"});
    for (const char* scheme : {"http", "https", "ftp"}) {
        SCOPED_TRACE(scheme);
        const std::optional<ProxyAddress> proxy = routes.For(scheme, "other.test");
        ASSERT_TRUE(proxy);
        ExpectSameProxy(*proxy, expected);
        EXPECT_FALSE(routes.For(scheme, "www.example.com"));
    }
    routes.SetNoProxy("");
    EXPECT_TRUE(routes.For("http", "www.example.com"));
    routes.SetProxy("");
    EXPECT_FALSE(routes.For("http", "other.test"));
    EXPECT_FALSE(routes.For("https", "other.test"));
}

const char* const ProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                      "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

// On Windows "https_proxy" and "HTTPS_PROXY" are one variable.
#ifdef _WIN32
constexpr bool NamesDifferByCase = false;
#else
constexpr bool NamesDifferByCase = true;
#endif

// Every proxy variable unset for the test, and put back after it.
class ProxyEnvironment : public testing::Test {
protected:
    ProxyEnvironment() {
        for (const char* name : ProxyVariables)
            scopes_.emplace(name, std::make_unique<test::TEnvironmentScope>(name));
        UnsetAll();
    }
    void UnsetAll() const {
        for (const auto& [name, scope] : scopes_) scope->SetOrUnset("");
    }
    void Set(const char* AName, const char* AValue) const { scopes_.at(AName)->Set(AValue); }

private:
    std::map<std::string, std::unique_ptr<test::TEnvironmentScope>> scopes_;
};

struct EnvironmentCase {
    std::vector<std::pair<const char*, const char*>> variables;
    const char* scheme;
    const char* host;
    const char* proxyHost;  // "" for none
    bool needsNamesDifferingByCase = false;
};

const EnvironmentCase EnvironmentCases[] = {
    // http: http_proxy only, never HTTP_PROXY.
    {{{"http_proxy", "lower.test"}}, "http", "example.com", "lower.test"},
    {{{"HTTP_PROXY", "upper.test"}}, "http", "example.com", "", true},
    {{{"HTTP_PROXY", "upper.test"}, {"all_proxy", "all.test"}},
     "http",
     "example.com",
     "all.test",
     true},
    {{{"http_proxy", ""}, {"all_proxy", "all.test"}}, "http", "example.com", "all.test"},
    {{{"https_proxy", "lower.test"}}, "http", "example.com", ""},
    // https: https_proxy, else HTTPS_PROXY.
    {{{"https_proxy", "lower.test"}, {"HTTPS_PROXY", "upper.test"}},
     "https",
     "example.com",
     "lower.test",
     true},
    {{{"HTTPS_PROXY", "upper.test"}}, "https", "example.com", "upper.test"},
    {{{"https_proxy", ""}, {"HTTPS_PROXY", "upper.test"}},
     "https",
     "example.com",
     "upper.test",
     true},
    {{{"http_proxy", "lower.test"}}, "https", "example.com", ""},
    // all_proxy, else ALL_PROXY, for a scheme without its own.
    {{{"all_proxy", "all.test"}, {"https_proxy", "lower.test"}},
     "https",
     "example.com",
     "lower.test"},
    {{{"all_proxy", "all.test"}, {"ALL_PROXY", "upper.test"}},
     "https",
     "example.com",
     "all.test",
     true},
    {{{"all_proxy", ""}, {"ALL_PROXY", "upper.test"}}, "https", "example.com", "upper.test", true},
    {{{"ALL_PROXY", "upper.test"}, {"http_proxy", "lower.test"}},
     "ftp",
     "example.com",
     "upper.test"},
    // no_proxy, else NO_PROXY.
    {{{"http_proxy", "lower.test"}, {"no_proxy", "example.com"}}, "http", "a.example.com", ""},
    {{{"http_proxy", "lower.test"}, {"NO_PROXY", "example.com"}}, "http", "a.example.com", ""},
    {{{"http_proxy", "lower.test"}, {"no_proxy", "other.test"}, {"NO_PROXY", "example.com"}},
     "http",
     "example.com",
     "lower.test",
     true},
    {{{"http_proxy", "lower.test"}, {"no_proxy", ""}, {"NO_PROXY", "example.com"}},
     "http",
     "example.com",
     "",
     true},
};

TEST_F(ProxyEnvironment, PicksTheVariablesInCurlsOrder) {
    for (const EnvironmentCase& c : EnvironmentCases) {
        if (c.needsNamesDifferingByCase && !NamesDifferByCase) continue;
        std::string trace = std::string(c.scheme) + "://" + c.host + " with";
        for (const auto& [name, value] : c.variables)
            trace.append(" ").append(name).append("=").append(value);
        SCOPED_TRACE(trace);
        UnsetAll();
        for (const auto& [name, value] : c.variables) Set(name, value);
        const std::optional<ProxyAddress> proxy =
            ProxyRoutes::FromEnvironment().For(c.scheme, c.host);
        EXPECT_EQ(proxy ? proxy->host : "", c.proxyHost);
    }
}

TEST_F(ProxyEnvironment, NamesTheVariableOfAMalformedValue) {
    const std::pair<const char*, const char*> cases[] = {
        {"http_proxy", "http://u:hunter2@proxy.test:0"},
        {"https_proxy", "ftp://u:hunter2@proxy.test"},
        {"all_proxy", "http://u:hunter2@proxy.test/path"},
    };
    for (const auto& [name, value] : cases) {
        SCOPED_TRACE(name);
        UnsetAll();
        Set(name, value);
        // Read without a failure: only the requests that would take the way fail.
        const ProxyRoutes routes = ProxyRoutes::FromEnvironment();
        const bool https = std::string_view(name) == "https_proxy";
        if (std::string_view(name) != "all_proxy") {
            EXPECT_EQ(routes.For(https ? "http" : "https", "origin.test"), std::nullopt);
        }
        try {
            routes.For(https ? "https" : "http", "origin.test");
            ADD_FAILURE() << "accepted";
        } catch (const FetchError& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find(name), std::string::npos) << message;
            EXPECT_EQ(message.find("hunter2"), std::string::npos) << message;
        }
    }
}

}  // namespace
}  // namespace ko
