// kofetch against nginx, as a new user would try it: whole files in every framing, redirects,
// compression and Basic authentication.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/NginxServer.h"
#include "tools/KofetchRun.h"

namespace ko::test {
namespace {

std::string RandomBytes(std::size_t ACount, unsigned ASeed) {
    std::mt19937 generator(ASeed);
    std::string bytes(ACount, '\0');
    for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
    return bytes;
}

class KofetchNginx : public ::testing::Test {
protected:
    void SetUp() override {
        if (KofetchPath().empty()) GTEST_SKIP() << "kofetch is not built";
        if (auto why = NginxServer::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why;
    }
};

TEST_F(KofetchNginx, FilesArriveWholeInEveryFraming) {
    NginxServer nginx(R"(
        location /gz/ { gzip on; gzip_min_length 1; gzip_types application/octet-stream; }
        location = /old { return 301 /new.bin; }
        location = /loop { return 302 /loop; }
        location /private/ { auth_basic "kofetch"; auth_basic_user_file @FOLDER@/users; }
    )");
    WriteWholeFile(nginx.Folder() + "/users", "ann:{PLAIN}secret\n");
    const std::string big = RandomBytes(3 * 1024 * 1024 + 17, 2);
    const std::string text(200000, 'z');
    nginx.WriteDocument("new.bin", big);
    nginx.WriteDocument("gz/text.bin", text);
    nginx.WriteDocument("private/p.txt", "for ann");
    TempFolder folder;
    const std::string got = folder.File("got");
    struct Case {
        std::vector<std::string> Arguments;
        int ExitCode;
        std::string Body;
        std::string Out;
    } cases[] = {
        {{"-o", got, nginx.Url("/new.bin")}, 0, big, ""},
        {{"-o", got, "-L", "-w", "%{num_redirects} %{url_effective}", nginx.Url("/old")},
         0,
         big,
         "1 " + nginx.Url("/new.bin")},
        {{"-o", got, "-0", nginx.Url("/new.bin"), nginx.Url("/new.bin")}, 0, big + big, ""},
        {{"-o", got, "--compressed", "-w", "%{size_download}", nginx.Url("/gz/text.bin")},
         0,
         text,
         "200000"},
        {{"-o", got, nginx.Url("/gz/text.bin")}, 0, text, ""},
        {{"-o", got, "-u", "ann:secret", nginx.Url("/private/p.txt")}, 0, "for ann", ""},
        {{"-o", got, "-u", "ann:wrong", nginx.Url("/private/p.txt")}, 22, "", ""},
        {{"-o", got, "-L", nginx.Url("/loop")}, 22, "", ""},
        {{"-o", got, "-w", "%{http_code}", nginx.Url("/old")}, 0, "", "301"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.Arguments));
        TRunResult run = RunKofetch(c.Arguments);
        EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Err;
        EXPECT_TRUE(ReadWholeFile(got) == c.Body) << "body of " << c.Body.size() << " bytes";
        EXPECT_EQ(run.Out, c.Out);
    }
}

}  // namespace
}  // namespace ko::test
