// How kofetch reports a failure: its exit code by kind, and the one-line message.
#pragma once

#include <exception>
#include <string>

namespace ko::kofetch {

enum TExitCode {
    ecSuccess = 0,
    ecOther = 1,
    ecUsage = 2,
    ecNameNotResolved = 6,
    ecConnectFailed = 7,
    ecRefusedAnswer = 22,
    ecTimeout = 28
};

/// The exit code for a failure raised while fetching (or by the command line).
TExitCode ExitCodeFor(const std::exception& AFailure);

/// "kofetch: " and the failure's message on one line (line breaks in it become blanks).
std::string FailureText(const std::exception& AFailure);

}  // namespace ko::kofetch
