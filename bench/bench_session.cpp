// ko::Session under load and beside the bare client it is built on, against a server the caller
// starts (bench/session_vs_curl.sh starts nginx):
//
//   bench_session threads URL COUNT THREADS [--size BYTES] [--max-connections N]
//       COUNT GETs of URL spread over THREADS threads sharing one session; prints the wall time
//       from the first thread's start to the last one's end and the connections it opened.
//   bench_session overhead URL COUNT [--size BYTES] [--blocks N]
//       COUNT sequential GETs through a bare TKoHTTP on its kept connection and COUNT through a
//       session, in N alternating blocks (bare, session, session, bare, ...; 10 by default) so
//       that a drift of the machine's load falls on both alike; prints microseconds a request,
//       wall and CPU time.
//
// Every answer must be a 200 whose body has BYTES bytes (without --size, as many as the first
// answer's, which must not be empty); anything else ends the program with exit code 1 before a
// figure is printed, so a failure cannot pass for speed.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ko/fetch/Session.h"
#include "ko/http/KoHTTP.h"

namespace {

using Clock = std::chrono::steady_clock;

// Called from any thread while others still run requests: _Exit, because exit would run the
// destructors of what those threads are using.
[[noreturn]] void Fail(const std::string& AWhy) {
    std::fprintf(stderr, "bench_session: %s\n", AWhy.c_str());
    std::fflush(nullptr);
    std::_Exit(1);
}

[[noreturn]] void Usage() {
    std::fprintf(stderr,
                 "usage: bench_session threads URL COUNT THREADS [--size BYTES] "
                 "[--max-connections N]\n"
                 "       bench_session overhead URL COUNT [--size BYTES] [--blocks N]\n");
    std::exit(2);
}

long long Number(const char* AText, long long AMinimum) {
    char* end = nullptr;
    const long long value = std::strtoll(AText, &end, 10);
    if (end == AText || *end != '\0' || value < AMinimum) Usage();
    return value;
}

struct Options {
    std::optional<std::size_t> size;
    std::optional<std::size_t> maxConnections;
    int blocks = 10;
};

Options ReadOptions(int argc, char** argv, int AFirst) {
    Options options;
    for (int i = AFirst; i < argc; i += 2) {
        const std::string_view name = argv[i];
        if (i + 1 >= argc) Usage();
        if (name == "--size")
            options.size = static_cast<std::size_t>(Number(argv[i + 1], 0));
        else if (name == "--max-connections")
            options.maxConnections = static_cast<std::size_t>(Number(argv[i + 1], 1));
        else if (name == "--blocks")
            options.blocks = static_cast<int>(Number(argv[i + 1], 1));
        else
            Usage();
    }
    return options;
}

// The size every body must have: the one asked for, else that of a first answer fetched
// outside the timing.
class BodyCheck {
public:
    explicit BodyCheck(std::optional<std::size_t> ASize) : size_(ASize) {}

