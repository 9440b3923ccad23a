// curl's rules for --retry: which failed tries are worth another, and how long to wait first.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "KofetchOptions.h"

namespace ko::kofetch {

/// What one try of a URL came to: the exit code it would give, and the status of the answer.
struct TTryOutcome {
    int ExitCode = 0;
    int HttpCode = 0;            // 0: no answer
    bool ConnectRefused = false;  // the server (or proxy) refused the connect
    std::optional<std::string> RetryAfter;  // the answer's Retry-After, as it came
};

/// Why ATry is worth another try under AOptions ("timeout", "HTTP error"...); "" when it is not:
/// a time-out, a lookup that failed, or an answer 408, 429, 500, 502, 503, 504, 522 or 524;
/// a refused connect with --retry-connrefused; any failure with --retry-all-errors.
std::string TransientReason(const TTryOutcome& ATry, const TKofetchOptions& AOptions);

/// How long to wait before retry number ARetry (from 0): --retry-delay's, else the answer's
/// Retry-After in seconds (at most ten minutes), else one second doubled each time up to ten
/// minutes.
std::chrono::milliseconds RetryDelay(const TTryOutcome& ATry, const TKofetchOptions& AOptions,
                                     int ARetry);

}  // namespace ko::kofetch
