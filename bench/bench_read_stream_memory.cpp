// Peak memory of ReadToStream into a discarding stream: run once per size, each in a fresh process,
// e.g. `bench_read_stream_memory 256` and `bench_read_stream_memory 1024` (MiB). Prints the
// process's peak resident size (VmHWM) before and after the read; a flat peak across sizes shows
// that nothing grows with the amount read.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "BenchSupport.h"
#include "ko/net/KoIOHandlerStack.h"
#include "ko/net/KoTCPClient.h"

namespace {

// The peak resident set size of this process so far, in KiB (0 when unknown).
long PeakResidentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::int64_t mebibytes = argc > 1 ? std::strtoll(argv[1], nullptr, 10) : 1024;
    const std::int64_t total = mebibytes << 20;
    std::string pattern(256 * 1024, 'm');

    bench::TSendingServer server(pattern, total);
    ko::TKoIOHandlerStack handler(nullptr);
    ko::TKoTCPClient client(nullptr);
    bench::ConnectClient(client, handler, server.Port());
    const long before = PeakResidentKiB();

    ko::TNullStream sink;
    handler.ReadToStream(&sink, -1, true);
    const long after = PeakResidentKiB();

    std::printf("read %lld MiB: VmHWM before %ld KiB, after %ld KiB, growth %ld KiB\n",
                static_cast<long long>(sink.Size() >> 20), before, after, after - before);
    return sink.Size() == total ? 0 : 1;
}
