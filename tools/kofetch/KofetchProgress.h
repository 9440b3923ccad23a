// The progress bar kofetch draws on standard error while a body arrives, fed by the client's
// work events.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace ko {
class TKoCustomHTTP;
}

namespace ko::kofetch {

class TKofetchProgress {
public:
    /// Hooks the read work events of AClient; the bar is drawn on standard error.
    explicit TKofetchProgress(TKoCustomHTTP& AClient);

    /// Starts the bar of one URL.
    void BeginUrl();
    /// Draws the final state of the bar and ends its line, when anything was drawn.
    void EndUrl();

    /// The bar's text for ADone of ATotal bytes (ATotal < 0: unknown) at ABytesPerSecond.
    static std::string BarText(std::int64_t ADone, std::int64_t ATotal, double ABytesPerSecond);

private:
    using TClock = std::chrono::steady_clock;

    void WorkBegun();
    void WorkDone(std::int64_t AUnitCount);
    void Draw();

    TKoCustomHTTP& client_;
    std::int64_t earlierUnits_ = 0;  // bytes of the URL's finished work units
    std::int64_t currentUnit_ = 0;
    TClock::time_point start_;
    TClock::time_point lastDraw_;
    bool drawn_ = false;
};

}  // namespace ko::kofetch
