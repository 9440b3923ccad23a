#include "ko/sockets/KoHostAndPort.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace ko {
namespace {

struct THostAndPortCase {
    std::string Text;
    std::string Host;
    std::string Port;
    bool HasPort;
    bool Bracketed;
    TKoHostAndPortFault Fault = hpWellFormed;
};

const THostAndPortCase HostAndPortCases[] = {
    // Names and IPv4 addresses, with and without a port.
    {"example.org", "example.org", "", false, false},
    {"example.org:8080", "example.org", "8080", true, false},
    {"127.0.0.1:80", "127.0.0.1", "80", true, false},
    {"example.org:", "example.org", "", true, false},
    {":443", "", "443", true, false},
    {"", "", "", false, false},
    // The port is taken as written: checking it is the caller's part.
    {"host:http", "host", "http", true, false},
    {"host: 21 ", "host", " 21 ", true, false},
    // Bracketed IPv6 literals lose their brackets.
    {"[::1]", "::1", "", false, true},
    {"[::1]:8080", "::1", "8080", true, true},
    {"[fe80::1%25eth0]:443", "fe80::1%25eth0", "443", true, true},
    {"[::1]:", "::1", "", true, true},
    {"[::1]:80:81", "::1", "80:81", true, true},
    {"[]", "", "", false, true},
    {"[]:80", "", "80", true, true},
    // Outside brackets the first ":" ends the host: what follows is no number, for the caller
    // to refuse.
    {"a:80:81", "a", "80:81", true, false},
    {"::1", "", ":1", true, false},
    {"fe80::1:8080", "fe80", ":1:8080", true, false},
    // Malformed texts say so, and are split as far as they go.
    {"[::1", "[", ":1", true, false, hpUnclosedBracket},
    {"[host:80", "[host", "80", true, false, hpUnclosedBracket},
    {"x[::1]:81", "::1", "81", true, true, hpTextBeforeBracket},
    {"x[::1]junk:81", "::1", "81", true, true, hpTextBeforeBracket},
    {"[::1]junk", "::1", "", false, true, hpTextAfterBracket},
    {"[::1]junk:81", "::1", "81", true, true, hpTextAfterBracket},
    {"[::1] :81", "::1", "81", true, true, hpTextAfterBracket},
};

TEST(KoSplitHostAndPort, ReadsEachShapeOfHostAndPort) {
    for (const THostAndPortCase& c : HostAndPortCases) {
        SCOPED_TRACE("\"" + c.Text + "\"");
        const TKoHostAndPort parts = SplitHostAndPort(c.Text);
        EXPECT_EQ(parts.Host, c.Host);
        EXPECT_EQ(parts.Port, c.Port);
        EXPECT_EQ(parts.HasPort, c.HasPort);
        EXPECT_EQ(parts.Bracketed, c.Bracketed);
        EXPECT_EQ(parts.Fault, c.Fault);
    }
}

// The text is a view: a splitter that read past its end would find the ":" that follows here.
TEST(KoSplitHostAndPort, ReadsOnlyTheTextItIsGiven) {
    const std::string authority = "[::1]:8080/x:1";
    const TKoHostAndPort parts = SplitHostAndPort(std::string_view(authority).substr(0, 5));
    EXPECT_EQ(parts.Host, "::1");
    EXPECT_FALSE(parts.HasPort);
    EXPECT_EQ(parts.Fault, hpWellFormed);
    const TKoHostAndPort plain = SplitHostAndPort(std::string_view("host:1:2").substr(0, 6));
    EXPECT_EQ(plain.Host, "host");
    EXPECT_EQ(plain.Port, "1");
}

}  // namespace
}  // namespace ko
