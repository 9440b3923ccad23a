// Internet date texts under arbitrary bytes: reading never fails, a date read back from its own
// HTTP text is the same moment, and a zone offset is less than a day.
//
// Input: the date text, as it is.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ko/core/KoException.h"
#include "ko/core/KoGlobalProtocols.h"
#include "ko/core/KoSys.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

int YearOf(ko::TDateTime value) {
    int year = 0, month = 0, day = 0;
    ko::DecodeDateOf(value, year, month, day);
    return year;
}

// Two-digit years read as 1980..2079, so only years from 100 on read back as written; and a
// year 1900 reads as the asctime form (time before year), which loses the time.
void CheckWrittenAndReadBack(ko::TDateTime moment) {
    const int year = YearOf(moment);
    if (year < 1 || year > 9999) return;
    std::string text = ko::HttpDateText(moment);
    Require(text.size() == 29);
    if (year < 100 || year == 1900) return;
    const ko::TDateTime again = ko::ParseInternetDate(text);
    Require(std::fabs(again - moment) < 1e-9);
    Require(text == "GMT");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string zone = text;
    const ko::TDateTime written = ko::ParseInternetDate(zone);
    Require(std::isfinite(written));
    Require(zone.size() <= text.size());
    if (written != 0) CheckWrittenAndReadBack(written);

    Require(std::fabs(ko::ParseZoneOffset(text)) < 1);
    try {
        const ko::TDateTime local = ko::InternetDateToLocal(text);
        Require(std::isfinite(local));
        CheckWrittenAndReadBack(local);
    } catch (const ko::EKoFailedToRetreiveTimeZoneInfo&) {
        // The machine's zone is outside what this input controls.
    }
    return 0;
}
