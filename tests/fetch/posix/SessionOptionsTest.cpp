// What a session offers beyond a plain GET, against real servers: credentials from the session,
// the request and the URL; client certificates; bodies streamed from a file and into a sink; and
// the unchecked peer a test may ask for.
#include "ko/fetch/Session.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fetch/posix/LocalhostTls.h"
#include "support/ChildProcess.h"
#include "support/EchoHttpServer.h"
#include "support/NginxServer.h"
#include "support/RandomBytes.h"
#include "support/TempFolder.h"
#include "support/TestPki.h"

namespace ko {
namespace {

using test::NginxServer;

class SessionOptions : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto why = NginxServer::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why;
        if (auto why = test::TestPki::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why;
        session_.SetProxy("");
    }
    Session session_;
};

TEST_F(SessionOptions, CredentialsOfTheRequestWinOverTheUrlsAndTheSessions) {
    const std::string htpasswd = test::FindProgram("htpasswd");
    if (htpasswd.empty()) GTEST_SKIP() << "htpasswd is not installed (apache2-utils)";
    NginxServer nginx(
        R"(location /private/ { auth_basic "x"; auth_basic_user_file @FOLDER@/users; })");
    test::ChildProcess make(htpasswd,
                            {"-b", "-c", "-m", nginx.Folder() + "/users", "peer", "s3:cr@t"},
                            nginx.Folder() + "/htpasswd.log");
    ASSERT_EQ(make.WaitForExit(10000), "exit code 0");
    nginx.WriteDocument("/private/a.txt", "private");
    const std::string url = nginx.Url("/private/a.txt");
    const std::string inUrl = "http://peer:s3%3Acr%40t@" + url.substr(std::strlen("http://"));
    struct Case {
        const char* name;
        std::optional<Credentials> session;
        std::string url;
        std::optional<Credentials> request;
        int status;
    };
    const Credentials right{"peer", "s3:cr@t"};
    const Credentials wrong{"peer", "wrong"};
    for (const Case& c :
         {Case{"none", {}, url, {}, 401}, Case{"the session's", right, url, {}, 200},
          Case{"the URL's, percent-decoded", wrong, inUrl, {}, 200},
          Case{"the request's over the URL's", {}, inUrl, wrong, 401},
          Case{"the request's over the session's", wrong, url, right, 200}}) {
        Session session;
        session.SetProxy("");
        if (c.session) session.SetCredentials(*c.session);
        EXPECT_EQ(session.Send({.url = c.url, .credentials = c.request}).status, c.status)
            << c.name;
    }
}

TEST_F(SessionOptions, AClientCertificateIsShownWhenTheServerAsksForOne) {
    NginxServer::Tls tls = test::LocalhostTls();
    tls.ClientCa = test::TestPki::Path("ca.pem");
    tls.VerifyClient = "optional";
    NginxServer nginx(R"(location / { return 200 "$ssl_client_verify"; })", "", tls);
    session_.SetCaFile(test::TestPki::Path("ca.pem"));
    EXPECT_EQ(session_.Get(nginx.HttpsUrl("/")).body, "NONE");
    session_.SetClientCertificate(test::TestPki::Path("client.pem"),
                                  test::TestPki::Path("client-encrypted.key"), "kopass");
    EXPECT_EQ(session_.Get(nginx.HttpsUrl("/")).body, "SUCCESS");
    session_.SetClientCertificate(test::TestPki::Path("client.pem"),
                                  test::TestPki::Path("client-encrypted.key"), "wrong");
    try {
        session_.Get(nginx.HttpsUrl("/"));
        FAIL() << "a wrong pass phrase passed";
    } catch (const FetchError& e) {
        EXPECT_EQ(e.Failure(), FetchFailure::TlsFailed) << e.what();
        EXPECT_EQ(std::string(e.what()).find("wrong"), std::string::npos) << e.what();
    }
}

// Without the test authority the certificate is refused; with the check off it is not.
TEST_F(SessionOptions, VerifyPeerOffTrustsAnyCertificate) {
    NginxServer nginx(R"(location / { return 200 "unchecked"; })", "", test::LocalhostTls());
    EXPECT_THROW(session_.Get(nginx.HttpsUrl("/")), FetchError);
    session_.SetVerifyPeer(false);
    EXPECT_EQ(session_.Get(nginx.HttpsUrl("/")).body, "unchecked");
}

TEST_F(SessionOptions, BodiesStreamFromAFileAndIntoASink) {
    if (auto why = test::EchoHttpServer::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why;
    test::EchoHttpServer echo;
    test::TTempFolder folder("ko-session-upload");
    ASSERT_TRUE(folder.Ready());
    const std::string bytes = test::RandomBytes(3 * 1024 * 1024 + 17, test::NewSeed());
    test::WriteWholeFile(folder.File("upload.bin"), bytes);
    std::string received;
    std::size_t pieces = 0;
    const Response r = session_.Send(
        {.method = "PUT", .url = echo.Url("/upload"), .bodyFile = folder.File("upload.bin")},
        [&](std::string_view piece) {
            received.append(piece);
            ++pieces;
            return true;
        });
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.body.empty());
    EXPECT_GT(pieces, 1u) << "the body came in one piece";
    EXPECT_NE(received.find("Content-Length: " + std::to_string(bytes.size()) + "\n"),
              std::string::npos);
    ASSERT_GE(received.size(), bytes.size());
    EXPECT_TRUE(received.ends_with(bytes)) << "the file did not arrive whole";
}

}  // namespace
}  // namespace ko
