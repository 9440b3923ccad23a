// CookieJar and the real curl sharing cookie files: curl's -c jar of cookies nginx set is loaded,
// and a saved jar is what curl's -b sends back to nginx and writes again with -c.
#include "ko/fetch/CookieJar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fetch/CookieFileLines.h"
#include "ko/http/KoCookieManager.h"
#include "support/NginxServer.h"

namespace ko {
namespace {

using test::CookieLines;
using test::Pieces;
using test::ChildProcess;
using test::NginxServer;
using test::ReadWholeFile;

const std::string kCurl = "/usr/bin/curl";
const std::string kHost = "www.ko.test";

class CookieJarCurl : public ::testing::Test {
protected:
    void SetUp() override {
        if (test::FindProgram("curl") != kCurl) GTEST_SKIP() << kCurl << " is not installed";
        if (auto why = NginxServer::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why;
        nginx_ = std::make_unique<NginxServer>(R"(
            location = /set {
                add_header Set-Cookie "secret=1; Path=/; HttpOnly";
                add_header Set-Cookie "visit=2; Path=/";
                add_header Set-Cookie "lasting=3; Path=/; Expires=Fri, 01 Jan 2100 00:00:00 GMT";
                add_header Set-Cookie "wide=4; Path=/; Domain=ko.test";
                return 200 "set\n";
            }
            location = /echo { return 200 "$http_cookie"; }
        )");
    }

    /// The URL of APath on nginx by the name kHost, which curl resolves to 127.0.0.1 alone.
    std::string Url(const std::string& APath) const {
        return "http://" + kHost + ":" + std::to_string(nginx_->Port()) + APath;
    }
    std::string File(const std::string& AName) const { return nginx_->Folder() + "/" + AName; }

    /// Runs curl with AArguments before the URL of APath, and answers the body it fetched.
    std::string Curl(std::vector<std::string> AArguments, const std::string& APath) {
        const std::string resolve = kHost + ":" + std::to_string(nginx_->Port()) + ":127.0.0.1";
        AArguments.insert(AArguments.end(), {"-sS", "--max-time", "30", "--resolve", resolve, "-o",
                                             File("body.txt"), Url(APath)});
        ChildProcess curl(kCurl, AArguments, File("curl.log"));
        EXPECT_EQ(curl.WaitForExit(60000), "exit code 0") << ReadWholeFile(File("curl.log"));
        return ReadWholeFile(File("body.txt"));
    }

    std::unique_ptr<NginxServer> nginx_;
};

TEST_F(CookieJarCurl, LoadsTheJarCurlWrote) {
    ASSERT_EQ(Curl({"-c", File("curl-jar.txt")}, "/set"), "set\n");
    const std::vector<std::string> curlLines = CookieLines(ReadWholeFile(File("curl-jar.txt")));
    ASSERT_EQ(curlLines.size(), 4u) << ReadWholeFile(File("curl-jar.txt"));

    CookieJar jar;
    jar.Load(File("curl-jar.txt"));
    EXPECT_EQ(jar.Count(), 4u);
    jar.Save(File("ko-jar.txt"));
    EXPECT_EQ(CookieLines(ReadWholeFile(File("ko-jar.txt"))), curlLines);
    EXPECT_EQ(Pieces(jar.HeaderFor(Url("/"))),
              (std::multiset<std::string>{"secret=1", "visit=2", "lasting=3", "wide=4"}));
    EXPECT_EQ(Pieces(jar.HeaderFor("http://sub.ko.test/")), std::multiset<std::string>{"wide=4"});

    CookieJar persistent;
    persistent.Load(File("curl-jar.txt"), SessionCookies::Drop);
    EXPECT_EQ(persistent.HeaderFor(Url("/")), "lasting=3");
}

TEST_F(CookieJarCurl, CurlSendsAndRewritesTheJarSaved) {
    CookieJar jar;
    for (const char* text : {"host=1", "script=2; HttpOnly",
                             "wide=3; Domain=ko.test; Expires=Fri, 01 Jan 2100 00:00:00 GMT",
                             "safe=4; Secure", "elsewhere=5; Path=/other"})
        jar.Manager().AddCookieText(text, kHost);
    jar.Save(File("saved.txt"));

    const std::string sent = Curl({"-b", File("saved.txt"), "-c", File("rewritten.txt")}, "/echo");
    EXPECT_EQ(Pieces(sent), (std::multiset<std::string>{"host=1", "script=2", "wide=3"}));
    EXPECT_EQ(Pieces(sent), Pieces(jar.HeaderFor(Url("/echo"))));
    EXPECT_EQ(CookieLines(ReadWholeFile(File("rewritten.txt"))),
              CookieLines(ReadWholeFile(File("saved.txt"))));
}

}  // namespace
}  // namespace ko
