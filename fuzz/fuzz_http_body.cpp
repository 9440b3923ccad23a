// Feeds arbitrary bytes to the response head reader and the body reader alone, over the in-memory
// transport and without a client: a head in any shape, then a body in the framing it announces,
// decoded when it says so. Either reader may refuse; neither may crash, loop or overrun.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ko/core/KoException.h"
#include "ko/http/KoHTTPBody.h"
#include "ko/http/KoHTTPHead.h"
#include "ko/http/KoZLibCompressor.h"
#include "ko/platform/Streams.h"
#include "support/MemoryTransport.h"

namespace {

using namespace ko;

/// The bytes of each fill: the settings byte's top bits pick 1, 38, ... 556.
constexpr std::size_t PieceSizeStep = 37;
/// A tight bound on head and trailer lines, so inputs reach past it cheaply.
constexpr std::int32_t TightLineLimit = 2;
constexpr std::int32_t UsualLineLimit = 255;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (Size < 1) return 0;
    // The first byte picks the method, the decoder, the line bounds and how the bytes arrive.
    const std::uint8_t settings = Data[0];
    test::TKoMemoryTransport transport;
    transport.OpenHandler();
    transport.Serve(std::string_view(reinterpret_cast<const char*>(Data + 1), Size - 1),
                    1 + (settings >> 4) * PieceSizeStep);
    transport.SetCloseAtEnd(true);
    TKoZLibCompressor compressor(nullptr);
    const std::int32_t lineLimit = (settings & 4) != 0 ? TightLineLimit : UsualLineLimit;
    TKoHTTPResponse response;
    TStringStream body;
    response.SetBodyStream(&body);
    try {
        ReadResponseHead({&transport, lineLimit, [&] { transport.CloseHandler(); }}, &response);
        TKoBodyReadContext context;
        context.Handler = &transport;
        context.RequestMethod = (settings & 1) != 0 ? "HEAD" : "GET";
        context.Compressor = (settings & 2) != 0 ? &compressor : nullptr;
        context.TrailerLineLimit = lineLimit;
        context.Events = &transport;
        context.EndConnection = [&] { transport.CloseHandler(); };
        ReadBody(context, &response);
    } catch (const Exception&) {
        // Refusing a head or a body is the expected outcome for most inputs.
    }
    return 0;
}
