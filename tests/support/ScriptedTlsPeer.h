// A TLS server that misbehaves in one scripted way, for what nginx cannot be made to do:
// tests/peers/tls_peer.py (python3's ssl module) on a free loopback port, serving every
// connection with the behaviour it was started with, stopped by its process id.
//
//     if (auto why = ScriptedTlsPeer::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why;
//     ScriptedTlsPeer peer(ScriptedTlsPeer::BareCloseMidBody, 5000);
//     http.GetText(peer.Url("/x"));                 // "https://localhost:<port>/x"
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "support/PeerServer.h"
#include "support/TestPki.h"

namespace ko::test {

class ScriptedTlsPeer : public PeerServer {
public:
    /// What the peer does with each connection. The *MidBody ones complete the handshake, read
    /// a request head and answer "HTTP/1.1 200 OK" with "Connection: close" and no length, then
    /// BodyBytes bytes of "0123456789" repeated, and then end as their name says. The
    /// *InCountedBody ones do the same under a "Content-Length" of twice BodyBytes.
    enum Behaviour {
        CloseNotifyMidBody,        // TLS close_notify, then the TCP close
        BareCloseMidBody,          // the TCP close alone, no close_notify
        ResetMidBody,              // a reset (RST) once the client has every byte
        StallHandshake,            // reads the ClientHello and never answers it
        TrickleHandshake,          // completes the handshake, its flights in pieces 0.3 s apart
        PlainHttp,                 // no TLS: "HTTP/1.1 400 Bad Request" in clear text to anything
        CloseNotifyInCountedBody,  // close_notify, then the TCP close, half-way through the length
        BareCloseInCountedBody,    // the TCP close alone, half-way through the length
        TrickleBody                // the answer's one TLS record in pieces 0.3 s apart
    };

    /// Starts the peer with a certificate and key (PEM paths; by default TestPki's server.pem,
    /// for localhost, 127.0.0.1 and ::1, signed by ca.pem). Raises std::runtime_error, with
    /// python's messages, when it does not start, and as TestPki::Folder() does.
    explicit ScriptedTlsPeer(Behaviour ABehaviour, std::size_t BodyBytes = 1000,
                             const std::string& Certificate = TestPki::Path("server.pem"),
                             const std::string& Key = TestPki::Path("server.key"))
        : PeerServer("tls-peer") {
        std::string script = (PeersDirectory() / "tls_peer.py").string();
        Start(Program(), [&](std::uint16_t APort) {
            return std::vector<std::string>{script,
                                            "--port",
                                            std::to_string(APort),
                                            "--behaviour",
                                            BehaviourName(ABehaviour),
                                            "--bytes",
                                            std::to_string(BodyBytes),
                                            "--cert",
                                            Certificate,
                                            "--key",
                                            Key};
        });
    }

    /// The installed python3, "" when there is none.
    static std::string Program() { return FindProgram("python3"); }
    /// Why the peer cannot run here ("" when it can): for GTEST_SKIP.
    static std::string WhyUnavailable() {
        if (Program().empty())
            return "python3 is not installed (scripts/install-deps.sh installs it)";
        return TestPki::WhyUnavailable();
    }

    /// "https://localhost:<port>" followed by Path (which starts with "/").
    std::string Url(const std::string& Path) const {
        return "https://localhost:" + std::to_string(Port()) + Path;
    }

    /// What the peer saw, one line per event: "accepted", "request GET /x HTTP/1.1",
    /// "sent 1000 body bytes", "end close_notify", "end bare close", "end reset",
    /// "handshake stalled after 517 bytes", "trickled 1402 bytes", "plain answer to 517 bytes",
    /// "failed <error>".
    /// Lines of a connection come in order; lines of connections served side by side may mix.
    std::string Events() const { return Output(); }

    static const char* BehaviourName(Behaviour ABehaviour) {
        static const char* const names[] = {"close-notify-mid-body",
                                            "bare-close-mid-body",
                                            "reset-mid-body",
                                            "stall-handshake",
                                            "trickle-handshake",
                                            "plain-http",
                                            "close-notify-in-counted-body",
                                            "bare-close-in-counted-body",
                                            "trickle-body"};
        return names[ABehaviour];
    }
};

}  // namespace ko::test
