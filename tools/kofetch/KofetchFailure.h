// How kofetch reports a failure: its exit code by kind (curl's codes for the same kinds), and
// the one-line message.
#pragma once

#include <exception>
#include <string>

#include "ko/platform/Exception.h"

namespace ko::kofetch {

enum TExitCode {
    ecSuccess = 0,
    ecOther = 1,
    ecUsage = 2,
    ecUrlMalformed = 3,
    ecProxyNotResolved = 5,
    ecNameNotResolved = 6,
    ecConnectFailed = 7,
    ecPartialBody = 18,
    ecRefusedAnswer = 22,
    ecWriteError = 23,
    ecReadError = 26,
    ecTimeout = 28,
    ecRangeError = 33,
    ecHandshakeFailed = 35,
    ecInterfaceFailed = 45,
    ecTooManyRedirects = 47,
    ecReceiveFailed = 56,
    ecOwnCertificate = 58,
    ecCipherList = 59,
    ecPeerCertificate = 60,
    ecUnknownCoding = 61,
    ecFileTooLarge = 63,
    ecTrustedRoots = 77,
    ecPinnedKey = 90,
    ecProxyHandshake = 97
};

/// The proxy answered the CONNECT of an https URL with a refusal; the message names its status
/// line (exit code 56, as curl's).
KO_PLATFORM_EXCEPTION(EKofetchTunnelRefused, Exception);

/// The server's name, to be resolved here for a SOCKS proxy, could not be (exit code 6, as when
/// there is no proxy); the message is the lookup's.
KO_PLATFORM_EXCEPTION(EKofetchHostNotResolved, Exception);

/// The URL ran past --max-time, or slower than --speed-limit for --speed-time (exit code 28).
KO_PLATFORM_EXCEPTION(EKofetchTimeLimit, Exception);

/// Writes AText to standard error at once, unbuffered: the -v lines and the failure messages
/// keep their order with the library's own output.
void WriteError(const std::string& AText);

/// The exit code for a failure raised while fetching (or by the command line). AThroughProxy
/// tells that a proxy was set: then every name kofetch looks up is the proxy's.
TExitCode ExitCodeFor(const std::exception& AFailure, bool AThroughProxy = false);

/// "kofetch: " and the failure's message on one line (line breaks in it become blanks).
std::string FailureText(const std::exception& AFailure);

}  // namespace ko::kofetch
