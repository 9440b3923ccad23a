// Drawing the progress bar: at most ten times a second, on one line rewritten in place.
#include "KofetchProgress.h"

#include <cstdio>

#include "KofetchConsole.h"
#include "ko/http/KoHTTP.h"

namespace ko::kofetch {

namespace {

constexpr int BarWidth = 30;
constexpr auto DrawInterval = std::chrono::milliseconds(100);

std::string Size(double ABytes) {
    static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    while (ABytes >= 1024 && unit < 4) {
        ABytes /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", ABytes, units[unit]);
    return text;
}

}  // namespace

TKofetchProgress::TKofetchProgress(TKoCustomHTTP& AClient) : client_(AClient) {
    client_.SetOnWorkBegin([this](TComponent*, TWorkMode AMode, std::int32_t) {
        if (AMode == wmRead) WorkBegun();
    });
    client_.SetOnWork([this](TComponent*, TWorkMode AMode, std::int32_t) {
        // The event's figure stops at 2 GiB; the client's own count is exact.
        if (AMode == wmRead) WorkDone(client_.WorkCount(wmRead));
    });
}

void TKofetchProgress::BeginUrl() {
    earlierUnits_ = 0;
    currentUnit_ = 0;
    start_ = TClock::now();
    // Counting the first interval from the start means a body that arrives within 100 ms draws
    // nothing, and EndUrl then leaves the terminal untouched.
    lastDraw_ = start_;
    drawn_ = false;
}

void TKofetchProgress::EndUrl() {
    if (!drawn_) return;
    Draw();
    WriteToConsole(csError, "\n");
}

// A chunked body is read in several units of work; the bar counts all of them.
void TKofetchProgress::WorkBegun() {
    // After a unit of 1000 bytes, a count of 500 in the next one makes Draw show 1500.
    earlierUnits_ += currentUnit_;
    currentUnit_ = 0;
}

void TKofetchProgress::WorkDone(std::int64_t AUnitCount) {
    // Stored before the interval check, so that a skipped draw still leaves the right count for
    // the next one.
    currentUnit_ = AUnitCount;
    const TClock::time_point now = TClock::now();
    if (now - lastDraw_ < DrawInterval) return;
    lastDraw_ = now;
    Draw();
}

void TKofetchProgress::Draw() {
    const double seconds = std::chrono::duration<double>(TClock::now() - start_).count();
    const std::int64_t done = earlierUnits_ + currentUnit_;
    TKoHTTPResponse* response = client_.Response();
    const std::int64_t total = response->ContentLengthKnown() ? response->ContentLength() : -1;
    std::string text(1, '\r');
    text += BarText(done, total, seconds > 0 ? static_cast<double>(done) / seconds : 0);
    WriteToConsole(csError, text);
    drawn_ = true;
}

std::string TKofetchProgress::BarText(std::int64_t ADone, std::int64_t ATotal,
                                      double ABytesPerSecond) {
    std::string text;
    // A total of 0 takes the branch without a bar too, which keeps the divisions below from
    // dividing by zero.
    if (ATotal > 0) {
        // Capped because more bytes than the total would make BarWidth - filled negative, a huge
        // count for append. With 512 of 2048 bytes, filled is 7 and the percentage 25.
        const std::int64_t shown = ADone < ATotal ? ADone : ATotal;
        const int filled = static_cast<int>(shown * BarWidth / ATotal);
        char percent[8];
        std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(shown * 100 / ATotal));
        text.append(1, '[').append(filled, '#').append(BarWidth - filled, ' ');
        text.append("] ").append(percent).append("  ");
        text.append(Size(static_cast<double>(ADone))).append(" of ");
        text.append(Size(static_cast<double>(ATotal)));
    } else {
        text = Size(static_cast<double>(ADone));
    }
    text += "  " + Size(ABytesPerSecond) + "/s";
    // Blanks wipe what a longer earlier text left on the line.
    return text + std::string(text.size() < 72 ? 72 - text.size() : 0, ' ');
}

}  // namespace ko::kofetch
