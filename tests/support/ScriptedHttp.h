// Scripted HTTP peers for the client tests: answers built from a status line, header lines and a
// body; the step that takes one request head; URLs of a loopback server; a client whose reads
// are bounded, so a broken exchange fails its test instead of hanging it.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "ko/core/KoGlobal.h"
#include "ko/http/KoHTTP.h"
#include "support/LoopbackServer.h"

namespace ko::test::http {

/// The bytes of an answer: "HTTP/1.1 " + AStatus, the header lines, a "Content-Length" for
/// ABody unless a line already frames the body, the empty line and the body.
inline std::string Answer(const std::string& AStatus, const std::string& ABody = "",
                          const std::vector<std::string>& AHeaders = {}) {
    std::string head = "HTTP/1.1 " + AStatus + "\r\n";
    bool framed = false;
    for (const std::string& line : AHeaders) {
        head += line + "\r\n";
        framed = framed || TextEquals(line.substr(0, 15), "Content-Length:") ||
                 TextEquals(line.substr(0, 18), "Transfer-Encoding:");
    }
    if (!framed) head += "Content-Length: " + std::to_string(ABody.size()) + "\r\n";
    return head + "\r\n" + ABody;
}

/// Receives one request head, up to and including its empty line.
inline TServerStep TakeRequest() {
    return step::ReceiveUntil("\r\n\r\n");
}

/// Accepts one connection and answers one request with each of AAnswers in turn.
inline std::vector<TServerStep> Serve(const std::vector<std::string>& AAnswers) {
    std::vector<TServerStep> script{step::Accept()};
    for (const std::string& answer : AAnswers) {
        script.push_back(TakeRequest());
        script.push_back(step::Send(answer));
    }
    return script;
}

/// "http://127.0.0.1:<port>" + APath (the scheme may be replaced).
inline std::string UrlOf(const LoopbackServer& AServer, const std::string& APath = "/",
                         const std::string& AScheme = "http") {
    return AScheme + "://" + AServer.Host() + ":" + std::to_string(AServer.Port()) + APath;
}

/// The first line of a request head, without its line end.
inline std::string RequestLine(const std::string& AHead) {
    return AHead.substr(0, AHead.find("\r\n"));
}

/// The value of the first header line named AName (compared with case) in a request head;
/// AMissing when there is none.
inline std::string HeaderValue(const std::string& AHead, const std::string& AName,
                               const std::string& AMissing = "(none)") {
    const std::string key = "\r\n" + AName + ": ";
    const std::size_t start = AHead.find(key);
    if (start == std::string::npos) return AMissing;
    const std::size_t value = start + key.size();
    return AHead.substr(value, AHead.find("\r\n", value) - value);
}

/// A test with a client whose reads give up after a few seconds.
class ScriptedHttpTest : public ::testing::Test {
protected:
    ScriptedHttpTest() { Http.SetReadTimeout(5000); }

    TKoHTTP Http{nullptr};
};

}  // namespace ko::test::http
