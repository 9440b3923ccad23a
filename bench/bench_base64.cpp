// Base64 encoding speed: 1 MiB of random bytes through EncodeStream and EncodeText.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "ko/http/KoCoderMIME.h"
#include "ko/platform/Streams.h"

namespace {

// Three cases share this size: two encode the same bytes, and the third decodes the text those
// bytes encode to. Input and coder are prepared before each timed loop, so the rounds measure the
// coder's call and, for the stream, a rewind.
constexpr std::int64_t kInputSize = 1024 * 1024;

std::string RandomBytes(std::size_t ALength) {
    // The fixed seed gives each call the same bytes, so the cases work on equal input.
    std::mt19937 random(1);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string bytes(ALength, '\0');
    for (char& c : bytes) c = static_cast<char>(byte(random));
    return bytes;
}

void BM_EncodeStream(benchmark::State& state) {
    const std::string input = RandomBytes(kInputSize);
    ko::TMemoryStream stream;
    stream.WriteBuffer(input.data(), kInputSize);
    ko::TKoEncoderMIME encoder(nullptr);
    for (auto _ : state) {
        // One stream serves all rounds, so each must start it again from the first byte.
        stream.SetPosition(0);
        benchmark::DoNotOptimize(encoder.EncodeStream(&stream, kInputSize));
    }
    state.SetBytesProcessed(state.iterations() * kInputSize);
}
BENCHMARK(BM_EncodeStream);

void BM_EncodeText(benchmark::State& state) {
    const std::string input = RandomBytes(kInputSize);
    ko::TKoEncoderMIME encoder(nullptr);
    for (auto _ : state) benchmark::DoNotOptimize(encoder.EncodeText(input));
    state.SetBytesProcessed(state.iterations() * kInputSize);
}
BENCHMARK(BM_EncodeText);

void BM_DecodeText(benchmark::State& state) {
    ko::TKoEncoderMIME encoder(nullptr);
    const std::string encoded = encoder.EncodeText(RandomBytes(kInputSize));
    ko::TKoDecoderMIME decoder(nullptr);
    for (auto _ : state) benchmark::DoNotOptimize(decoder.DecodeText(encoded));
    // Counts the Base64 text read, about 4 characters for every 3 bytes, whereas the encoding
    // cases count raw bytes; the rates are not directly comparable.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(encoded.size()));
}
BENCHMARK(BM_DecodeText);

}  // namespace

BENCHMARK_MAIN();
