// A real nginx for tests: tests/peers/nginx.conf.in filled in for a free loopback port and a
// fresh temporary folder, run in the foreground as one process and stopped by its process id.
//
//     if (auto why = NginxServer::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why;
//     NginxServer nginx("location /hello { return 200 \"hi\"; }");
//     nginx.WriteDocument("a.txt", "abc");          // served as nginx.Url("/a.txt")
//
// With TLS on its port (certificates from support/TestPki.h):
//
//     NginxServer nginx("", "", NginxServer::Tls{.Certificate = TestPki::Path("server.pem"),
//                                                .Key = TestPki::Path("server.key")});
//     http.GetText(nginx.HttpsUrl("/a.txt"));       // "https://localhost:<port>/a.txt"
//     nginx.AwaitTlsRequests(1).at(0).Reused;       // what nginx saw of the TLS session
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/PeerServer.h"

namespace ko::test {

class NginxServer : public PeerServer {
public:
    /// TLS on the server's port. Paths are of PEM files.
    /// Every field has a default, so designated initializers may name only some.
    struct Tls {
        std::string Certificate{};   // the leaf, optionally followed by its chain
        std::string Key{};           // its private key, unencrypted
        std::string Protocols{};     // ssl_protocols, e.g. "TLSv1.2"; "": "TLSv1.2 TLSv1.3"
        std::string ClientCa{};      // ssl_client_certificate: CAs of client certificates
        std::string VerifyClient{};  // ssl_verify_client: "on" or "optional"; "": none asked for
        bool AlsoIPv6 = false;       // also listen on [::1]:Port(), where ::1 can be bound
    };

    /// One request on the TLS port, as tls_access.log has it.
    struct TlsRequest {
        std::string Protocol;      // "TLSv1.3"
        std::string Cipher;        // OpenSSL's name, "TLS_AES_256_GCM_SHA384"
        bool Reused = false;       // the session was resumed (from the cache or a ticket)
        std::string ClientVerify;  // "SUCCESS", "FAILED:<reason>" or "NONE"
        std::string ServerName;    // the name the client sent (SNI), "-" for none
        std::string Request;       // the request line, "GET /a.txt HTTP/1.1"
        int Status = 0;
    };

    /// Starts nginx with ServerDirectives inside its server block (locations) and HttpDirectives
    /// inside its http block; both may name @FOLDER@ and @PORT@, which become Folder() and
    /// Port(). Raises std::runtime_error, with nginx's messages, when the config
    /// is refused or the server does not start.
    explicit NginxServer(const std::string& ServerDirectives = {},
                         const std::string& HttpDirectives = {})
        : NginxServer(ServerDirectives, HttpDirectives, nullptr) {}

    /// The same with TLS on the port (and on [::1] too when ATls.AlsoIPv6 asks and ::1 is
    /// there: see ListensOnIPv6()). Sessions are cached and tickets are on, so both kinds of
    /// resumption work; TlsRequests() shows which requests resumed. With VerifyClient "on", a
    /// client without a good certificate still completes the handshake and is answered "400";
    /// its ClientVerify says why. Url() still names the port over http, which nginx answers
    /// "400" too.
    NginxServer(const std::string& ServerDirectives, const std::string& HttpDirectives,
                const Tls& ATls)
        : NginxServer(ServerDirectives, HttpDirectives, &ATls) {}
    /// The same on AFixedPort of 127.0.0.1, for a client whose port is fixed. Raises
    /// std::runtime_error when nginx cannot listen there.
    NginxServer(std::uint16_t AFixedPort, const std::string& ServerDirectives,
                const std::string& HttpDirectives, const Tls& ATls)
        : NginxServer(ServerDirectives, HttpDirectives, &ATls, AFixedPort) {}

    /// The installed nginx, "" when there is none.
    static std::string Program() { return FindProgram("nginx"); }
    /// Why nginx tests cannot run here ("" when they can): for GTEST_SKIP.
    static std::string WhyUnavailable() {
        return Program().empty() ? "nginx is not installed (scripts/install-deps.sh installs it)"
                                 : "";
    }

    std::string ConfigFile() const { return Folder() + "/nginx.conf"; }
    /// One line per request in nginx's "combined" format, unless a test's log_format says
    /// otherwise. nginx writes a line when a request ends.
    std::string AccessLog() const { return ReadWholeFile(Folder() + "/access.log"); }
    /// The lines of AccessLog() once there are at least Count: right after a fetch, the line
    /// of its last request may still be missing. Gives up after ten seconds, answering what
    /// there is.
    std::vector<std::string> AwaitAccessLogLines(std::size_t Count) const {
        return AwaitEntries(Count, [this] {
            std::vector<std::string> lines;
            std::istringstream log(AccessLog());
            for (std::string line; std::getline(log, line);)
                if (!line.empty()) lines.push_back(line);
            return lines;
        });
    }
    std::string ErrorLog() const { return ReadWholeFile(Folder() + "/error.log"); }

    /// Why TLS tests with nginx cannot run here ("" when they can): for GTEST_SKIP.
    static std::string WhyTlsUnavailable() {
        if (auto why = WhyUnavailable(); !why.empty()) return why;
        static const bool hasSsl = BuiltWith("--with-http_ssl_module");
        return hasSsl ? "" : "this nginx has no ssl module (nginx -V)";
    }

    /// "https://localhost:<port>" followed by Path (which starts with "/").
    std::string HttpsUrl(const std::string& Path) const {
        return "https://localhost:" + std::to_string(Port()) + Path;
    }
    /// "https://[::1]:<port>" followed by Path; only served when ListensOnIPv6().
    std::string HttpsUrlIPv6(const std::string& Path) const {
        return "https://[::1]:" + std::to_string(Port()) + Path;
    }
    /// True when the TLS port is served on [::1] as well.
    bool ListensOnIPv6() const { return listensOnIPv6_; }

