// Feeds arbitrary bytes to the HTTP client as everything a server answers: status lines, heads,
// bodies in every framing, redirects, challenges, cookies and compressed content, across as many
// connections as the client opens. The client may refuse the answer, never crash or loop.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ko/core/KoException.h"
#include "ko/core/KoResourceStrings.h"
#include "ko/http/KoHTTP.h"
#include "ko/http/KoZLibCompressor.h"
#include "ko/net/KoIOHandler.h"
#include "ko/platform/Streams.h"

namespace {

using namespace ko;

/// A transport that replays the input as the server's bytes, a few at a time, and closes when
/// they are used up. What the client sends is dropped.
class TReplayHandler : public TKoIOHandler {
public:
    TReplayHandler(const std::uint8_t* AData, std::size_t ASize, std::size_t APiece)
        : TKoIOHandler(nullptr), data_(AData), size_(ASize), piece_(APiece) {}

    int FillInputBuffer(bool ARaiseExceptionIfDisconnected, int, bool) override {
        DetectDisconnect(ARaiseExceptionIfDisconnected, false);
        if (!OpenFlag()) {
            if (ARaiseExceptionIfDisconnected) EKoException::RaiseNew(RSNotConnected);
            return 0;
        }
        if (position_ == size_) {
            // The server closes once its bytes are used up.
            MarkPeerClosed();
            DetectDisconnect(ARaiseExceptionIfDisconnected, false);
            return 0;
        }
        const std::size_t count = std::min(piece_, size_ - position_);
        PendingInput()->Append(TBytes(data_ + position_, data_ + position_ + count));
        position_ += count;
        return static_cast<int>(count);
    }
    void DetectDisconnect(bool ARaiseExceptionIfDisconnected, bool AIgnoreBuffer) override {
        if (PeerClosed() && OpenFlag()) CloseHandler();
        const bool gone = !OpenFlag() || PeerClosed();
        if (gone && ARaiseExceptionIfDisconnected && PendingInput() &&
            (PendingInput()->ByteCount() == 0 || AIgnoreBuffer))
            RaisePeerClosed();
    }
    void PollSource(int ATimeout) override {
        if (IsConnected()) FillInputBuffer(false, ATimeout, false);
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
    std::size_t piece_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (Size < 1) return 0;
    // The first byte picks the client's settings and how the bytes arrive.
    const std::uint8_t settings = Data[0];
    TReplayHandler handler(Data + 1, Size - 1, 1 + (settings >> 5) * 97);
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
