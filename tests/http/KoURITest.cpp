#include "ko/http/KoURI.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ko/core/KoException.h"
#include "ko/core/KoResourceStrings.h"
#include "ko/core/KoSys.h"

namespace ko {
namespace {

struct UriParts {
    std::string protocol, username, password, host, port, path, documentName, query, fragment;
    TKoIPVersion ipVersion = Ko_IPv4;
};

UriParts PartsOf(const TKoURI& Uri) {
    return {Uri.Protocol(), Uri.Username(),     Uri.Password(), Uri.Host(),     Uri.Port(),
            Uri.Path(),     Uri.DocumentName(), Uri.Query(),    Uri.Fragment(), Uri.IPVersion()};
}

void ExpectParts(const UriParts& Actual, const UriParts& Expected) {
    EXPECT_EQ(Actual.protocol, Expected.protocol);
    EXPECT_EQ(Actual.username, Expected.username);
    EXPECT_EQ(Actual.password, Expected.password);
    EXPECT_EQ(Actual.host, Expected.host);
    EXPECT_EQ(Actual.port, Expected.port);
    EXPECT_EQ(Actual.path, Expected.path);
    EXPECT_EQ(Actual.documentName, Expected.documentName);
    EXPECT_EQ(Actual.query, Expected.query);
    EXPECT_EQ(Actual.fragment, Expected.fragment);
    EXPECT_EQ(Actual.ipVersion, Expected.ipVersion);
}

struct SplitCase {
    const char* text;
    UriParts parts;
};

// protocol, username, password, host, port, path, document, query, fragment, IP version
const std::vector<SplitCase> kSplits = {
    {"http://user:pass@host.example:8080/dir/sub/doc.html?a=1&b=2#frag",
     {"http", "user", "pass", "host.example", "8080", "/dir/sub/", "doc.html", "?a=1&b=2", "frag"}},
    {"http://host", {"http", "", "", "host", "", "/", "", "", ""}},
    {"http://host/", {"http", "", "", "host", "", "/", "", "", ""}},
    {"HTTP://Host.Example:80/Doc", {"HTTP", "", "", "Host.Example", "80", "/", "Doc", "", ""}},
    {"ftp://host:21", {"ftp", "", "", "host", "21", "/", "", "", ""}},
    {"https://[::1]:8443/x/y?q", {"https", "", "", "::1", "8443", "/x/", "y", "?q", "", Ko_IPv6}},
    {"http://[fe80::1%25eth0]/", {"http", "", "", "fe80::1%25eth0", "", "/", "", "", "", Ko_IPv6}},
    {"http://u:p@[2001:db8::7]", {"http", "u", "p", "2001:db8::7", "", "/", "", "", "", Ko_IPv6}},
    {"http://[::1]junk:81/", {"http", "", "", "::1", "81", "/", "", "", "", Ko_IPv6}},
    {"http://:secret@host/", {"http", "", "", "host", "", "/", "", "", ""}},
    {"http://user@host/a", {"http", "user", "", "host", "", "/", "a", "", ""}},
    {"http://u:p:q@host/", {"http", "u", "p:q", "host", "", "/", "", "", ""}},
    {"http://host:port:x/", {"http", "", "", "host", "port:x", "/", "", "", ""}},
    {"http://host/a/b=c/d", {"http", "", "", "host", "", "/a/", "b", "=c/d", ""}},
    {"http://host/a/b?x=/y#f", {"http", "", "", "host", "", "/a/", "b", "?x=/y", "f"}},
    {"http://host/doc#top", {"http", "", "", "host", "", "/", "doc", "", "top"}},
    {"http://host/doc#frag?q", {"http", "", "", "host", "", "/", "doc", "?q", "frag"}},
    {"http://host/d#f?x#y", {"http", "", "", "host", "", "/", "d", "?x#y", "f"}},
    {"http://host/a%20b?x=%41", {"http", "", "", "host", "", "/", "a%20b", "?x=%41", ""}},
    {"http://host?x=1", {"http", "", "", "host?x=1", "", "/", "", "", ""}},
    {"http:\\\\host\\dir\\file.txt", {"http", "", "", "host", "", "/dir/", "file.txt", "", ""}},
    {"dir/sub/page.html#top", {"", "", "", "", "", "dir/sub/", "page.html#top", "", ""}},
    {"/abs/path?x=1#f", {"", "", "", "", "", "/abs/", "path", "?x=1", "f"}},
    {"page", {"", "", "", "", "", "", "page", "", ""}},
    {"mailto:x@y", {"", "", "", "", "", "", "mailto:x@y", "", ""}},
    {"", {}},
};

TEST(TKoURIParse, SplitsIntoAllParts) {
    for (const SplitCase& c : kSplits) {
        SCOPED_TRACE(c.text);
        ExpectParts(PartsOf(TKoURI(c.text)), c.parts);
    }
}

// One object parses a whole table: nothing of an earlier text may survive into a later split.
TEST(TKoURIParse, ReusedObjectForgetsEveryEarlierParse) {
    TKoURI uri;
    for (const SplitCase& earlier : kSplits) {
        for (const SplitCase& later : kSplits) {
            SCOPED_TRACE(std::string(earlier.text) + " then " + later.text);
            uri.Parse(earlier.text);
            uri.Parse(later.text);
            ExpectParts(PartsOf(uri), later.parts);
        }
    }
}

TEST(TKoURIParse, KeepsTheTextWithBackslashesAsSlashes) {
    TKoURI uri("http:\\\\host\\a\\b?c\\d");
    EXPECT_EQ(uri.UriText(), "http://host/a/b?c/d");
    EXPECT_EQ(uri.Query(), "?c/d");
    uri.Parse(uri.UriText());
    EXPECT_EQ(uri.UriText(), "http://host/a/b?c/d");
    EXPECT_EQ(uri.Path(), "/a/");
}

TEST(TKoURIParse, NewEmptyObjectHasNoParts) {
    TKoURI uri;
    ExpectParts(PartsOf(uri), {});
    EXPECT_EQ(uri.UriText(), "");
}

TEST(TKoURICompose, GivesAnAbsoluteUrlBack) {
    const char* texts[] = {
        "http://user:pass@host.example:8080/dir/sub/doc.html?a=1&b=2#frag",
        "https://host:443/a/b=c/d",
        "http://host/",
        "http://user@host/a",
        "http://u:p:q@host/x?y#z",
        "https://[::1]:8443/x/y?q",
        "http://[2001:db8::7]/",
        "http://host/a%20b?x=%41",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        TKoURI uri(text);
        EXPECT_EQ(uri.Compose(true, true), text);
        TKoURI again(uri.Compose(true, true));
        ExpectParts(PartsOf(again), PartsOf(uri));
    }
}

TEST(TKoURICompose, OptionsLeaveOutUserInformationAndFragment) {
    TKoURI uri("http://user:pass@host:8080/dir/doc?q=1#frag");
    EXPECT_EQ(uri.Compose(true, true), "http://user:pass@host:8080/dir/doc?q=1#frag");
    EXPECT_EQ(uri.Compose(true, false), "http://user:pass@host:8080/dir/doc?q=1");
    EXPECT_EQ(uri.Compose(false, true), "http://host:8080/dir/doc?q=1#frag");
    EXPECT_EQ(uri.Compose(false, false), "http://host:8080/dir/doc?q=1");
}

TEST(TKoURICompose, LeavesOutOnlyPort80) {
    EXPECT_EQ(TKoURI("http://host:80/x").Compose(false, false), "http://host/x");
    EXPECT_EQ(TKoURI("https://host:80/x").Compose(false, false), "https://host/x");
    EXPECT_EQ(TKoURI("https://host:443/x").Compose(false, false), "https://host:443/x");
    EXPECT_EQ(TKoURI("http://[::1]:80/x").Compose(false, false), "http://[::1]/x");
}

TEST(TKoURICompose, WritesAPasswordOnlyWithAUserName) {
    TKoURI uri("http://host/");
    uri.SetPassword("secret");
    EXPECT_EQ(uri.Compose(true, true), "http://host/");
    uri.SetUsername("user");
    EXPECT_EQ(uri.Compose(true, true), "http://user:secret@host/");
}

// The brackets keep an IPv6 literal apart from its port, so the text reads back the same.
TEST(TKoURICompose, BracketsAnIPv6Host) {
    TKoURI uri("http://[::1]:8080/x");
    EXPECT_EQ(uri.Compose(false, false), "http://[::1]:8080/x");
    TKoURI again(uri.Compose(false, false));
    EXPECT_EQ(again.Host(), "::1");
    EXPECT_EQ(again.Port(), "8080");
    EXPECT_EQ(again.IPVersion(), Ko_IPv6);

    TKoURI set;
    set.SetProtocol("http");
    set.SetHost("fe80::2");
    set.SetPath("/");
    EXPECT_EQ(set.Compose(false, false), "http://[fe80::2]/");
    set.SetHost("ip6name");
    set.SetIPVersion(Ko_IPv6);
    EXPECT_EQ(set.Compose(false, false), "http://[ip6name]/");
}

TEST(TKoURICompose, RefusesAMissingProtocolOrHost) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"", "Protocol field is empty"},
        {"/relative/path", "Protocol field is empty"},
        {"http:///path", "Host field is empty"},
        {"http://[]/", "Host field is empty"},
        {"http://user@:81/", "Host field is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TKoURI uri(c.text);
        try {
            uri.Compose(true, true);
            ADD_FAILURE() << "composed without raising";
        } catch (const EKoURIException& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
        EXPECT_THROW(uri.PlainText(), EKoURIException);
        EXPECT_EQ(uri.UriText(), TKoURI(c.text).UriText()) << "a failed PlainText keeps UriText";
    }
}

TEST(TKoURIPlainText, StoresTheFullFormAndAnswersThePlainOne) {
    TKoURI uri("http://user:pass@host:80/dir/doc?q#frag");
    uri.SetHost("other");
    EXPECT_EQ(uri.PlainText(), "http://other/dir/doc?q");
    EXPECT_EQ(uri.UriText(), "http://user:pass@other/dir/doc?q#frag");
}

// What reaches the resolver, the Host line and the TLS server name comes from here: a host and
// port that can be nothing but a place to connect to, or a failure that says what is wrong with
// them, escaped so that the message stays on one line.
TEST(CheckUrlAuthority, LetsThroughEveryHostAndPortThatNamesAServer) {
    for (const char* text : {
             "http://localhost/",
             "http://LocalHost:8080/x",
             "https://[::1]:8443/",
             "http://[::ffff:127.0.0.1]/",
             "http://[2001:DB8::7]:1/",
             "http://user:p%40ss@example.com:65535/",
             "http://my_host.example-1.org.:1/",
             "http://127.0.0.1:080/",
             "http://host:/",
             "http:\\\\host\\x",
             "/relative/path",
             "?q=1",
             "",
         }) {
        SCOPED_TRACE(text);
        EXPECT_NO_THROW(CheckUrlAuthority(TKoURI(text)));
    }
}

TEST(CheckUrlAuthority, RefusesAHostOrPortThatIsNone) {
    struct Case {
        std::string Text;
        std::string Message;
    } cases[] = {
        {"http://localhost:99999/", FormatText(RSURIInvalidPort, "99999")},
        {"http://localhost:65536/", FormatText(RSURIInvalidPort, "65536")},
        {"http://localhost:0/", FormatText(RSURIInvalidPort, "0")},
        {"http://localhost:18446744073709551696/",
         FormatText(RSURIInvalidPort, "18446744073709551696")},
        {"http://localhost:8a/", FormatText(RSURIInvalidPort, "8a")},
        {"http://localhost:+80/", FormatText(RSURIInvalidPort, "+80")},
        {"http://localhost:-1/", FormatText(RSURIInvalidPort, "-1")},
        {"http://localhost: 80/", FormatText(RSURIInvalidPort, " 80")},
        {"http://localhost:80:81/", FormatText(RSURIInvalidPort, "80:81")},
        {"https://[::1]:8443x/", FormatText(RSURIInvalidPort, "8443x")},
        {"http://localhost:80\r\n/", FormatText(RSURIInvalidPort, "80\\r\\n")},
        {"http://localhost%0d%0aX-Injected:80/",
         FormatText(RSURIInvalidHost, "localhost%0d%0aX-Injected")},
        {"http://localhost\r\nX-Injected: 1\r\n/",
         FormatText(RSURIInvalidHost, "localhost\\r\\nX-Injected")},
        {"http://a b/", FormatText(RSURIInvalidHost, "a b")},
        {"http://a\tb\x01\x7F/", FormatText(RSURIInvalidHost, "a\\tb\\x01\\x7F")},
        {"http://user@evil@host/", FormatText(RSURIInvalidHost, "evil@host")},
        {"http://b\303\274cher.example/", FormatText(RSURIInvalidHost, "b\\xC3\\xBCcher.example")},
        {"http://a@b:c@host/", FormatText(RSURIInvalidPort, "c@host")},
        {"http://[::1]junk:81/", FormatText(RSURIInvalidHost, "[::1]junk")},
        {"http://x[::1]:81/", FormatText(RSURIInvalidHost, "x[::1]")},
        {"http://[::1/", FormatText(RSURIInvalidHost, "[")},
        {"http://[ip6name]/", FormatText(RSURIInvalidHost, "[ip6name]")},
        {"http://[fe80::1%25eth0]/", FormatText(RSURIInvalidHost, "[fe80::1%25eth0]")},
        {"http://[::1::2]/", FormatText(RSURIInvalidHost, "[::1::2]")},
        {"http://" + std::string(70, 'x') + "!/",
         FormatText(RSURIInvalidHost, std::string(64, 'x') + "...")},
        {"http:///path", RSURIHostMissing},
        {"http://:80/", RSURIHostMissing},
        {"http://user:pw@:80/", RSURIHostMissing},
        {"https://[]:443/", RSURIHostMissing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        try {
            CheckUrlAuthority(TKoURI(c.Text));
            ADD_FAILURE() << "let through";
        } catch (const EKoInvalidURLAuthority& e) {
            EXPECT_EQ(e.Message(), c.Message);
            EXPECT_EQ(e.Message().find_first_of("\r\n"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace ko