    /// tls_access.log as it is now: one line per request on the TLS port, written when the
    /// request ends.
    std::string TlsAccessLog() const { return ReadWholeFile(Folder() + "/tls_access.log"); }
    /// The lines of TlsAccessLog(), read.
    std::vector<TlsRequest> TlsRequests() const {
        std::vector<TlsRequest> requests;
        std::istringstream lines(TlsAccessLog());
        for (std::string line; std::getline(lines, line);)
            if (!line.empty()) requests.push_back(ParseTlsLine(line));
        return requests;
    }
    /// TlsRequests() once it has at least Count lines: nginx logs a request just after its
    /// answer went out, so right after a fetch its line may still be missing. Gives up after
    /// ten seconds and answers what there is.
    std::vector<TlsRequest> AwaitTlsRequests(std::size_t Count) const {
        return AwaitEntries(Count, [this] { return TlsRequests(); });
    }

private:
    NginxServer(const std::string& ServerDirectives, const std::string& HttpDirectives,
                const Tls* ATls, std::uint16_t AFixedPort = 0)
        : PeerServer("nginx") {
        std::filesystem::create_directories(Folder() + "/temp");
        listensOnIPv6_ = ATls != nullptr && ATls->AlsoIPv6 && IPv6LoopbackBindable();
        Start(
            Program(),
            [&](std::uint16_t APort) {
                WriteWholeFile(ConfigFile(), Config(APort, ServerDirectives, HttpDirectives, ATls));
                return std::vector<std::string>{"-p", Folder(),    "-e", Folder() + "/error.log",
                                                "-c", ConfigFile()};
            },
            AFixedPort);
    }

    std::string Config(std::uint16_t APort, const std::string& ServerDirectives,
                       const std::string& HttpDirectives, const Tls* ATls) const {
        std::string config = ReadPeerTemplate("nginx.conf.in");
        ReplaceAll(config, "@LISTEN@", ATls != nullptr ? " ssl" : "");
        ReplaceAll(config, "@TLS_HTTP@", ATls != nullptr ? TlsHttpDirectives() : "");
        ReplaceAll(config, "@TLS_SERVER@", ATls != nullptr ? TlsServerDirectives(*ATls) : "");
        ReplaceAll(config, "@HTTP@", HttpDirectives);
        ReplaceAll(config, "@SERVER@", ServerDirectives);
        ReplaceAll(config, "@FOLDER@", Folder());
        ReplaceAll(config, "@PORT@", std::to_string(APort));
        return config;
    }

    static std::string TlsHttpDirectives() {
        // The quoted fields may hold spaces; nginx writes a quote inside them as \x22.
        return "    log_format ko_tls '$ssl_protocol $ssl_cipher $ssl_session_reused "
               "$ssl_server_name $status \"$request\" \"$ssl_client_verify\"';\n";
    }

    std::string TlsServerDirectives(const Tls& ATls) const {
        std::string text;
        if (listensOnIPv6_) text += "listen [::1]:@PORT@ ssl;\n";
        text += "ssl_certificate " + ATls.Certificate + ";\n";
        text += "ssl_certificate_key " + ATls.Key + ";\n";
        // nginx 1.22 leaves TLS 1.3 out unless told.
        text += "ssl_protocols " + (ATls.Protocols.empty() ? "TLSv1.2 TLSv1.3" : ATls.Protocols) +
                ";\n";
        if (!ATls.ClientCa.empty()) text += "ssl_client_certificate " + ATls.ClientCa + ";\n";
        if (!ATls.VerifyClient.empty()) text += "ssl_verify_client " + ATls.VerifyClient + ";\n";
        text += "ssl_session_cache shared:SSL:1m;\n";
        text += "ssl_session_tickets on;\n";
        // An access_log here replaces the http block's, so both are named.
        text += "access_log @FOLDER@/access.log;\n";
        text += "access_log @FOLDER@/tls_access.log ko_tls;\n";
        return text;
    }

    static TlsRequest ParseTlsLine(const std::string& Line) {
        TlsRequest request;
        std::istringstream fields(Line);
        std::string reused;
        fields >> request.Protocol >> request.Cipher >> reused >> request.ServerName >>
            request.Status;
        request.Reused = reused == "r";
        std::size_t at = 0;
        request.Request = NextQuoted(Line, at);
        request.ClientVerify = NextQuoted(Line, at);
        return request;
    }

    // The text between the next two quotes from At on; At moves past them.
    static std::string NextQuoted(const std::string& Line, std::size_t& At) {
        std::size_t open = Line.find('"', At);
        std::size_t close = open == std::string::npos ? open : Line.find('"', open + 1);
        if (close == std::string::npos) {
            At = close;
            return {};
        }
        At = close + 1;
        return Line.substr(open + 1, close - open - 1);
    }

    // True when ::1 exists here (a machine or container may have no IPv6 at all).
    static bool IPv6LoopbackBindable() {
        int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (fd >= 0) ::close(fd);
        return ok;
    }

    // True when `nginx -V` names Option among its configure arguments.
    static bool BuiltWith(const std::string& Option) {
        char pattern[] = "/tmp/ko-nginx-V-XXXXXX";
        int fd = ::mkstemp(pattern);
        if (fd < 0) return false;
        ::close(fd);
        ChildProcess version(Program(), {"-V"}, pattern);
        version.WaitForExit(10000);
        bool found = ReadWholeFile(pattern).find(Option) != std::string::npos;
        ::unlink(pattern);
        return found;
    }

    bool listensOnIPv6_ = false;
};

}  // namespace ko::test
