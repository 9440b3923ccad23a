// The options of resuming and retrying: where a body starts, which part is asked for, and when
// a failed transfer is tried again.
#include "KofetchOptionTable.h"

namespace ko::kofetch {

namespace {

void SetResumeFrom(TKofetchOptions& AOptions, const std::string& AName,
                   const std::string& AValue) {
    // "-" is kept as -1, a marker no parsed offset should produce: the session's PrepareUrl
    // replaces it with the output file's size at the time of the request, or 0 when that size
    // cannot be read, and then no resume takes place.
    AOptions.ResumeFrom = AValue == "-" ? -1 : ParseWholeNumber(AName, AValue, 0);
}

// curl's ranges: "0-499", "500-", "-500", and several of them with commas.
void SetRange(TKofetchOptions& AOptions, const std::string& AName, const std::string& AValue) {
    // Checks the characters and the commas, not the order of the numbers: "0-499,1000-" passes,
    // "500" fails for want of a dash, and "0-1,,5-" fails on the empty part.
    const bool wellFormed =
        !AValue.empty() && AValue.find_first_not_of("0123456789-,") == std::string::npos &&
        AValue.find('-') != std::string::npos && !AValue.starts_with(',') &&
        !AValue.ends_with(',') && AValue.find(",,") == std::string::npos;
    if (!wellFormed)
        RaiseUsage(AName + " needs a range such as 0-499, 500- or -500, not \"" + AValue + "\"");
    // Kept as typed; PrepareUrl sends it only when there is no resume offset above 0, so -C with
    // an offset wins over -r.
    AOptions.Range = AValue;
}

void SetRetry(TKofetchOptions& AOptions, const std::string& AName, const std::string& AValue) {
    // Parsed as 64 bits and capped before the cast, so 3000000000 becomes 2147483647 rather than
    // wrapping to a negative count.
    AOptions.Retry =
        static_cast<std::int32_t>(std::min<std::int64_t>(ParseWholeNumber(AName, AValue, 0),
                                                         INT32_MAX));
}

// Each row ties an option to the function that stores its value. A 0 in the first field means
// there is no short letter, and nullptr in place of the value's name marks a flag that takes no
// value. The two delays are given in seconds but kept in millisecond fields, which is the unit
// RetryDelay reads.
const TOptionEntry Entries[] = {
    {'C', "--continue-at", "OFFSET", hsRetry,
     "start the body at byte OFFSET (a Range request) and append it to the output file; \"-C "
     "-\" takes the size of the output file as the offset. A server that sends the whole body "
     "instead is a failure (exit code 33); one that says the range is past the end (416) of a "
     "file already whole is not",
     SetResumeFrom},
    {'r', "--range", "RANGE", hsRetry,
     "ask for part of the body: \"0-499\", \"500-\", \"-500\" (the last 500 bytes), or several "
     "parts with commas",
     SetRange},
    {0, "--retry", "N", hsRetry,
     "try a failed URL again, up to N times, when the failure is transient: a time-out, or an "
     "answer 408, 429, 500, 502, 503, 504, 522 or 524. It waits one second, then twice as long "
     "each time (at most ten minutes), or as the answer's Retry-After asks (also at most ten "
     "minutes)",
     SetRetry},
    {0, "--retry-delay", "SECONDS", hsRetry,
     "wait SECONDS between retries instead of the doubling delay",
     SetMilliseconds<&TKofetchOptions::RetryDelayMs>},
    {0, "--retry-max-time", "SECONDS", hsRetry,
     "start no retry once SECONDS have passed since the URL's first try (0: no limit)",
     SetMilliseconds<&TKofetchOptions::RetryMaxTimeMs>},
    {0, "--retry-connrefused", nullptr, hsRetry,
     "with --retry, a refused connect counts as transient too",
     SetFlag<&TKofetchOptions::RetryConnRefused>},
    {0, "--retry-all-errors", nullptr, hsRetry,
     "with --retry, every failure counts as transient (a refused answer only with -f)",
     SetFlag<&TKofetchOptions::RetryAllErrors>},
};

}  // namespace

// The span refers to the table without copying it, which is sound because the array lives as long
// as the program.
std::span<const TOptionEntry> RetryOptions() {
    return Entries;
}

}  // namespace ko::kofetch
