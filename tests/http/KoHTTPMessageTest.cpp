// The request and response records on their own, without a client or a connection.
#include "ko/http/KoHTTPMessage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ko/http/KoHTTP.h"

namespace ko {
namespace {

TEST(HttpResponseRecord, StatusCodeIsTheDecimalWordAfterTheVersion) {
    const struct {
        const char* Line;
        std::int32_t Code;
    } cases[] = {
        {"HTTP/1.1 200 OK", 200},
        {"HTTP/1.0 404 Not Found", 404},
        {"HTTP/1.1    302   Found", 302},
        {"HTTP/1.1 301", 301},
        {"HTTP/1.1", -1},
        {"", -1},
        {"garbage", -1},
        {"HTTP/1.1 OK 200", -1},
        {"HTTP/1.1 20x OK", -1},
        {"HTTP/1.1 -200 OK", -1},
        {"HTTP/1.1 99999999999 OK", -1},
    };
    TKoHTTP http(nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Line);
        http.Response()->SetStatusLine(c.Line);
        EXPECT_EQ(http.Response()->StatusCode(), c.Code);
    }
}

TEST(HttpResponseRecord, KeepConnectionRecordsTheVersionAndIsFalseWithoutConnection) {
    TKoHTTP http(nullptr);
    TKoHTTPResponse& response = *http.Response();
    response.SetStatusLine("HTTP/1.0 200 OK");
    EXPECT_FALSE(response.KeepConnection(pv1_1, false));
    EXPECT_EQ(response.StatusVersion(), pv1_0);
    response.SetStatusLine("http/1.1 200 OK");
    response.KeepConnection(pv1_1, false);
    EXPECT_EQ(response.StatusVersion(), pv1_1);
    response.SetStatusLine("HTTP/2 200");  // neither: the version stays
    response.KeepConnection(pv1_1, false);
    EXPECT_EQ(response.StatusVersion(), pv1_1);
}

TEST(HttpResponseRecord, AloneItTellsWhetherTheConnectionIsKept) {
    const struct {
        TKoHTTPProtocolVersion Sent;
        const char* StatusLine;
        std::vector<std::string> Lines;
        bool Open;
        bool Kept;
    } cases[] = {
        {pv1_1, "HTTP/1.1 200 OK", {}, true, true},
        {pv1_1, "HTTP/1.1 200 OK", {}, false, false},
        {pv1_1, "HTTP/1.1 200 OK", {"Connection: close"}, true, false},
        {pv1_0, "HTTP/1.1 200 OK", {"Connection: keep-alive"}, true, true},
        {pv1_1, "HTTP/1.0 200 OK", {}, true, false},
        // Framed two ways: whatever stands between the ends may have read it the other way.
        {pv1_1,
         "HTTP/1.1 200 OK",
         {"Transfer-Encoding: chunked", "Content-Length: 3"},
         true,
         false},
        {pv1_1,
         "HTTP/1.0 200 OK",
         {"Transfer-Encoding: chunked", "Connection: keep-alive"},
         true,
         false},
        {pv1_1, "HTTP/1.1 200 OK", {"Transfer-Encoding: chunked"}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.StatusLine << " open " << c.Open << " "
                                        << (c.Lines.empty() ? "" : c.Lines[0]));
        TKoHTTPResponse response;
        response.SetStatusLine(c.StatusLine);
        for (const std::string& line : c.Lines) response.WireHeaders()->Add(line);
        response.ParseHeaders();
        EXPECT_EQ(response.KeepConnection(c.Sent, c.Open), c.Kept);
        EXPECT_EQ(response.LastKeepConnection(), c.Kept);
    }
}

}  // namespace
}  // namespace ko
