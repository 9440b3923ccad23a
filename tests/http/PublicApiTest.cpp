// The public API as a program uses it: a URL split and rebuilt, a request head composed from
// its record, and failures caught by class. Mirrors the example in the README.
#include "ko/http/KoHTTPHeaderInfo.h"
#include "ko/http/KoURI.h"

#include <gtest/gtest.h>

#include "ko/core/KoException.h"

namespace ko {
namespace {

TEST(PublicApi, ComposesARequestHeadForAUrl) {
    TKoURI uri("http://user:pw@localhost:8443/dir/index.html?x=1#top");
    TKoRequestHeaderInfo request;
    request.SetContentType("text/html");
    request.SetHost(uri.Host() + ":" + uri.Port());
    request.ComposeHeaders();

    EXPECT_EQ(request.WireHeaders()->ValueOf("host"), "localhost:8443");
    EXPECT_EQ(request.WireHeaders()->ValueOf("Content-Type"), "text/html");
    EXPECT_EQ(uri.Path() + uri.DocumentName() + uri.Query(), "/dir/index.html?x=1");
}

TEST(PublicApi, FailuresAreCaughtByClassWithTheirData) {
    try {
        throw EKoHTTPProtocolException(404, "HTTP/1.1 404 Not Found", "gone");
    } catch (const EKoHTTPProtocolException& e) {
        EXPECT_EQ(e.ReplyCode(), 404);
        EXPECT_EQ(e.Message(), "HTTP/1.1 404 Not Found");
        EXPECT_EQ(e.ResponseBody(), "gone");
    }
    try {
        TKoURI().Compose(true, true);
        FAIL() << "an empty URI composed";
    } catch (const EKoException& e) {
        EXPECT_EQ(e.ClassName(), "EKoURIException");
        EXPECT_EQ(e.Message(), "Protocol field is empty");
    }
}

}  // namespace
}  // namespace ko
