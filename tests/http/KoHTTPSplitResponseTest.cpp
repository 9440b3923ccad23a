// Responses that arrive in two pieces, split at every byte offset, over the in-memory transport:
// the head reader alone and the whole request cycle must parse the same head and body wherever
// the split falls.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "ko/core/KoException.h"
#include "ko/core/KoResourceStrings.h"
#include "ko/http/KoHTTP.h"
#include "ko/http/KoHTTPBody.h"
#include "ko/http/KoHTTPHead.h"
#include "ko/platform/Streams.h"
#include "support/FailureOf.h"
#include "support/MemoryTransport.h"

namespace ko {
namespace {

using test::TKoMemoryTransport;

/// A transport that delivers [0, AOffset) of AWire, then the rest, then closes.
void ServeSplit(TKoMemoryTransport& ATransport, const std::string& AWire, std::size_t AOffset) {
    ATransport.Serve(AWire.substr(0, AOffset));
    ATransport.Serve(AWire.substr(AOffset));
    ATransport.SetCloseAtEnd(true);
}

TEST(SplitResponseHead, ParsesTheSameHeadWhereverItSplits) {
    const std::string statusLine = "HTTP/1.1 206 Partial Content";
    const std::string lines =
        "Content-Type: text/plain\r\nX-Folded: a\r\n\tb\r\nContent-Length: 7\r\n"
        "Set-Cookie: s=1\r\n";
    const std::string wire = statusLine + "\r\n" + lines + "\r\n" + "body...\r\n";
    for (std::size_t offset = 1; offset < wire.size(); ++offset) {
        SCOPED_TRACE(offset);
        TKoMemoryTransport transport;
        transport.OpenHandler();
        ServeSplit(transport, wire, offset);
        TKoHTTPResponse response;
        const std::int32_t headBytes = ReadResponseHead({&transport, 0, {}}, &response);
        EXPECT_EQ(headBytes, static_cast<std::int32_t>(statusLine.size() + 2 + lines.size()));
        EXPECT_EQ(response.StatusCode(), 206);
        EXPECT_EQ(response.ContentType(), "text/plain");
        EXPECT_EQ(response.ContentLength(), 7);
        EXPECT_EQ(response.WireHeaders()->ValueOf("X-Folded"), "a b");
        EXPECT_EQ(response.WireHeaders()->ValueOf("Set-Cookie"), "s=1");
        // The head ends at its empty line: the body is still in the connection.
        EXPECT_EQ(transport.ReadLine(), "body...");
    }
}

TEST(SplitResponseHead, ACutHeadIsRefusedWhereverThePeerCloses) {
    const std::string wire = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nX-A: b\r\n";
    for (std::size_t end = 17; end <= wire.size(); ++end) {
        SCOPED_TRACE(end);
        TKoMemoryTransport transport;
        transport.OpenHandler();
        transport.Serve(wire.substr(0, end));
        transport.SetCloseAtEnd(true);
        TKoHTTPResponse response;
        int drops = 0;
        EXPECT_EQ(test::FailureOf([&] {
                      ReadResponseHead({&transport, 0, [&] { ++drops; }}, &response);
                  }),
                  std::string("EKoException: ") + RSHTTPHeadCutShort);
        EXPECT_EQ(drops, 1);
    }
}

struct TSplitCase {
    const char* Name;
    std::string Wire;
    std::string ContentType;
    std::string Body;
};

TEST(SplitResponseCycle, DeliversTheSameHeadAndBodyWhereverTheAnswerSplits) {
    const TSplitCase cases[] = {
        {"chunked with trailers",
         "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n"
         "4\r\nWiki\r\n5;ext=1\r\npedia\r\n0\r\nExpires: never\r\nX-Check: 1\r\n\r\n",
         "text/html", "Wikipedia"},
        {"counted",
         "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 12\r\n\r\nhello\r\nworld",
         "text/plain", "hello\r\nworld"},
    };
    for (const TSplitCase& c : cases) {
        for (std::size_t offset = 1; offset < c.Wire.size(); ++offset) {
            SCOPED_TRACE(testing::Message() << c.Name << ", split at " << offset);
            TKoMemoryTransport transport;
            ServeSplit(transport, c.Wire, offset);
            TKoHTTP http(nullptr);
            http.SetIOHandler(&transport);
            EXPECT_EQ(http.GetText("http://127.0.0.1:8080/page"), c.Body);
            EXPECT_EQ(http.Response()->StatusLine(), "HTTP/1.1 200 OK");
            EXPECT_EQ(http.Response()->ContentType(), c.ContentType);
            // Read whole, the answer leaves the kept connection in step.
            EXPECT_TRUE(http.Response()->LastKeepConnection());
            EXPECT_TRUE(transport.HasNoInput());
        }
    }
}

}  // namespace
}  // namespace ko
