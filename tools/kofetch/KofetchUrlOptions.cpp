// The options of URLs and of parallel transfers.
#include "KofetchOptionTable.h"

namespace ko::kofetch {

namespace {

// A count above the cap is lowered without an error: 1000 is stored as 300, while 50 stays 50.
void SetParallelMax(TKofetchOptions& AOptions, const std::string& AName,
                    const std::string& AValue) {
    // Kept in 64 bits until the cap is applied; narrowed first, 4294967297 would wrap to 1.
    const std::int64_t count = ParseWholeNumber(AName, AValue, 1);
    // curl takes at most 300 at once.
    AOptions.ParallelMax = static_cast<std::int32_t>(std::min<std::int64_t>(count, 300));
}

// A 0 in place of the letter means the option has only its long name, and a null value name goes
// with the flags, whose handler is SetFlag made for one member.
const TOptionEntry UrlEntries[] = {
    {0, "--url", "URL", hsUrls, "a URL to fetch, as one given without an option",
     [](TKofetchOptions& o, const std::string&, const std::string& v) { AddUrl(o, v); }},
    {'g', "--globoff", nullptr, hsUrls,
     "take {} and [] in URLs as they are; without -g they are curl's globs: {a,b,c} gives a "
     "URL for each text, [1-100], [001-100] (zero-padded), [a-z] and [1-100:10] (every tenth) "
     "one for each value, and #1, #2 in -o are what the first, second glob matched",
     SetFlag<&TKofetchOptions::Globoff>},
};

// The 300 in the help text repeats the cap in SetParallelMax, so change both together.
const TOptionEntry ParallelEntries[] = {
    {'Z', "--parallel", nullptr, hsParallel,
     "fetch the URLs at the same time instead of one after the other: --parallel-max workers, "
     "each with its own kept connection, take the next URL as they finish one; bodies to "
     "standard output may then interleave, the -w texts and messages stay whole",
     SetFlag<&TKofetchOptions::Parallel>},
    {0, "--parallel-max", "N", hsParallel,
     "with -Z, at most N transfers at once (default 50, at most 300)", SetParallelMax},
    {0, "--parallel-immediate", nullptr, hsParallel,
     "with -Z, open new connections at once rather than wait to reuse one; kofetch's workers "
     "always do, so this is accepted for curl's command lines and changes nothing",
     SetFlag<&TKofetchOptions::ParallelImmediate>},
};

}  // namespace

// The span views the static array without copying it, so it stays valid after the return.
std::span<const TOptionEntry> UrlOptions() {
    return UrlEntries;
}

// The length comes from the array itself: a new entry needs no count changed here.
std::span<const TOptionEntry> ParallelOptions() {
    return ParallelEntries;
}

}  // namespace ko::kofetch
