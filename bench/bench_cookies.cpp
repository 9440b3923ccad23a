// The "Cookie" line of a request when a host has set many large cookies: building the value and
// placing it in the request head, and whole requests to a loopback server that answers each
// head with an empty 200.
#include <benchmark/benchmark.h>

#include <sys/socket.h>

#include <string>

#include "BenchSupport.h"
#include "ko/http/KoCookie.h"
#include "ko/http/KoCookieManager.h"
#include "ko/http/KoHTTP.h"
#include "ko/http/KoHTTPHeaderInfo.h"
#include "ko/http/KoURI.h"

namespace {

using namespace ko;

const std::string kHost = "127.0.0.1";

/// A cookie of 4 KiB: name and value of 4096 bytes together.
std::string CookieText(int AIndex) {
    std::string name = "c";
    name += std::to_string(AIndex);
    return name + "=" + std::string(4096 - name.size(), 'a' + AIndex % 26) + "; Path=/";
}

/// ACount cookies set by the host as its answers would set them (the store's limits apply).
void SetByTheHost(TKoCookieManager& AManager, int ACount) {
    for (int i = 0; i < ACount; ++i) AManager.AddCookieText(CookieText(i), kHost);
}

/// ACount cookies put into the store's index directly, past any limit the store applies.
void StoreDirectly(TKoCookieManager& AManager, int ACount) {
    for (int i = 0; i < ACount; ++i) {
        TKoCookieRFC2109* cookie = AManager.CookieCollection()->AddRfc2109();
        cookie->LoadText(CookieText(i));
        cookie->SetDomain(kHost);
        AManager.CookieCollection()->IndexCookie(cookie);
    }
}

/// What the client does per request: the value, then the line in the request's head.
void BuildCookieLine(benchmark::State& AState, TKoCookieManager& AManager) {
    TKoURI uri("http://" + kHost + "/page");
    TKoRequestHeaderInfo request;
    std::size_t bytes = 0;
    for (auto _ : AState) {
        request.ComposeHeaders();
        const std::string value = AManager.CookieHeaderFor(&uri, false);
        request.WireHeaders()->SetHeader("Cookie", value);
        bytes = value.size();
        benchmark::DoNotOptimize(request.WireHeaders()->Count());
    }
    AState.counters["header_bytes"] = static_cast<double>(bytes);
    AState.counters["head_lines"] = request.WireHeaders()->Count();
}

void BM_CookieLineSetByHost(benchmark::State& AState) {
    TKoCookieManager manager(nullptr);
    SetByTheHost(manager, static_cast<int>(AState.range(0)));
    AState.counters["stored"] = manager.CookieCollection()->Count();
    BuildCookieLine(AState, manager);
}
BENCHMARK(BM_CookieLineSetByHost)->Arg(50)->Arg(3000)->Unit(benchmark::kMillisecond);

void BM_CookieLineStoredDirectly(benchmark::State& AState) {
    TKoCookieManager manager(nullptr);
    StoreDirectly(manager, static_cast<int>(AState.range(0)));
    AState.counters["stored"] = manager.CookieCollection()->Count();
    BuildCookieLine(AState, manager);
    AState.SetComplexityN(AState.range(0));
}
BENCHMARK(BM_CookieLineStoredDirectly)
    ->Arg(50)
    ->Arg(500)
    ->Arg(3000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

/// Answers every request head on one kept connection with an empty 200 until the client closes.
class TAnsweringServer {
public:
    TAnsweringServer() : listener_(Listen()), thread_([this] { Serve(); }) {}
    ~TAnsweringServer() {
        thread_.join();
        ::close(listener_);
    }
    int Port() const { return port_; }

private:
    int Listen() {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        auto* raw = reinterpret_cast<sockaddr*>(&address);
        if (fd < 0 || ::bind(fd, raw, length) != 0 || ::listen(fd, 1) != 0 ||
            ::getsockname(fd, raw, &length) != 0)
            throw std::runtime_error("server: cannot listen");
        port_ = ntohs(address.sin_port);
        return fd;
    }

    void Serve() {
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) return;
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
        std::string pending;
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            pending.append(buffer, static_cast<std::size_t>(got));
            // Only the last bytes can complete a head: look at the tail, not the whole.
            const std::size_t from =
                pending.size() > std::size_t(got) + 3 ? pending.size() - got - 3 : 0;
            if (pending.find("\r\n\r\n", from) == std::string::npos) continue;
            pending.clear();
            ::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
        }
        ::close(connection);
    }

    int port_ = 0;
    int listener_;
    std::thread thread_;
};

void RunRequests(benchmark::State& AState, TKoCookieManager& AManager) {
    TAnsweringServer server;
    {
        TKoHTTP http(nullptr);
        http.SetReadTimeout(60000);
        http.SetCookieManager(&AManager);
        const std::string url = "http://" + kHost + ":" + std::to_string(server.Port()) + "/page";
        for (auto _ : AState) benchmark::DoNotOptimize(http.GetText(url));
        http.SetCookieManager(nullptr);
    }
    AState.counters["stored"] = AManager.CookieCollection()->Count();
}

void BM_RequestWithCookiesSetByHost(benchmark::State& AState) {
    TKoCookieManager manager(nullptr);
    SetByTheHost(manager, static_cast<int>(AState.range(0)));
    RunRequests(AState, manager);
}
BENCHMARK(BM_RequestWithCookiesSetByHost)->Arg(50)->Arg(3000)->Unit(benchmark::kMillisecond);

void BM_RequestWithCookiesStoredDirectly(benchmark::State& AState) {
    TKoCookieManager manager(nullptr);
    StoreDirectly(manager, static_cast<int>(AState.range(0)));
    RunRequests(AState, manager);
}
BENCHMARK(BM_RequestWithCookiesStoredDirectly)->Arg(3000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