    void Expect(int AStatus, std::size_t ASize, long long AIndex) {
        if (!size_) {
            std::lock_guard<std::mutex> hold(lock_);
            if (!size_) {
                if (ASize == 0) Fail("the first answer's body is empty");
                size_ = ASize;
            }
        }
        if (AStatus != 200 || ASize != *size_)
            Fail("request " + std::to_string(AIndex) + " got status " + std::to_string(AStatus) +
                 " and " + std::to_string(ASize) + " bytes, not 200 and " + std::to_string(*size_));
    }

private:
    std::mutex lock_;
    std::optional<std::size_t> size_;
};

double SecondsSince(Clock::time_point AStart) {
    return std::chrono::duration<double>(Clock::now() - AStart).count();
}

// The process's CPU time, user and system (the overhead mode runs on one thread): beside the
// wall time of a request that mostly waits for the server, it shows what the client spends.
double CpuSeconds() {
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

int RunThreads(const std::string& AUrl, long long ACount, long long AThreads,
               const Options& AOptions) {
    ko::Session session;
    if (AOptions.maxConnections) session.SetMaxConnectionsPerOrigin(*AOptions.maxConnections);
    BodyCheck check(AOptions.size);
    std::atomic<long long> next{0};
    auto work = [&] {
        for (long long i = next++; i < ACount; i = next++) {
            try {
                const ko::Response response = session.Get(AUrl);
                check.Expect(response.status, response.body.size(), i);
            } catch (const std::exception& failure) {
                Fail("request " + std::to_string(i) + " failed: " + failure.what());
            }
        }
    };
    const Clock::time_point start = Clock::now();
    std::vector<std::thread> threads;
    for (long long t = 0; t < AThreads; ++t) threads.emplace_back(work);
    for (std::thread& thread : threads) thread.join();
    const double seconds = SecondsSince(start);
    std::printf(
        "threads requests %lld threads %lld seconds %.6f us_per_request %.2f "
        "requests_per_second %.0f connections %llu\n",
        ACount, AThreads, seconds, seconds * 1e6 / static_cast<double>(ACount),
        static_cast<double>(ACount) / seconds,
        static_cast<unsigned long long>(session.ConnectionsOpened()));
    return 0;
}

int RunOverhead(const std::string& AUrl, long long ACount, const Options& AOptions) {
    BodyCheck check(AOptions.size);
    ko::TKoHTTP http(nullptr);
    std::uint64_t bareConnects = 0;
    http.SetOnConnected([&](ko::TComponent*) { ++bareConnects; });
    ko::Session session;

    auto bare = [&](long long AIndex) {
        const std::string body = http.GetText(AUrl);
        check.Expect(http.Response()->StatusCode(), body.size(), AIndex);
    };
    auto pooled = [&](long long AIndex) {
        const ko::Response response = session.Get(AUrl);
        check.Expect(response.status, response.body.size(), AIndex);
    };

    double bareSeconds = 0;
    double sessionSeconds = 0;
    double bareCpu = 0;
    double sessionCpu = 0;
    try {
        // The connects happen here, outside the timing: what is timed is a kept connection.
        bare(-1);
        pooled(-1);
        const int blocks = static_cast<int>(std::min<long long>(AOptions.blocks, ACount));
        long long done = 0;
        for (int block = 0; block < blocks; ++block) {
            const long long end = ACount * (block + 1) / blocks;
            // bare, session, session, bare, bare, session, ...: each side goes first as often.
            const bool bareFirst = block % 2 == 0;
            for (int side = 0; side < 2; ++side) {
                const bool isBare = (side == 0) == bareFirst;
                const double cpu = CpuSeconds();
                const Clock::time_point start = Clock::now();
                for (long long i = done; i < end; ++i) isBare ? bare(i) : pooled(i);
                (isBare ? bareSeconds : sessionSeconds) += SecondsSince(start);
                (isBare ? bareCpu : sessionCpu) += CpuSeconds() - cpu;
            }
            done = end;
        }
    } catch (const std::exception& failure) {
        Fail(std::string("a request failed: ") + failure.what());
    }
    const double count = static_cast<double>(ACount);
    std::printf(
        "overhead requests %lld bare_us %.2f session_us %.2f difference_us %.2f "
        "bare_cpu_us %.2f session_cpu_us %.2f "
        "bare_connections %llu session_connections %llu\n",
        ACount, bareSeconds * 1e6 / count, sessionSeconds * 1e6 / count,
        (sessionSeconds - bareSeconds) * 1e6 / count, bareCpu * 1e6 / count,
        sessionCpu * 1e6 / count, static_cast<unsigned long long>(bareConnects),
        static_cast<unsigned long long>(session.ConnectionsOpened()));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) Usage();
    const std::string_view mode = argv[1];
    const std::string url = argv[2];
    const long long count = Number(argv[3], 1);
    if (mode == "threads") {
        if (argc < 5) Usage();
        return RunThreads(url, count, Number(argv[4], 1), ReadOptions(argc, argv, 5));
    }
    if (mode == "overhead") return RunOverhead(url, count, ReadOptions(argc, argv, 4));
    Usage();
}
