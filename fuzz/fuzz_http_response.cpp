// Feeds arbitrary bytes to the HTTP client as everything a server answers: status lines, heads,
// bodies in every framing, redirects, challenges, cookies and compressed content, across as many
// connections as the client opens. The client may refuse the answer, never crash or loop.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ko/core/KoException.h"
#include "ko/http/KoHTTP.h"
#include "ko/http/KoZLibCompressor.h"
#include "ko/platform/Streams.h"
#include "support/MemoryTransport.h"

namespace {

using namespace ko;

/// The bytes of each fill: the settings byte's top bits pick 1, 98, ... 680.
constexpr std::size_t PieceSizeStep = 97;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (Size < 1) return 0;
    // The first byte picks the client's settings and how the bytes arrive.
    const std::uint8_t settings = Data[0];
    // The server's bytes, a few at a time, then its close; what the client sends goes unread.
    test::TKoMemoryTransport handler;
    handler.Serve(std::string_view(reinterpret_cast<const char*>(Data + 1), Size - 1),
                  1 + (settings >> 5) * PieceSizeStep);
    handler.SetCloseAtEnd(true);
    TKoZLibCompressor compressor(nullptr);
    TKoHTTP http(nullptr);
    http.SetIOHandler(&handler);
    http.SetHandleRedirects((settings & 1) != 0);
    if ((settings & 2) != 0) http.SetCompressor(&compressor);
    if ((settings & 4) != 0) {
        http.Request()->SetUsername("user");
        http.Request()->SetPassword("secret");
        http.SetHTTPOptions(TKoHTTPOptions{hoInProcessAuth});
    }
    http.SetProtocolVersion((settings & 8) != 0 ? pv1_0 : pv1_1);
    const char* method = (settings & 16) != 0 ? "HEAD" : "GET";
    for (int request = 0; request < 2; ++request) {
        TStringStream body;
        try {
            http.PerformRequest(method, "http://127.0.0.1:8080/a/b.html", nullptr, &body, {});
        } catch (const Exception&) {
            // Refusing what a server sent is the expected outcome for most inputs.
        }
    }
    return 0;
}
