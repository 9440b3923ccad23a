// Reading 1 GiB from a loopback server until it closes: ReadToStream of a TKoTCPClient's handler
// into a discarding stream, beside a raw recv loop on the same kind of connection, with the
// handler's RecvBufferSize and the raw buffer at 32 KiB and at 256 KiB. After the cases, the
// medians of every run of each case and their ratio are printed; run with
// --benchmark_enable_random_interleaving=true so that a busy moment hits both sides alike.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <vector>

#include "BenchSupport.h"
#include "ko/net/KoIOHandlerStack.h"
#include "ko/net/KoTCPClient.h"

namespace {

const std::int64_t kTotal = bench::SizeFromEnvironment(std::int64_t{1} << 30);

std::string Pattern() {
    std::string pattern(256 * 1024, '\0');
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>(i * 31);
    return pattern;
}

// Every measured throughput of each case, bytes per second, by buffer size.
std::map<std::int64_t, std::vector<double>> ratesKo;
std::map<std::int64_t, std::vector<double>> ratesRaw;

void Record(std::map<std::int64_t, std::vector<double>>& ARates, std::int64_t ABufferSize,
            double ASeconds) {
    ARates[ABufferSize].push_back(static_cast<double>(kTotal) / ASeconds);
}

std::int64_t ReadWithClient(int APort, int ARecvBufferSize) {
    ko::TKoIOHandlerStack handler(nullptr);
    handler.SetRecvBufferSize(ARecvBufferSize);
    ko::TKoTCPClient client(nullptr);
    bench::ConnectClient(client, handler, APort);
    ko::TNullStream sink;
    handler.ReadToStream(&sink, -1, true);
    return sink.Size();
}

std::int64_t ReadRaw(int APort, std::size_t ABufferSize) {
    const int fd = bench::ConnectRaw(APort);
    std::vector<char> buffer(ABufferSize);
    std::int64_t total = 0;
    for (;;) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        total += n;
    }
    ::close(fd);
    return total;
}

template <class Reader>
void RunCase(benchmark::State& state, std::map<std::int64_t, std::vector<double>>& ARates,
             Reader&& ARead) {
    const std::string pattern = Pattern();
    const std::int64_t bufferSize = state.range(0);
    for (auto _ : state) {
        bench::TSendingServer server(pattern, kTotal);
        const auto start = std::chrono::steady_clock::now();
        const std::int64_t received = ARead(server.Port(), bufferSize);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (received != kTotal) state.SkipWithError("short read");
        state.SetIterationTime(took.count());
        Record(ARates, bufferSize, took.count());
    }
    state.SetBytesProcessed(state.iterations() * kTotal);
}

void BM_ReadToStream(benchmark::State& state) {
    RunCase(state, ratesKo, [](int APort, std::int64_t ASize) {
        return ReadWithClient(APort, static_cast<int>(ASize));
    });
}

void BM_RawRecv(benchmark::State& state) {
    RunCase(state, ratesRaw, [](int APort, std::int64_t ASize) {
        return ReadRaw(APort, static_cast<std::size_t>(ASize));
    });
}

BENCHMARK(BM_RawRecv)->Arg(32 * 1024)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadToStream)->Arg(32 * 1024)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawRecv)->Arg(256 * 1024)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadToStream)->Arg(256 * 1024)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (!bench::RunBenchmarks(argc, argv)) return 1;
    for (const auto& [size, raw] : ratesRaw) {
        const auto ko = ratesKo.find(size);
        if (ko == ratesKo.end()) continue;
        const double koMedian = bench::Median(ko->second);
        const double rawMedian = bench::Median(raw);
        std::printf(
            "buffer %lld KiB, medians of %zu and %zu runs: ReadToStream %.2f GB/s, raw recv %.2f "
            "GB/s, ratio %.3f\n",
            static_cast<long long>(size / 1024), ko->second.size(), raw.size(), koMedian / 1e9,
            rawMedian / 1e9, koMedian / rawMedian);
    }
    return 0;
}
