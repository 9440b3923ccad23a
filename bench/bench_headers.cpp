// Header record speed: parsing a realistic 15-line response head (the parse alone, and setting
// the received text plus the parse), and composing a request head.
#include <benchmark/benchmark.h>

#include <string>

#include "ko/http/KoHTTPHeaderInfo.h"

namespace {

// Each case sets up one header record before its loop and reuses it in every round, so
// construction is not measured and a round starts with what the previous one left. Parsing goes
// from the record's wire lines to its fields, composing from the fields to the wire lines. Each
// round ends by reading a result through DoNotOptimize, so that the compiler must keep that value.
const char* const ResponseHead =
    "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
    "Server: Apache/2.4.57 (Debian)\r\n"
    "Last-Modified: Sat, 05 Nov 1994 08:49:37 GMT\r\n"
    "ETag: \"2aa6-5e0e9ba5ec9c0\"\r\n"
    "Accept-Ranges: bytes\r\n"
    "Content-Length: 10918\r\n"
    "Vary: Accept-Encoding\r\n"
    "Cache-Control: max-age=3600, public\r\n"
    "Expires: Sun, 06 Nov 1994 09:49:37 GMT\r\n"
    "Keep-Alive: timeout=5, max=100\r\n"
    "Connection: Keep-Alive\r\n"
    "Content-Type: text/html; charset=UTF-8\r\n"
    "Set-Cookie: session=38afes7a8; Path=/; HttpOnly\r\n"
    "X-Frame-Options: SAMEORIGIN\r\n"
    "Strict-Transport-Security: max-age=63072000\r\n";

void BM_ParseResponseHead(benchmark::State& state) {
    ko::TKoResponseHeaderInfo response;
    // Stored once, outside the timing: every round parses these same lines again.
    response.WireHeaders()->SetText(ResponseHead);
    for (auto _ : state) {
        response.ParseHeaders();
        benchmark::DoNotOptimize(response.ContentLength());
    }
}
BENCHMARK(BM_ParseResponseHead);

void BM_SetTextAndParseResponseHead(benchmark::State& state) {
    ko::TKoResponseHeaderInfo response;
    for (auto _ : state) {
        // Storing the text is timed here, so this figure less that of BM_ParseResponseHead
        // approximates the cost of SetText.
        response.WireHeaders()->SetText(ResponseHead);
        response.ParseHeaders();
        benchmark::DoNotOptimize(response.ContentLength());
    }
}
BENCHMARK(BM_SetTextAndParseResponseHead);

void BM_ComposeRequestHead(benchmark::State& state) {
    ko::TKoRequestHeaderInfo request;
    request.SetHost("example.org:8888");
    request.SetContentType("text/html");
    request.SetAcceptEncoding("identity");
    // Added as a whole "Name: value" line, unlike the fields above, which have their own setters.
    request.CustomHeaders()->Add("X-Request-Id: 7b2c9a");
    for (auto _ : state) {
        request.ComposeHeaders();
        benchmark::DoNotOptimize(request.WireHeaders()->Count());
    }
}
BENCHMARK(BM_ComposeRequestHead);

}  // namespace

BENCHMARK_MAIN();
