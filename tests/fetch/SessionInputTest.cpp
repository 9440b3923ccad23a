// What a session refuses before anything is sent: malformed URLs, unsupported schemes, methods
// and headers that would split the request. The contract's own lines compile as written.
#include "ko/fetch/Session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ko/fetch/TargetUrl.h"

namespace ko {
namespace {

// Nothing listens on port 1: a request that got as far as a connect would fail ConnectFailed.
const std::string Nowhere = "http://127.0.0.1:1/";

struct RefusedCase {
    const char* name;
    Request request;
    FetchFailure failure;
};

TEST(SessionInput, RefusesWhatCannotBeSentBeforeConnecting) {
    const std::vector<RefusedCase> cases = {
        {"an empty URL", {.url = ""}, FetchFailure::InvalidRequest},
        {"no scheme", {.url = "127.0.0.1:1/"}, FetchFailure::InvalidRequest},
        {"no host", {.url = "http:///a"}, FetchFailure::InvalidRequest},
        {"a port that is no number", {.url = "http://127.0.0.1:x/"}, FetchFailure::InvalidRequest},
        {"a port past 65535", {.url = "http://127.0.0.1:65536/"}, FetchFailure::InvalidRequest},
        {"a blank in the URL", {.url = "http://127.0.0.1:1/a b"}, FetchFailure::InvalidRequest},
        {"a line break in the URL",
         {.url = "http://127.0.0.1:1/a\r\nX: y"},
         FetchFailure::InvalidRequest},
        {"an unclosed IPv6 bracket", {.url = "http://[::1/"}, FetchFailure::InvalidRequest},
        {"ftp", {.url = "ftp://127.0.0.1:1/"}, FetchFailure::UnsupportedScheme},
        {"a method with a blank", {.method = "GE T", .url = Nowhere}, FetchFailure::InvalidRequest},
        {"an empty method", {.method = "", .url = Nowhere}, FetchFailure::InvalidRequest},
        {"a header value with CR LF",
         {.url = Nowhere, .headers = {{"X-A", "1\r\nX-Injected: 2"}}},
         FetchFailure::InvalidRequest},
        {"a header value with NUL",
         {.url = Nowhere, .headers = {{"X-A", std::string("1\0", 2)}}},
         FetchFailure::InvalidRequest},
        {"a header name with a colon",
         {.url = Nowhere, .headers = {{"X:A", "1"}}},
         FetchFailure::InvalidRequest},
        {"an empty header name",
         {.url = Nowhere, .headers = {{"", "1"}}},
         FetchFailure::InvalidRequest},
        {"a Host header",
         {.url = Nowhere, .headers = {{"host", "evil"}}},
         FetchFailure::InvalidRequest},
        {"a Content-Length header",
         {.url = Nowhere, .headers = {{"Content-Length", "5"}}},
         FetchFailure::InvalidRequest},
    };
    Session session;
    session.SetProxy("");
    for (const RefusedCase& c : cases) {
        try {
            session.Send(c.request);
            ADD_FAILURE() << c.name << ": sent";
        } catch (const FetchError& e) {
            EXPECT_EQ(FailureName(e.Failure()), std::string(FailureName(c.failure)))
                << c.name << ": " << e.what();
        }
    }
    EXPECT_EQ(session.ConnectionsOpened(), 0u);
    EXPECT_THROW(session.SetHeaders({{"X-A", "a\nb"}}), FetchError);
    EXPECT_THROW(session.SetProxy("ftp://127.0.0.1:1"), FetchError);
}

TEST(SessionInput, ReadsTheUrlsItSends) {
    struct Case {
        const char* url;
        const char* sent;
        const char* origin;
        std::optional<Credentials> credentials;
    };
    for (const Case& c : {
             Case{"HTTPS://Example.ORG/a?b",
                  "https://Example.ORG/a?b",
                  "https://example.org:443",
                  {}},
             Case{"http://h?x=1", "http://h/?x=1", "http://h:80", {}},
             Case{"http://[::1]:8080", "http://[::1]:8080/", "http://[::1]:8080", {}},
             Case{"http://al%40ce:p%3Ass@h:81/p", "http://h:81/p", "http://h:81",
                  Credentials{"al@ce", "p:ss"}},
             Case{"http://u:p@ss@h/", "http://h/", "http://h:80", Credentials{"u", "p@ss"}},
         }) {
        const TargetUrl target = ReadTargetUrl(c.url);
        EXPECT_EQ(target.url, c.sent) << c.url;
        EXPECT_EQ(target.Origin(), c.origin) << c.url;
        EXPECT_EQ(target.credentials, c.credentials) << c.url;
    }
}

// The lines users copy, as the contract names them; built without a warning is the test, and
// each failing send is the FetchError the contract promises.
TEST(SessionInput, TheContractCompilesAsWritten) {
    ko::Session session;
    session.SetProxy("");
    session.SetCaFile("ca.pem");
    session.SetTimeout(std::chrono::seconds(30));
    session.SetConnectTimeout(std::chrono::seconds(5));
    try {
        ko::Response r = session.Get("https://127.0.0.1:1/index.html");
        int status = r.status;
        std::string body = r.body;
        std::optional<std::string> type = r.Header("Content-Type");
        std::string where = r.url;
        int hops = r.redirects;
        ADD_FAILURE() << status << body << type.value_or("") << where << hops;
    } catch (const ko::FetchError& e) {
        EXPECT_EQ(e.Failure(), ko::FetchFailure::ConnectFailed) << e.what();
    }
    try {
        ko::Response created = session.Send(
            ko::Request{.method = "POST",
                        .url = "https://127.0.0.1:1/api",
                        .headers = {{"Content-Type", "application/json"}, {"X-Api-Key", "k"}},
                        .body = R"({"a":1})"});
        ADD_FAILURE() << created.status;
    } catch (const ko::FetchError& e) {
        EXPECT_EQ(e.Failure(), ko::FetchFailure::ConnectFailed) << e.what();
    }
    try {
        ko::Response saved = session.Download(
            ko::Request{.url = "https://127.0.0.1:1/big.bin"}, "big.bin",
            [](std::uint64_t done, std::uint64_t total) { return done <= total || total == 0; });
        ADD_FAILURE() << saved.status;
    } catch (const ko::FetchError& e) {
        EXPECT_EQ(e.Failure(), ko::FetchFailure::ConnectFailed) << e.what();
    }
    EXPECT_FALSE(std::filesystem::exists("big.bin")) << "a failed download made its file";
}

}  // namespace
}  // namespace ko
