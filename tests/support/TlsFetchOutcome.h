// What the tests of the TLS handler under the HTTP client read of one fetch: the body, or the
// failure's class, message and details, so a table of cases can compare outcomes.
#pragma once

#include <cstddef>
#include <string>

#include "ko/core/KoException.h"
#include "ko/http/KoHTTP.h"

namespace ko::test {

/// What one fetch ended in: the body, or the failure's class, message and details.
struct TOutcome {
    std::string Body;
    std::string Failure;  // the exception's class name, "" for success
    std::string Message;
    long VerifyResult = 0;
    int ReplyCode = 0;
};

inline TOutcome Fetch(TKoHTTP& AHttp, const std::string& AUrl) {
    TOutcome outcome;
    try {
        outcome.Body = AHttp.GetText(AUrl);
        outcome.ReplyCode = AHttp.Response()->StatusCode();
    } catch (const EKoOSSLConnectError& e) {
        outcome = {"", e.ClassName(), e.Message(), e.VerifyResult()};
    } catch (const EKoHTTPProtocolException& e) {
        outcome = {"", e.ClassName(), e.Message(), 0, e.ReplyCode()};
    } catch (const EKoException& e) {
        outcome = {"", e.ClassName(), e.Message()};
    }
    return outcome;
}

/// The second line of a message ("" when there is none).
inline std::string SecondLine(const std::string& AMessage) {
    const std::size_t end = AMessage.find("\r\n");
    return end == std::string::npos ? "" : AMessage.substr(end + 2);
}

}  // namespace ko::test
