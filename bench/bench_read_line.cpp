// ReadLine and ReadLineInto over 1 million short lines (20 to 40 bytes, CR LF) sent by a
// loopback server, beside a plain memchr line splitter over the same bytes in memory (and the
// splitter copying each line into a new string, the floor for any reader that answers new
// strings). After the cases, the medians of every run of each case and their ratios to the
// splitter are printed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "BenchSupport.h"
#include "ko/net/KoIOHandlerStack.h"
#include "ko/net/KoTCPClient.h"

namespace {

const std::int64_t kLines = bench::SizeFromEnvironment(1000000);

// Lines of 20 to 40 bytes before their CR LF, the length varying from line to line.
const std::string& Lines() {
    static const std::string text = [] {
        std::string all;
        for (std::int64_t i = 0; i < kLines; ++i) {
            std::string line = "line " + std::to_string(i) + " ";
            line.resize(20 + static_cast<std::size_t>(i * 7 % 21), 'x');
            all += line;
            all += "\r\n";
        }
        return all;
    }();
    return text;
}

// Every measured line rate of each case, lines per second.
std::vector<double> ratesReadLine;
std::vector<double> ratesReadLineInto;
std::vector<double> ratesMemchr;
std::vector<double> ratesMemchrStrings;

void Record(std::vector<double>& ARates, double ASeconds) {
    ARates.push_back(static_cast<double>(kLines) / ASeconds);
}

// Connects a handler to a server sending every line, reads kLines lines with AReadOne (which
// answers a line's length) and records the time of the reading alone.
template <class ReadOne>
void ReadLines(benchmark::State& state, std::vector<double>& ARates, ReadOne&& AReadOne) {
    const std::string& lines = Lines();
    for (auto _ : state) {
        bench::TSendingServer server(lines, static_cast<std::int64_t>(lines.size()));
        ko::TKoIOHandlerStack handler(nullptr);
        ko::TKoTCPClient client(nullptr);
        bench::ConnectClient(client, handler, server.Port());
        const auto start = std::chrono::steady_clock::now();
        std::size_t bytes = 0;
        for (std::int64_t i = 0; i < kLines; ++i) bytes += AReadOne(handler);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (bytes + 2 * static_cast<std::size_t>(kLines) != lines.size())
            state.SkipWithError("lines lost");
        state.SetIterationTime(took.count());
        Record(ARates, took.count());
    }
    state.SetItemsProcessed(state.iterations() * kLines);
}

void BM_ReadLine(benchmark::State& state) {
    ReadLines(state, ratesReadLine, [](ko::TKoIOHandler& AHandler) {
        std::string line = AHandler.ReadLine();
        benchmark::DoNotOptimize(line);
        return line.size();
    });
}

// One string for every line: its storage is reused once it is as long as the longest line.
void BM_ReadLineInto(benchmark::State& state) {
    std::string line;
    ReadLines(state, ratesReadLineInto, [&line](ko::TKoIOHandler& AHandler) {
        AHandler.ReadLineInto(line);
        benchmark::DoNotOptimize(line);
        return line.size();
    });
}

// The splitter, also copying each line into a new std::string as ReadLine answers it: the
// floor for any line reader that returns its lines as strings.
template <bool ACopyLines>
void MemchrSplit(benchmark::State& state, std::vector<double>& ARates) {
    const std::string& lines = Lines();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const char* cursor = lines.data();
        const char* const end = lines.data() + lines.size();
        std::int64_t count = 0;
        while (cursor < end) {
            const char* lf = static_cast<const char*>(std::memchr(cursor, '\n', end - cursor));
            if (lf == nullptr) break;
            std::size_t length = static_cast<std::size_t>(lf - cursor);
            if (length > 0 && cursor[length - 1] == '\r') --length;
            if constexpr (ACopyLines) {
                std::string line(cursor, length);
                benchmark::DoNotOptimize(line);
            } else {
                std::string_view line(cursor, length);
                benchmark::DoNotOptimize(line);
            }
            ++count;
            cursor = lf + 1;
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (count != kLines) state.SkipWithError("lines lost");
        state.SetIterationTime(took.count());
        Record(ARates, took.count());
    }
    state.SetItemsProcessed(state.iterations() * kLines);
}

void BM_MemchrSplit(benchmark::State& state) {
    MemchrSplit<false>(state, ratesMemchr);
}
void BM_MemchrSplitToStrings(benchmark::State& state) {
    MemchrSplit<true>(state, ratesMemchrStrings);
}

BENCHMARK(BM_MemchrSplit)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemchrSplitToStrings)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLine)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLineInto)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (!bench::RunBenchmarks(argc, argv)) return 1;
    const double readLine = bench::Median(ratesReadLine);
    const double readLineInto = bench::Median(ratesReadLineInto);
    const double memchr = bench::Median(ratesMemchr);
    const double strings = bench::Median(ratesMemchrStrings);
    if (memchr > 0) {
        std::printf("medians: memchr splitter %.2f M lines/s\n", memchr / 1e6);
        std::printf("medians: ReadLineInto (reused string) %.2f M lines/s, ratio %.3f\n",
                    readLineInto / 1e6, readLineInto / memchr);
        std::printf("medians: ReadLine (new string) %.2f M lines/s, ratio %.3f\n", readLine / 1e6,
                    readLine / memchr);
        std::printf("medians: splitter into new strings %.2f M lines/s, ratio %.3f\n",
                    strings / 1e6, strings / memchr);
    }
    return 0;
}
