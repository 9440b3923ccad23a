// An in-memory transport for tests and fuzz targets: an I/O handler that serves scripted input
// (bytes, a wait that times out, the peer's close), records what is written, and, as
// TKoFailingTransport, fails on its n-th operation so a test can walk every failure path.
#pragma once

#include <cstddef>
#include <deque>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ko/core/KoException.h"
#include "ko/core/KoResourceStrings.h"
#include "ko/core/KoSys.h"
#include "ko/net/KoIOHandler.h"
#include "ko/net/KoIntercept.h"

namespace ko::test {

/// One thing the scripted peer does when the handler asks for input.
struct TPeerStep {
    enum TKind { Bytes, Silence, Close } Kind;
    std::string Data;
};
inline TPeerStep Chunk(std::string AData) {
    return {TPeerStep::Bytes, std::move(AData)};
}
inline TPeerStep Silence() {
    return {TPeerStep::Silence, {}};
}
inline TPeerStep PeerCloses() {
    return {TPeerStep::Close, {}};
}

/// A transport over a script: each FillInputBuffer takes the next step. An exhausted script stays
/// silent, or with CloseAtEnd closes as a server does once its bytes are used up. Every send is
/// recorded; a reopen (the client's next connect) goes on with the rest of the script.
class TKoMemoryTransport : public TKoIOHandler {
public:
    explicit TKoMemoryTransport(TComponent* AOwner = nullptr) : TKoIOHandler(AOwner) {}

    /// Appends ASteps to the script.
    void Script(std::initializer_list<TPeerStep> ASteps) {
        steps_.insert(steps_.end(), ASteps.begin(), ASteps.end());
    }
    /// Appends AData as steps of APieceSize bytes each (0: one step for all of it).
    void Serve(std::string_view AData, std::size_t APieceSize = 0) {
        const std::size_t piece = APieceSize == 0 ? AData.size() : APieceSize;
        for (std::size_t at = 0; at < AData.size(); at += piece)
            steps_.push_back(Chunk(std::string(AData.substr(at, piece))));
    }
    void SetCloseAtEnd(bool AValue) { closeAtEnd_ = AValue; }

    int FillInputBuffer(bool ARaiseExceptionIfDisconnected, int ATimeout,
                        bool ARaiseExceptionOnTimeout) override {
        TimeoutsSeen.push_back(ATimeout);
        DetectDisconnect(ARaiseExceptionIfDisconnected, false);
        if (!transportOpen_) return 0;
        const TPeerStep step = TakeStep();
        if (step.Kind == TPeerStep::Silence) {
            if (ARaiseExceptionOnTimeout) EKoReadTimeout::RaiseNew(RSReadTimeout);
            return -1;
        }
        TBytes bytes = TextToBytes(step.Data);
        if (!bytes.empty() && Intercept()) Intercept()->HandleReceive(bytes);
        const int count = static_cast<int>(bytes.size());
        if (count > 0) PendingInput()->Append(std::move(bytes));
        if (count == 0) MarkPeerClosed();
        DetectDisconnect(ARaiseExceptionIfDisconnected, false);
        return count;
    }

    void DetectDisconnect(bool ARaiseExceptionIfDisconnected, bool AIgnoreBuffer) override {
        if (PeerClosed() && transportOpen_) {
            transportOpen_ = false;
            CloseHandler();
            ReportStatus(hsDisconnected);
        }
        const bool gone = !transportOpen_;
        if (gone && ARaiseExceptionIfDisconnected && PendingInput() &&
            (PendingInput()->ByteCount() == 0 || AIgnoreBuffer))
            RaisePeerClosed();
    }

    void PollSource(int ATimeout) override {
        if (IsConnected()) FillInputBuffer(false, ATimeout, false);
    }

    void OpenHandler() override {
        TKoIOHandler::OpenHandler();
        transportOpen_ = true;
    }

    void TransmitBytes(TBytes& VBytes) override {
        TKoIOHandler::TransmitBytes(VBytes);
        Sends.push_back(BytesToText(VBytes));
    }

    void WriteText(const std::string& AText) override {
        if (!FailOnText.empty() && AText == FailOnText) EKoException::RaiseNew("write failed");
        TKoIOHandler::WriteText(AText);
    }

    /// Everything sent so far, in order.
    std::string AllSent() const {
        std::string all;
        for (const std::string& send : Sends) all += send;
        return all;
    }

    std::vector<std::string> Sends;
    std::vector<int> TimeoutsSeen;
    /// A text whose WriteText raises EKoException "write failed" (empty: none).
    std::string FailOnText;

private:
    TPeerStep TakeStep() {
        if (steps_.empty()) return closeAtEnd_ ? PeerCloses() : Silence();
        TPeerStep step = std::move(steps_.front());
        steps_.pop_front();
        return step;
    }

    std::deque<TPeerStep> steps_;
    bool transportOpen_ = false;
    bool closeAtEnd_ = false;
};

/// A memory transport whose AFailAt-th operation (counting fills of the input buffer and
/// transmits together, from 1) raises EKoException "transport failed" instead of happening.
class TKoFailingTransport : public TKoMemoryTransport {
public:
    explicit TKoFailingTransport(int AFailAt) : failAt_(AFailAt) {}

    int FillInputBuffer(bool ARaiseExceptionIfDisconnected, int ATimeout,
                        bool ARaiseExceptionOnTimeout) override {
        CountOperation();
        return TKoMemoryTransport::FillInputBuffer(ARaiseExceptionIfDisconnected, ATimeout,
                                                   ARaiseExceptionOnTimeout);
    }
    void TransmitBytes(TBytes& VBytes) override {
        CountOperation();
        TKoMemoryTransport::TransmitBytes(VBytes);
    }
    /// Whether the failing operation was reached.
    bool Failed() const { return operations_ >= failAt_; }

private:
    void CountOperation() {
        if (++operations_ == failAt_) EKoException::RaiseNew("transport failed");
    }

    int failAt_;
    int operations_ = 0;
};

}  // namespace ko::test
