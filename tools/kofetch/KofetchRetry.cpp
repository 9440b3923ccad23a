// Deciding on a retry as curl does.
#include "KofetchRetry.h"

#include <algorithm>
#include <charconv>

#include "KofetchFailure.h"

namespace ko::kofetch {

namespace {

// Matches exact codes, not a range: 501 is not in the list, and neither is 0, which stands for a
// try without an answer.
bool IsTransientStatus(int ACode) {
    static constexpr int codes[] = {408, 429, 500, 502, 503, 504, 522, 524};
    return std::ranges::find(codes, ACode) != std::end(codes);
}

std::optional<std::chrono::seconds> SecondsOf(const std::optional<std::string>& AText) {
    if (!AText) return std::nullopt;
    long long seconds = 0;
    const char* end = AText->data() + AText->size();
    auto [last, error] = std::from_chars(AText->data(), end, seconds);
    // The number must fill the whole text: "120" gives 120 seconds, while an HTTP date, "120 " or
    // a number too large for the type gives nullopt, so RetryDelay falls back to doubling.
    if (error != std::errc() || last != end || seconds < 0) return std::nullopt;
    return std::chrono::seconds(seconds);
}

}  // namespace

std::string TransientReason(const TTryOutcome& ATry, const TKofetchOptions& AOptions) {
    if (ATry.ExitCode == ecTimeout) return "timeout";
    if (ATry.ExitCode == ecNameNotResolved || ATry.ExitCode == ecProxyNotResolved)
        return "name lookup";
    if (IsTransientStatus(ATry.HttpCode)) return "HTTP error";
    if (ATry.ConnectRefused && AOptions.RetryConnRefused) return "connection refused";
    // Tests the exit code, so a 404 that ended in ecSuccess is not retried even with this option.
    if (ATry.ExitCode != ecSuccess && AOptions.RetryAllErrors) return "retrying all errors";
    return "";
}

std::chrono::milliseconds RetryDelay(const TTryOutcome& ATry, const TKofetchOptions& AOptions,
                                     int ARetry) {
    using std::chrono::milliseconds;
    // A fixed delay wins over Retry-After and is not held to the ten minutes; 0 means none was
    // set.
    if (AOptions.RetryDelayMs > 0) return milliseconds(AOptions.RetryDelayMs);
    // A server's Retry-After is honoured as far as kofetch's own longest wait: an answer must
    // not hold a run for hours.
    constexpr milliseconds longest = std::chrono::minutes(10);
    if (const auto after = SecondsOf(ATry.RetryAfter))
        return std::min<milliseconds>(*after, longest);
    // Retry 0 waits 1 s, retry 3 waits 8 s, retry 9 waits 512 s, and retry 10 would wait 1024 s
    // but is cut to 600. The clamp keeps the shift in range for a large retry count.
    const int doublings = std::clamp(ARetry, 0, 20);
    return std::min(milliseconds(1000LL << doublings), longest);
}

}  // namespace ko::kofetch
