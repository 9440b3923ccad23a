// URL parsing speed: TKoURI beside libcurl's URL parser on the same typical URLs, each run as
// "parse, then read host and path".
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdlib>
#include <string>

#include "ko/http/KoURI.h"

namespace {

const char* const kUrls[] = {
    "http://example.com/",
    "http://www.example.com/search/results.html?q=networking+library&page=2&lang=en",
    "https://user:secret@api.example.com:8443/v1/items/42",
    "http://[2001:db8::1]:8080/status",
    ("https://cdn.example.org/assets/2024/images/products/category/subcategory/item-12345/large/"
     "photo.jpeg"),
};
const char* const kUrlNames[] = {"short", "query", "userinfo_port", "ipv6", "long_path"};
constexpr int kUrlCount = sizeof(kUrls) / sizeof(kUrls[0]);

void ReadHostAndPath(const ko::TKoURI& uri) {
    benchmark::DoNotOptimize(uri.Host().data());
    benchmark::DoNotOptimize(uri.Path().data());
}

// curl hands out copies of the parts, which the caller frees.
void ReadHostAndPath(CURLU* url) {
    char* host = nullptr;
    char* path = nullptr;
    if (curl_url_get(url, CURLUPART_HOST, &host, 0) != CURLUE_OK) std::abort();
    if (curl_url_get(url, CURLUPART_PATH, &path, 0) != CURLUE_OK) std::abort();
    benchmark::DoNotOptimize(host);
    benchmark::DoNotOptimize(path);
    curl_free(host);
    curl_free(path);
}

void SetCurlUrl(CURLU* url, const char* text) {
    if (curl_url_set(url, CURLUPART_URL, text, 0) != CURLUE_OK) std::abort();
}

// One object parses URL after URL, as the HTTP client's temporary and current URIs do.
void BM_KoParse(benchmark::State& state) {
    const std::string text = kUrls[state.range(0)];
    ko::TKoURI uri;
    for (auto _ : state) {
        uri.Parse(text);
        ReadHostAndPath(uri);
    }
    state.SetLabel(kUrlNames[state.range(0)]);
}
BENCHMARK(BM_KoParse)->DenseRange(0, kUrlCount - 1);

void BM_CurlParse(benchmark::State& state) {
    const char* text = kUrls[state.range(0)];
    CURLU* url = curl_url();
    for (auto _ : state) {
        SetCurlUrl(url, text);
        ReadHostAndPath(url);
    }
    curl_url_cleanup(url);
    state.SetLabel(kUrlNames[state.range(0)]);
}
BENCHMARK(BM_CurlParse)->DenseRange(0, kUrlCount - 1);

// A new object for every URL: construction and destruction count too.
void BM_KoParseFresh(benchmark::State& state) {
    const std::string text = kUrls[state.range(0)];
    for (auto _ : state) {
        const ko::TKoURI uri(text);
        ReadHostAndPath(uri);
    }
    state.SetLabel(kUrlNames[state.range(0)]);
}
BENCHMARK(BM_KoParseFresh)->DenseRange(0, kUrlCount - 1);

void BM_CurlParseFresh(benchmark::State& state) {
    const char* text = kUrls[state.range(0)];
    for (auto _ : state) {
        CURLU* url = curl_url();
        SetCurlUrl(url, text);
        ReadHostAndPath(url);
        curl_url_cleanup(url);
    }
    state.SetLabel(kUrlNames[state.range(0)]);
}
BENCHMARK(BM_CurlParseFresh)->DenseRange(0, kUrlCount - 1);

}  // namespace

BENCHMARK_MAIN();
