// Every failure path of a request cycle: the transport fails on its n-th operation (a fill of
// the input or a send), n counting up from 1 until a run gets through. At every n the cycle
// raises an EKoException or succeeds, and the client then fetches over a fresh transport.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ko/core/KoException.h"
#include "ko/http/KoHTTP.h"
#include "ko/platform/Streams.h"
#include "support/MemoryTransport.h"

namespace ko {
namespace {

using test::TKoFailingTransport;
using test::TKoMemoryTransport;

constexpr char kUrl[] = "http://127.0.0.1:8080/a";
// Small pieces make many fills, so a failure can fall inside every line and every body.
constexpr std::size_t kPieceSize = 7;
// Far more operations than any case needs: reaching it means the walk never got through.
constexpr int kOperationBound = 400;

struct TFailureCase {
    const char* Name;
    const char* Method;
    std::string RequestBody;
    std::function<void(TKoHTTP&)> Setup;
    std::string Answers;
    std::string Body;
    // A text the run that got through must have sent.
    std::string Sent;
};

std::string Ok(const std::string& ABody) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(ABody.size()) + "\r\n\r\n" +
           ABody;
}

/// Runs one request of AC over ATransport; answers the body it delivered.
std::string Fetch(TKoHTTP& AHttp, TKoMemoryTransport& ATransport, const TFailureCase& AC) {
    AHttp.SetIOHandler(&ATransport);
    TStringStream source(AC.RequestBody);
    TStringStream sink;
    AHttp.PerformRequest(AC.Method, kUrl, AC.RequestBody.empty() ? nullptr : &source, &sink, {});
    return sink.DataString();
}

/// The client still works: a GET over a fresh transport gets its answer.
void ExpectUsable(TKoHTTP& AHttp) {
    TKoMemoryTransport fresh;
    fresh.Serve(Ok("fresh"));
    fresh.SetCloseAtEnd(true);
    AHttp.SetIOHandler(&fresh);
    EXPECT_EQ(AHttp.GetText("http://127.0.0.1:8080/fresh"), "fresh");
}

TEST(RequestCycleFailurePaths, EveryFailingOperationRaisesAndLeavesTheClientUsable) {
    const TFailureCase cases[] = {
        {"GET", "GET", "", [](TKoHTTP&) {}, Ok("hello"), "hello", "GET /a HTTP/1.1\r\n"},
        {"HEAD", "HEAD", "", [](TKoHTTP&) {}, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", "",
         "HEAD /a HTTP/1.1\r\n"},
        {"POST with body", "POST", "name=value", [](TKoHTTP&) {}, Ok("done"), "done",
         "Content-Length: 10\r\n"},
        {"chunked answer", "GET", "", [](TKoHTTP&) {},
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
         "3\r\nabc\r\n4;x=1\r\ndefg\r\n0\r\nX-Trailer: 1\r\n\r\n",
         "abcdefg", "GET /a HTTP/1.1\r\n"},
        {"redirect", "GET", "", [](TKoHTTP& h) { h.SetHandleRedirects(true); },
         "HTTP/1.1 302 Found\r\nLocation: /b\r\nContent-Length: 5\r\n\r\nmoved" + Ok("there"),
         "there", "GET /b HTTP/1.1\r\n"},
        {"401 answered with Basic credentials", "GET", "",
         [](TKoHTTP& h) {
             h.Request()->SetUsername("Aladdin");
             h.Request()->SetPassword("open sesame");
             h.SetHTTPOptions(TKoHTTPOptions{hoInProcessAuth});
         },
         "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\n"
         "Content-Length: 6\r\n\r\ndenied" +
             Ok("secret"),
         "secret", "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"},
    };
    for (const TFailureCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TKoHTTP http(nullptr);
        c.Setup(http);
        bool gotThrough = false;
        for (int failAt = 1; failAt <= kOperationBound && !gotThrough; ++failAt) {
            SCOPED_TRACE(testing::Message() << "failing operation " << failAt);
            TKoFailingTransport transport(failAt);
            transport.Serve(c.Answers, kPieceSize);
            transport.SetCloseAtEnd(true);
            try {
                const std::string body = Fetch(http, transport, c);
                gotThrough = !transport.Failed();
                // Past the failing operation the run may still succeed (a close the client
                // takes as the end); a run that never reached it must be the whole answer.
                if (gotThrough) {
                    EXPECT_EQ(body, c.Body);
                    EXPECT_NE(transport.AllSent().find(c.Sent), std::string::npos);
                }
            } catch (const EKoException& e) {
                EXPECT_TRUE(transport.Failed()) << e.Message();
                EXPECT_FALSE(e.Message().empty());
            }
            // Every unit of work was closed, on the failure paths too.
            EXPECT_EQ(http.WorkLevel(wmRead), 0);
            EXPECT_EQ(http.WorkLevel(wmWrite), 0);
            ExpectUsable(http);
        }
        EXPECT_TRUE(gotThrough);
    }
}

}  // namespace
}  // namespace ko
