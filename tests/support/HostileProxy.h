// Scripts of proxies that open their tunnel and then say more than their protocol allows: an HTTP
// proxy that answers "CONNECT", a SOCKS 5 and a SOCKS 4A server, each sending what a test gives
// right behind its own answer and then relaying to a real server on loopback, so that a TLS
// handshake through the tunnel succeeds. What the client takes for the server's answer shows
// whether the proxy's extra bytes passed for it.
//
//     NginxServer origin(...);
//     LoopbackServer proxy(hostile::Socks5("localhost", origin.Port(), Injected(), origin.Port()));
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ko/net/KoSocksWire.h"
#include "support/LoopbackServer.h"

namespace ko::test::hostile {

/// A whole clear-text answer, as a proxy could forge it behind its tunnel's opening.
inline std::string Injected() {
    return "HTTP/1.1 200 OK\r\nContent-Length: 8\r\nConnection: close\r\n\r\nINJECTED";
}

/// The answer that opens a tunnel to "CONNECT", with AHeaderLines ("Name: value\r\n" each).
inline std::string TunnelOpened(const std::string& AHeaderLines = "") {
    return "HTTP/1.1 200 Connection established\r\n" + AHeaderLines + "\r\n";
}

/// An HTTP proxy: takes one request head, sends AAnswer (its answer to "CONNECT" and whatever is
/// to follow it), then relays to ARelayPort.
inline std::vector<TServerStep> ConnectProxy(const std::string& AAnswer, std::uint16_t ARelayPort) {
    return {step::Accept(), step::ReceiveUntil("\r\n\r\n"), step::Send(AAnswer),
            step::RelayTo(ARelayPort)};
}

/// A SOCKS 5 server without authentication: takes the offer and the request for ATarget:APort,
/// grants it, sends AAfterReply in the same write as the reply, then relays to ARelayPort.
inline std::vector<TServerStep> Socks5(const std::string& ATarget, std::uint16_t APort,
                                       const std::string& AAfterReply, std::uint16_t ARelayPort) {
    const std::size_t request = socks::Socks5Request(socks::cmdConnect, ATarget, APort).size();
    const std::string granted("\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x00", 10);
    return {step::Accept(),
            step::Receive(3),
            step::Send(std::string("\x05\x00", 2)),
            step::Receive(request),
            step::Send(granted + AAfterReply),
            step::RelayTo(ARelayPort)};
}

/// A SOCKS 4A server: takes the request for the name ATarget with an empty user id, grants it,
/// sends AAfterReply in the same write as the reply, then relays to ARelayPort.
inline std::vector<TServerStep> Socks4a(const std::string& ATarget, const std::string& AAfterReply,
                                        std::uint16_t ARelayPort) {
    const std::string granted("\x00\x5a\x00\x00\x00\x00\x00\x00", 8);
    return {step::Accept(), step::Receive(8 + 1 + ATarget.size() + 1),
            step::Send(granted + AAfterReply), step::RelayTo(ARelayPort)};
}

}  // namespace ko::test::hostile
