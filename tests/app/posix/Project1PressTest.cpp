// The window program's fetch command, pressed on the headless backend against a real nginx on
// the fixed port 8888 of localhost, which the command's URL names.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Unit1.h"
#include "ko/http/KoHTTP.h"
#include "ko/tls/KoSSLOpenSSL.h"
#include "ko/tls/KoSSLOpenSSLHeaders.h"
#include "support/EnvironmentScope.h"
#include "support/NginxServer.h"
#include "support/TestPki.h"
#include "support/TlsLibraryScope.h"
#include "toolkit/HeadlessBackend.h"

namespace ko {
namespace {

using test::NginxServer;
using test::TestPki;

constexpr std::uint16_t kServicePort = 8888;
constexpr char kServicePath[] = "/pls/wzam/htm_db.callhpage";

// "" when 127.0.0.1:8888 can be listened on; otherwise what the test says instead of failing
// in a server that cannot start.
std::string WhyPort8888IsNotFree() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);  // past connections may linger
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kServicePort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    int error = errno;
    ::close(fd);
    if (bound == 0) return {};
    return "port 8888 of 127.0.0.1 is taken by another program (" +
           std::string(std::strerror(error)) +
           "): the window program fetches from that fixed port, so these tests need it free; "
           "`ss -ltnp 'sport = :8888'` shows who holds it";
}

// A press with the library missing names files that do not exist.
class MissingTlsLibrary : public test::TTlsLibraryScope {
public:
    MissingTlsLibrary()
        : TTlsLibraryScope({"/nonexistent/libcrypto.so.3", "/nonexistent/libssl.so.3"}) {}
};

class Project1Press : public ::testing::Test {
protected:
    void SetUp() override {
        if (ServiceUrl() != "https://localhost:8888" + std::string(kServicePath))
            GTEST_SKIP() << "this build fetches " << ServiceUrl()
                         << "; these tests serve localhost";
        if (auto why = NginxServer::WhyTlsUnavailable(); !why.empty()) GTEST_SKIP() << why;
        if (auto why = TestPki::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why;
        if (auto why = WhyPort8888IsNotFree(); !why.empty()) FAIL() << why;
        certFile_.Set(TestPki::Path("ca.pem"));
        application_ = std::make_unique<TApplication>(backend_);
        application_->Initialize();
        application_->SetMainFormOnTaskbar(true);
        form_ = application_->CreateForm<TForm1>();
    }

    void TearDown() override { application_.reset(); }

    // One press of Button2 as a click gives it; answers the texts of the message boxes it showed.
    std::vector<std::string> Press() {
        std::size_t before = backend_.Messages().size();
        backend_.Press(*form_->Button2);
        EXPECT_EQ(form_->Memo1->Lines()->Text(), "Memo1\r\n") << "the text box never changes";
        return {backend_.Messages().begin() + static_cast<std::ptrdiff_t>(before),
                backend_.Messages().end()};
    }

    static NginxServer::Tls ServedWithTestCertificate() {
        return {TestPki::Path("server.pem"), TestPki::Path("server.key")};
    }

    // The command sets no roots of its own: OpenSSL's default paths must trust the server.
    const test::TEnvironmentScope certFile_{"SSL_CERT_FILE"};
    THeadlessBackend backend_;
    std::unique_ptr<TApplication> application_;
    TForm1* form_ = nullptr;
};

TEST_F(Project1Press, EachOutcomeEndsInTheResultTextAndOnlyAMissingTlsLibraryIsShown) {
    enum TServer { svNone, svPage, svNoPage };
    const std::string couldNotLoad = "Couldn't load ssl library! ";
    const std::string refused = "$E Socket Error # 10061\r\nConnection refused.";
    struct TCase {
        const char* What;
        TServer Server;
        bool TlsMissing;
        std::vector<std::string> Messages;
        std::string Result;
    };
    const TCase cases[] = {
        {"the page is served", svPage, false, {}, "<html>the service's page</html>\n"},
        {"the server answers 404", svNoPage, false, {}, "$E HTTP/1.1 404 Not Found"},
        {"nothing listens on 8888", svNone, false, {}, refused},
        {"the TLS library is missing",
         svPage,
         true,
         {couldNotLoad},
         "$E Could not load SSL library."},
        {"the TLS library is missing and nothing listens", svNone, true, {couldNotLoad}, refused},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        std::unique_ptr<NginxServer> nginx;
        if (c.Server != svNone) {
            nginx =
                std::make_unique<NginxServer>(kServicePort, "", "", ServedWithTestCertificate());
            if (c.Server == svPage)
                nginx->WriteDocument(kServicePath, "<html>the service's page</html>\n");
        }
        std::optional<MissingTlsLibrary> missing;
        if (c.TlsMissing) missing.emplace();
        EXPECT_EQ(Press(), c.Messages);
        EXPECT_EQ(form_->LastResultText(), c.Result);
    }
}

TEST_F(Project1Press, EveryPressStartsFromFreshObjects) {
    // nginx logs what each request brought and what its answer set, and on which connection.
    NginxServer nginx(
        kServicePort,
        "access_log @FOLDER@/press.log ko_press;\n"
        "location = " +
            std::string(kServicePath) + " { add_header Set-Cookie \"visit=1; Path=/\"; }\n",
        "log_format ko_press '$connection \"$http_cookie\" \"$sent_http_set_cookie\"';\n",
        ServedWithTestCertificate());
    nginx.WriteDocument(kServicePath, "page");
    for (int press = 1; press <= 2; ++press) {
        SCOPED_TRACE(press);
        EXPECT_EQ(Press(), std::vector<std::string>{});
        EXPECT_EQ(form_->LastResultText(), "page");
    }
    ASSERT_EQ(nginx.AwaitTlsRequests(2).size(), 2u);
    std::istringstream log(test::ReadWholeFile(nginx.Folder() + "/press.log"));
    std::string first, second;
    std::getline(log, first);
    std::getline(log, second);
    std::string firstConnection = first.substr(0, first.find(' '));
    std::string secondConnection = second.substr(0, second.find(' '));
    EXPECT_EQ(first.substr(firstConnection.size()), " \"-\" \"visit=1; Path=/\"") << first;
    EXPECT_EQ(second.substr(secondConnection.size()), " \"-\" \"visit=1; Path=/\"")
        << "the second press sent the first one's cookie: " << second;
    EXPECT_NE(firstConnection, secondConnection) << "the second press reused a connection";
}

}  // namespace
}  // namespace ko
