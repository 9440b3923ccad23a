// kofetch against nginx, as a new user would try it: whole files in every framing, redirects,
// compression and Basic authentication.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/NginxServer.h"
#include "tools/KofetchRun.h"

namespace ko::test {
namespace {

// The same seed gives the same bytes in every run, as the standard fixes the output of mt19937.
// Random bytes hardly compress and hold every kind of value, zero bytes and line ends included.
std::string RandomBytes(std::size_t ACount, unsigned ASeed) {
    std::mt19937 generator(ASeed);
    std::string bytes(ACount, '\0');
    for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
    return bytes;
}

class KofetchNginx : public ::testing::Test {
protected:
    // A skip in SetUp keeps the test body from running, so the tests can start nginx without
    // asking again.
    void SetUp() override {
        if (KofetchPath().empty()) GTEST_SKIP() << "kofetch is not built";
        if (auto why = NginxServer::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why;
    }
};

TEST_F(KofetchNginx, FilesArriveWholeInEveryFraming) {
    // /loop redirects to itself, so only the client's own limit on redirects can end that case. A
    // gzip_min_length of 1 leaves no answer too short for compression.
    NginxServer nginx(R"(
        location /gz/ { gzip on; gzip_min_length 1; gzip_types application/octet-stream; }
        location = /old { return 301 /new.bin; }
        location = /loop { return 302 /loop; }
        location /private/ { auth_basic "kofetch"; auth_basic_user_file @FOLDER@/users; }
    )");
    // {PLAIN} tells nginx that the password is stored as it stands. The file can be written after
    // the server is set up, because nginx reads it when a request needs it.
    WriteWholeFile(nginx.Folder() + "/users", "ann:{PLAIN}secret\n");
    const std::string big = RandomBytes(3 * 1024 * 1024 + 17, 2);
    const std::string text(200000, 'z');
    nginx.WriteDocument("new.bin", big);
    nginx.WriteDocument("gz/text.bin", text);
    nginx.WriteDocument("private/p.txt", "for ann");
    TempFolder folder;
    const std::string got = folder.File("got");
    // Body is what the -o file must hold and Out what standard output must hold, so a case also
    // fails when bytes land in the wrong one of the two.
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
        // The -o takes the first URL; the second has none and goes to standard output.
        {{"-o", got, "-0", nginx.Url("/new.bin"), nginx.Url("/new.bin")}, 0, big, big},
        {{"-o", got, "--compressed", nginx.Url("/gz/text.bin")}, 0, text, ""},
        {{"-o", got, nginx.Url("/gz/text.bin")}, 0, text, ""},
        {{"-o", got, "-u", "ann:secret", nginx.Url("/private/p.txt")}, 0, "for ann", ""},
        {{"-o", got, "-f", "-u", "ann:wrong", nginx.Url("/private/p.txt")}, 22, "", ""},
        {{"-o", got, "-L", nginx.Url("/loop")}, 47, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.Arguments));
        // All cases share this path: without the removal, the case with the wrong password would
        // find the "for ann" of the case before it.
        std::filesystem::remove(got);  // a URL that writes nothing leaves no file
        TRunResult run = RunKofetch(c.Arguments);
        EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Err;
        // EXPECT_TRUE keeps three megabytes of random bytes out of the message of a failure.
        EXPECT_TRUE(ReadWholeFile(got) == c.Body) << "body of " << c.Body.size() << " bytes";
        EXPECT_EQ(run.Out, c.Out);
    }
}

// Without -L the redirect is the answer, written like any other; with --compressed the size
// counts the bytes as they came, as curl's does.
TEST_F(KofetchNginx, ARedirectIsWrittenAndTheSizeIsWhatCameOverTheWire) {
    NginxServer nginx(R"(
        location /gz/ { gzip on; gzip_min_length 1; gzip_types application/octet-stream; }
        location = /old { return 301 /new.bin; }
    )");
    nginx.WriteDocument("gz/text.bin", std::string(200000, 'z'));
    // The -w text follows the body on standard output, so nginx's redirect page is looked for
    // anywhere in it and the status and target at its end.
    TRunResult moved = RunKofetch({"-w", "%{http_code} %{redirect_url}", nginx.Url("/old")});
    EXPECT_EQ(moved.ExitCode, 0) << moved.Err;
    EXPECT_NE(moved.Out.find("301 Moved Permanently"), std::string::npos) << moved.Out;
    EXPECT_TRUE(moved.Out.ends_with("301 " + nginx.Url("/new.bin"))) << moved.Out;

    // Asking for gzip by a header alone leaves the answer undecoded, so the length of this output
    // is the number of bytes sent as the body.
    TRunResult raw = RunKofetch({"-H", "Accept-Encoding: gzip", nginx.Url("/gz/text.bin")});
    TRunResult decoded =
        RunKofetch({"--compressed", "-w", "%{size_download}", nginx.Url("/gz/text.bin")});
    ASSERT_EQ(raw.ExitCode, 0) << raw.Err;
    // Had nginx not compressed, both sizes would be 200000 and the last check could not tell wire
    // bytes from decoded ones.
    ASSERT_LT(raw.Out.size(), 200000u);
    EXPECT_EQ(decoded.Out, std::string(200000, 'z') + std::to_string(raw.Out.size()));
}

}  // namespace
}  // namespace ko::test
