// Internet date speed: writing the HTTP date text and reading the three date forms back.
#include <benchmark/benchmark.h>

#include <string>

#include "ko/core/KoGlobalProtocols.h"
#include "ko/core/KoSys.h"

namespace {

const char* const kDateTexts[] = {
    "Sun, 06 Nov 1994 08:49:37 GMT",
    "Sunday, 06-Nov-94 08:49:37 GMT",
    "Sun Nov  6 08:49:37 1994",
};
const char* const kDateNames[] = {"rfc1123", "rfc850", "asctime"};

void BM_HttpDateText(benchmark::State& state) {
    const ko::TDateTime moment = ko::EncodeDateOf(1994, 11, 6) + ko::EncodeTimeOf(8, 49, 37, 0);
    for (auto _ : state) benchmark::DoNotOptimize(ko::HttpDateText(moment));
}
BENCHMARK(BM_HttpDateText);

// The text is in/out, so each round starts from a fresh copy; the copy is part of the figure.
void BM_ParseInternetDate(benchmark::State& state) {
    const std::string text = kDateTexts[state.range(0)];
    for (auto _ : state) {
        std::string value = text;
        benchmark::DoNotOptimize(ko::ParseInternetDate(value));
    }
    state.SetLabel(kDateNames[state.range(0)]);
}
BENCHMARK(BM_ParseInternetDate)->DenseRange(0, 2);

void BM_InternetDateToLocal(benchmark::State& state) {
    const std::string text = "Sun, 06 Nov 1994 08:49:37 +0100";
    for (auto _ : state) benchmark::DoNotOptimize(ko::InternetDateToLocal(text));
}
BENCHMARK(BM_InternetDateToLocal);

}  // namespace

BENCHMARK_MAIN();
