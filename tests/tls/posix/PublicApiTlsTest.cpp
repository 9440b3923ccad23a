// The HTTPS example of the design notes as a program writes it, fetching from a loopback nginx:
// only the URL's port and the trusted-root file differ, since the test's server and authority
// are made for the run.
#include "ko/http/KoHTTP.h"
#include "ko/tls/KoSSLOpenSSL.h"

#include <gtest/gtest.h>

#include <string>

#include "ko/core/KoException.h"
#include "support/NginxServer.h"
#include "support/TestPki.h"

namespace ko {
namespace {

struct TExampleResult {
    std::string Body;
    int Code = 0;
    std::string Failure;
};

TExampleResult RunTheExample(const std::string& ARootCertFile, const std::string& AUrl) {
    TExampleResult result;
    ko::TKoHTTP http(nullptr);
    ko::TKoSSLIOHandlerSocketOpenSSL tls(nullptr);
    tls.SSLOptions()->SetRootCertFile(ARootCertFile);
    http.Request()->SetContentType("text/html");
    http.SetIOHandler(&tls);
    try {
        std::string body = http.GetText(AUrl);
        int code = http.Response()->StatusCode();
        result = {body, code, ""};
    } catch (const ko::EKoHTTPProtocolException& e) {
        int code = e.ReplyCode();  // e.Message() is the status line
        result = {"", code, e.Message()};
    } catch (const ko::EKoException& e) {
        result.Failure = e.Message();
    }
    return result;
}

TEST(PublicApiTls, TheDesignsExampleFetchesOverHttps) {
    if (auto why = test::NginxServer::WhyTlsUnavailable(); !why.empty()) GTEST_SKIP() << why;
    if (auto why = test::TestPki::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why;
    test::NginxServer::Tls tls;
    tls.Certificate = test::TestPki::Path("server.pem");
    tls.Key = test::TestPki::Path("server.key");
    test::NginxServer nginx("", "", tls);
    nginx.WriteDocument("/index.html", "<p>hello</p>");
    const std::string roots = test::TestPki::Path("ca.pem");

    TExampleResult fetched = RunTheExample(roots, nginx.HttpsUrl("/index.html"));
    EXPECT_EQ(fetched.Failure, "");
    EXPECT_EQ(fetched.Body, "<p>hello</p>");
    EXPECT_EQ(fetched.Code, 200);

    TExampleResult missing = RunTheExample(roots, nginx.HttpsUrl("/missing.html"));
    EXPECT_EQ(missing.Code, 404);
    EXPECT_EQ(missing.Failure, "HTTP/1.1 404 Not Found");
}

}  // namespace
}  // namespace ko
