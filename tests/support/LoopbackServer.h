// Scripted TCP peers on loopback for the socket tests: a server that runs a list of steps on its
// own thread, a listener that never completes a connect, and a port that refuses connects.
// Every blocking step is bounded, so a broken client fails its test instead of hanging it.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ko/core/KoGlobal.h"
#include "support/TestSockets.h"

namespace ko::test {

enum class TStepKind {
    Accept,
    Send,
    SendInPieces,
    Pause,
    Receive,
    ReceiveUntil,
    ReceiveToEnd,
    ShutdownWrite,
    Reset,
    Close,
    RelayTo,
    HoldOpen
};

/// One step of a server script. Build steps with the functions of namespace step.
struct TServerStep {
    TStepKind Kind = TStepKind::Close;
    std::string Bytes;                // Send, SendInPieces; the terminator of ReceiveUntil
    std::vector<std::size_t> Pieces;  // SendInPieces: sizes of the pieces in order
    std::size_t Count = 0;            // Receive; RelayTo: the port relayed to
    int Milliseconds = 0;             // Pause; SendInPieces: the pause after each piece
};

namespace step {
inline TServerStep Make(TStepKind Kind, std::string Bytes = {},
                        std::vector<std::size_t> Pieces = {}, std::size_t Count = 0,
                        int Milliseconds = 0) {
    TServerStep step;
    step.Kind = Kind;
    step.Bytes = std::move(Bytes);
    step.Pieces = std::move(Pieces);
    step.Count = Count;
    step.Milliseconds = Milliseconds;
    return step;
}

/// Accepts the next connection (an open one is closed first).
inline TServerStep Accept() {
    return Make(TStepKind::Accept);
}
/// Sends all of Bytes.
inline TServerStep Send(std::string Bytes) {
    return Make(TStepKind::Send, std::move(Bytes));
}
/// Sends Bytes cut into pieces of the given sizes (what remains goes last), pausing after
/// each piece but the last so that each arrives on its own.
inline TServerStep SendInPieces(std::string Bytes, std::vector<std::size_t> Pieces,
                                int PauseMilliseconds = 20) {
    return Make(TStepKind::SendInPieces, std::move(Bytes), std::move(Pieces), 0, PauseMilliseconds);
}
inline TServerStep Pause(int Milliseconds) {
    return Make(TStepKind::Pause, {}, {}, 0, Milliseconds);
}
/// Receives exactly Count bytes; they become the next entry of Received().
inline TServerStep Receive(std::size_t Count) {
    return Make(TStepKind::Receive, {}, {}, Count);
}
/// Receives up to and including Text; the bytes become the next entry of Received().
inline TServerStep ReceiveUntil(std::string Text) {
    return Make(TStepKind::ReceiveUntil, std::move(Text));
}
/// Receives until the client closes its side; the bytes become the next entry of Received().
inline TServerStep ReceiveToEnd() {
    return Make(TStepKind::ReceiveToEnd);
}
/// An orderly close of the sending side (FIN); the client reads the end of the stream.
inline TServerStep ShutdownWrite() {
    return Make(TStepKind::ShutdownWrite);
}
/// Drops the connection with a reset (RST): the client sees a connection reset.
inline TServerStep Reset() {
    return Make(TStepKind::Reset);
}
inline TServerStep Close() {
    return Make(TStepKind::Close);
}
/// Connects to Port on the server's loopback address and relays both ways, as a proxy's tunnel
/// does, until both sides have closed: what the client sent past the last receive goes first.
/// A hostile proxy's script answers its client, says more, then relays to a real server.
inline TServerStep RelayTo(std::uint16_t Port) {
    return Make(TStepKind::RelayTo, {}, {}, Port);
}
/// Keeps the connection open and idle until the server is destroyed.
inline TServerStep HoldOpen() {
    return Make(TStepKind::HoldOpen);
}
}  // namespace step

// Plain-socket helpers of the fixtures; tests that need a raw socket use them too.
namespace detail {

using TClock = std::chrono::steady_clock;

/// What, with the text of the calling thread's last socket error.
inline std::string LastErrorText(const std::string& What) {
    return What + ": " + SocketErrorText(LastSocketError());
}

inline void CloseFd(TTestSocket& Fd) {
    if (Fd != NoTestSocket) CloseSocket(Fd);
    Fd = NoTestSocket;
}

/// A loopback address of the version with the given port (0: any).
struct TLoopbackAddress {
    sockaddr_storage Storage{};
    socklen_t Length = 0;

    TLoopbackAddress(TKoIPVersion Version, std::uint16_t Port) {
        if (Version == Ko_IPv6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&Storage);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
            a->sin6_port = htons(Port);
            Length = sizeof(sockaddr_in6);
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&Storage);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a->sin_port = htons(Port);
            Length = sizeof(sockaddr_in);
        }
    }
    const sockaddr* Address() const { return reinterpret_cast<const sockaddr*>(&Storage); }
};

inline int Family(TKoIPVersion Version) {
    return Version == Ko_IPv6 ? AF_INET6 : AF_INET;
}

inline std::string LoopbackHost(TKoIPVersion Version) {
    return Version == Ko_IPv6 ? "::1" : "127.0.0.1";
}

/// A socket bound to the loopback address on a port the system picks; raises
/// std::runtime_error when that fails.
inline TTestSocket BoundSocket(TKoIPVersion Version) {
    TTestSocket fd = OpenSocket(Family(Version), SOCK_STREAM);
    if (fd == NoTestSocket) throw std::runtime_error(LastErrorText("socket"));
    TLoopbackAddress address(Version, 0);
    if (::bind(fd, address.Address(), address.Length) != 0) {
        std::string text = LastErrorText("bind " + LoopbackHost(Version));
        CloseSocket(fd);
        throw std::runtime_error(text);
    }
    return fd;
}

inline std::uint16_t LocalPort(TTestSocket Fd) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    ::getsockname(Fd, reinterpret_cast<sockaddr*>(&storage), &length);
    if (storage.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
}

}  // namespace detail

/// Whether ::1 can be bound here; IPv6 tests skip themselves when it cannot.
inline bool IPv6LoopbackAvailable() {
    try {
        TTestSocket fd = detail::BoundSocket(Ko_IPv6);
        CloseSocket(fd);
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

/// A loopback port that refuses connects: it was free a moment ago (bound, read, closed), and
/// nothing listens on it.
inline std::uint16_t RefusingPort(TKoIPVersion Version = Ko_IPv4) {
    TTestSocket fd = detail::BoundSocket(Version);
    std::uint16_t port = detail::LocalPort(fd);
    CloseSocket(fd);
    return port;
}

/// A TCP server on 127.0.0.1 or ::1 (port chosen by the system) that runs Script once on its own
/// thread, starting at construction. Each blocking step gives up after StepTimeoutMilliseconds
/// and records a failure. When the script ends, its connection stays open until destruction;
/// the destructor stops the thread promptly and closes everything.
class LoopbackServer {
public:
    explicit LoopbackServer(std::vector<TServerStep> Script, TKoIPVersion Version = Ko_IPv4,
                            int StepTimeoutMilliseconds = 10000)
        : script_(std::move(Script)), version_(Version), timeout_(StepTimeoutMilliseconds) {
        listener_ = detail::BoundSocket(Version);
        if (::listen(listener_, 16) != 0 || !wake_.Ready()) {
            std::string text = detail::LastErrorText("listen");
            detail::CloseFd(listener_);
            throw std::runtime_error(text);
        }
        SetNonBlocking(listener_);
        port_ = detail::LocalPort(listener_);
        thread_ = std::thread([this] { RunScript(); });
    }

    ~LoopbackServer() {
        wake_.Signal();
        thread_.join();
        detail::CloseFd(connection_);
        detail::CloseFd(listener_);
    }

    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::uint16_t Port() const { return port_; }
    /// "127.0.0.1" or "::1".
    std::string Host() const { return detail::LoopbackHost(version_); }

    /// Waits until the script has ended, reached HoldOpen or failed; false when that did not
    /// happen within Milliseconds.
    bool WaitUntilDone(int Milliseconds = 10000) const {
        std::unique_lock<std::mutex> lock(mutex_);
        return doneChanged_.wait_for(lock, std::chrono::milliseconds(Milliseconds),
                                     [this] { return done_; });
    }
    /// What each receiving step got, in script order (after waiting as WaitUntilDone does).
    std::vector<std::string> Received() const {
        WaitUntilDone(timeout_);
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }
    /// All received entries joined.
    std::string ReceivedText() const {
        std::string text;
        for (const std::string& entry : Received()) text += entry;
        return text;
    }
    /// The first failed step, e.g. "step 2 (Receive): timed out after 3 of 5 bytes"; "" when
    /// every step ran (after waiting as WaitUntilDone does).
    std::string Failure() const {
        WaitUntilDone(timeout_);
        std::lock_guard<std::mutex> lock(mutex_);
        return failure_;
    }

private:
    // A step that cannot go on: recorded as the script's failure, ends the script.
    struct TStepFailure {
        std::string Text;
    };

    enum TWaitResult { wrReady, wrTimedOut, wrStopped };

    void RunScript() {
        std::string failure;
        std::size_t index = 0;
        try {
            for (; index < script_.size(); ++index) {
                if (script_[index].Kind == TStepKind::HoldOpen) break;
                RunStep(script_[index]);
            }
        } catch (const TStepFailure& stepFailure) {
            failure = "step " + std::to_string(index) + " (" + KindName(script_[index].Kind) +
                      "): " + stepFailure.Text;
        }
        Finish(failure);
        WaitForStop();
    }

    void Finish(const std::string& Failure) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!stopped_) failure_ = Failure;
        done_ = true;
        doneChanged_.notify_all();
    }

    void RunStep(const TServerStep& Step) {
        switch (Step.Kind) {
            case TStepKind::Accept:
                return AcceptConnection();
            case TStepKind::Send:
                return SendAll(Step.Bytes);
            case TStepKind::SendInPieces:
                return SendInPieces(Step);
            case TStepKind::Pause:
                return PauseFor(Step.Milliseconds);
            case TStepKind::Receive:
                return Record(ReceiveCount(Step.Count));
            case TStepKind::ReceiveUntil:
                return Record(ReceiveUntil(Step.Bytes));
            case TStepKind::ReceiveToEnd:
                return Record(ReceiveToEnd());
            case TStepKind::ShutdownWrite:
                return ShutdownWrite();
            case TStepKind::Reset:
                return ResetConnection();
            case TStepKind::Close:
                return detail::CloseFd(connection_);
            case TStepKind::RelayTo:
                return Relay(static_cast<std::uint16_t>(Step.Count));
            case TStepKind::HoldOpen:
                return;
        }
    }

    static std::string KindName(TStepKind Kind) {
        static const char* const names[] = {
            "Accept",       "Send",          "SendInPieces", "Pause", "Receive", "ReceiveUntil",
            "ReceiveToEnd", "ShutdownWrite", "Reset",        "Close", "RelayTo", "HoldOpen"};
        return names[static_cast<int>(Kind)];
    }

    // Waits for Events on Fd (or only for the stop signal when Fd is none) until Deadline.
    TWaitResult WaitFor(TTestSocket Fd, short Events, detail::TClock::time_point Deadline) {
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                Deadline - detail::TClock::now());
            TPollEntry fds[2] = {{wake_.Handle(), POLLIN, 0}, {Fd, Events, 0}};
            int ready = PollSockets(fds, Fd != NoTestSocket ? 2 : 1,
                                    std::max<int>(0, static_cast<int>(left.count())));
            if (ready < 0 && LastSocketError() == SocketInterrupted) continue;
            if (ready < 0) throw TStepFailure{detail::LastErrorText("poll")};
            if (fds[0].revents != 0) {
                std::lock_guard<std::mutex> lock(mutex_);
                stopped_ = true;
                return wrStopped;
            }
            if (ready > 0) return wrReady;
            if (left.count() <= 0) return wrTimedOut;
        }
    }

    detail::TClock::time_point StepDeadline() const {
        return detail::TClock::now() + std::chrono::milliseconds(timeout_);
    }

    // Stopping in the middle of a step ends the script without a failure of its own.
    void Await(TTestSocket Fd, short Events, detail::TClock::time_point Deadline,
               const std::string& What) {
        TWaitResult result = WaitFor(Fd, Events, Deadline);
        if (result == wrStopped) throw TStepFailure{"stopped while " + What};
        if (result == wrTimedOut) throw TStepFailure{"timed out " + What};
    }

    void RequireConnection() const {
        if (connection_ == NoTestSocket) throw TStepFailure{"no connection"};
    }

    void AcceptConnection() {
        detail::CloseFd(connection_);
        pending_.clear();
        Await(listener_, POLLIN, StepDeadline(), "waiting for a connection");
        connection_ = AcceptNonBlocking(listener_);
        if (connection_ == NoTestSocket) throw TStepFailure{detail::LastErrorText("accept")};
    }

    void SendAll(const std::string& Bytes) {
        RequireConnection();
        SendAllOn(connection_, Bytes);
    }

    void SendAllOn(TTestSocket Fd, const std::string& Bytes) {
        auto deadline = StepDeadline();
        std::size_t sent = 0;
        while (sent < Bytes.size()) {
            long n = SendBytes(Fd, Bytes.data() + sent, Bytes.size() - sent);
            const int error = n > 0 ? 0 : LastSocketError();
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
            } else if (IsWouldBlock(error)) {
                Await(Fd, POLLOUT, deadline, "sending, after " + std::to_string(sent) + " bytes");
            } else if (error != SocketInterrupted) {
                throw TStepFailure{detail::LastErrorText("send")};
            }
        }
    }

    // One side of a relay: its socket, and whether it still sends.
    struct TRelaySide {
        TTestSocket Fd;
        bool Open = true;
    };

    void Relay(std::uint16_t Port) {
        RequireConnection();
        TTestSocket origin = ConnectTo(Port);
        TRelaySide sides[2] = {{connection_}, {origin}};
        try {
            SendAllOn(origin, TakePending(pending_.size()));
            while (sides[0].Open || sides[1].Open) {
                const int from = AwaitEitherSide(sides);
                PassOn(sides[from], sides[1 - from]);
            }
        } catch (...) {
            CloseSocket(origin);
            throw;
        }
        CloseSocket(origin);
    }

    TTestSocket ConnectTo(std::uint16_t Port) {
        TTestSocket fd = OpenSocket(detail::Family(version_), SOCK_STREAM);
        detail::TLoopbackAddress address(version_, Port);
        if (fd == NoTestSocket || ::connect(fd, address.Address(), address.Length) != 0) {
            std::string text = detail::LastErrorText("connect to port " + std::to_string(Port));
            if (fd != NoTestSocket) CloseSocket(fd);
            throw TStepFailure{text};
        }
        SetNonBlocking(fd);
        return fd;
    }

    // The index of a side that has something to read (or its end); idle for a whole step's
    // time-out, or stopped, is a failure.
    int AwaitEitherSide(const TRelaySide (&ASides)[2]) {
        for (;;) {
            TPollEntry fds[3] = {
                {wake_.Handle(), POLLIN, 0},
                {ASides[0].Fd, static_cast<short>(ASides[0].Open ? POLLIN : 0), 0},
                {ASides[1].Fd, static_cast<short>(ASides[1].Open ? POLLIN : 0), 0}};
            int ready = PollSockets(fds, 3, timeout_);
            if (ready < 0 && LastSocketError() == SocketInterrupted) continue;
            if (ready < 0) throw TStepFailure{detail::LastErrorText("poll")};
            if (ready == 0) throw TStepFailure{"timed out relaying"};
            if (fds[0].revents != 0) {
                std::lock_guard<std::mutex> lock(mutex_);
                stopped_ = true;
                throw TStepFailure{"stopped while relaying"};
            }
            for (int side = 0; side < 2; ++side)
                if (ASides[side].Open && fds[side + 1].revents != 0) return side;
        }
    }

    // Moves what AFrom has to ATo; AFrom's end (or reset) ends ATo's sending side too.
    void PassOn(TRelaySide& AFrom, TRelaySide& ATo) {
        char buffer[16384];
        long n = ReceiveBytes(AFrom.Fd, buffer, sizeof buffer);
        if (n > 0) {
            SendAllOn(ATo.Fd, std::string(buffer, static_cast<std::size_t>(n)));
            return;
        }
        if (n < 0 && (IsWouldBlock(LastSocketError()) || LastSocketError() == SocketInterrupted))
            return;
        AFrom.Open = false;
        ::shutdown(ATo.Fd, ShutdownSending);
    }

    void SendInPieces(const TServerStep& Step) {
        std::size_t offset = 0;
        for (std::size_t size : Step.Pieces) {
            if (offset >= Step.Bytes.size()) break;
            std::size_t length = std::min(size, Step.Bytes.size() - offset);
            SendAll(Step.Bytes.substr(offset, length));
            offset += length;
            if (offset < Step.Bytes.size()) PauseFor(Step.Milliseconds);
        }
        if (offset < Step.Bytes.size()) SendAll(Step.Bytes.substr(offset));
    }

    void PauseFor(int Milliseconds) {
        auto deadline = detail::TClock::now() + std::chrono::milliseconds(Milliseconds);
        if (WaitFor(NoTestSocket, 0, deadline) == wrStopped)
            throw TStepFailure{"stopped while pausing"};
    }

    // Reads what has arrived into pending_; false at the end of the stream.
    bool ReceiveSome(detail::TClock::time_point Deadline, const std::string& What) {
        RequireConnection();
        char buffer[16384];
        for (;;) {
            long n = ReceiveBytes(connection_, buffer, sizeof buffer);
            if (n > 0) {
                pending_.append(buffer, static_cast<std::size_t>(n));
                return true;
            }
            if (n == 0) return false;
            const int error = LastSocketError();
            if (IsWouldBlock(error))
                AwaitInput(Deadline, What);
            else if (error != SocketInterrupted)
                throw TStepFailure{detail::LastErrorText("recv")};
        }
    }

    void AwaitInput(detail::TClock::time_point Deadline, const std::string& What) {
        try {
            Await(connection_, POLLIN, Deadline, What);
        } catch (const TStepFailure& failure) {
            FailWithPending(failure.Text);
        }
    }

    std::string TakePending(std::size_t Length) {
        std::string bytes = pending_.substr(0, Length);
        pending_.erase(0, Length);
        return bytes;
    }

    std::string ReceiveCount(std::size_t Count) {
        auto deadline = StepDeadline();
        while (pending_.size() < Count) {
            std::string what = "after " + std::to_string(pending_.size()) + " of " +
                               std::to_string(Count) + " bytes";
            if (!ReceiveSome(deadline, what)) FailWithPending("closed by the client " + what);
        }
        return TakePending(Count);
    }

    std::string ReceiveUntil(const std::string& Text) {
        auto deadline = StepDeadline();
        std::size_t found;
        while ((found = pending_.find(Text)) == std::string::npos) {
            std::string what = "before \"" + Text + "\"";
            if (!ReceiveSome(deadline, what)) FailWithPending("closed by the client " + what);
        }
        return TakePending(found + Text.size());
    }

    std::string ReceiveToEnd() {
        auto deadline = StepDeadline();
        while (ReceiveSome(deadline, "before the client closed")) {
        }
        return TakePending(pending_.size());
    }

    // A receive that cannot complete still records what arrived, so the test can show it.
    [[noreturn]] void FailWithPending(const std::string& Text) {
        Record(TakePending(pending_.size()));
        throw TStepFailure{Text};
    }

    void Record(std::string Bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.push_back(std::move(Bytes));
    }

    void ShutdownWrite() {
        RequireConnection();
        ::shutdown(connection_, ShutdownSending);
    }

    void ResetConnection() {
        RequireConnection();
        CloseWithReset(connection_);
        connection_ = NoTestSocket;
    }

    void WaitForStop() {
        while (WaitFor(NoTestSocket, 0, detail::TClock::now() + std::chrono::hours(1)) !=
               wrStopped) {
        }
    }

    std::vector<TServerStep> script_;
    TKoIPVersion version_;
    int timeout_;
    TTestSocket listener_ = NoTestSocket;
    TWakeUp wake_;
    TTestSocket connection_ = NoTestSocket;  // used only by the script's thread while it runs
    std::uint16_t port_ = 0;
    std::string pending_;  // received but not yet taken by a step

    mutable std::mutex mutex_;
    mutable std::condition_variable doneChanged_;
    bool done_ = false;
    bool stopped_ = false;
    std::vector<std::string> received_;
    std::string failure_;
    std::thread thread_;
};

/// A listener on loopback whose connects never complete: a further connect() stays in progress
/// (blocking, or pending without becoming writable) until the client gives up.
///
/// How: the socket listens with a backlog of 0, which on Linux admits one connection to the
/// accept queue, and it never accepts. The constructor fills the queue with connects of its own
/// until one of them stays pending. From then on the kernel drops every SYN to the port without
/// an answer (the accept queue is full; SYN cookies only help when the SYN queue overflows), so
/// the client retransmits its SYN for as long as its SYN retries allow (about two minutes).
/// Under wine the same Linux kernel answers. Where a full queue refuses connects instead, the
/// constructor raises rather than hand out a port that answers.
class NeverAnsweringListener {
public:
    explicit NeverAnsweringListener(TKoIPVersion Version = Ko_IPv4) : version_(Version) {
        listener_ = detail::BoundSocket(Version);
        if (::listen(listener_, 0) != 0) {
            std::string text = detail::LastErrorText("listen");
            detail::CloseFd(listener_);
            throw std::runtime_error(text);
        }
        port_ = detail::LocalPort(listener_);
        FillAcceptQueue();
    }

    ~NeverAnsweringListener() { CloseAll(); }

    NeverAnsweringListener(const NeverAnsweringListener&) = delete;
    NeverAnsweringListener& operator=(const NeverAnsweringListener&) = delete;

    std::uint16_t Port() const { return port_; }
    std::string Host() const { return detail::LoopbackHost(version_); }

private:
    // Connects until one stays pending; that proves the queue is full. Raises
    // std::runtime_error when the kernel keeps completing them.
    void FillAcceptQueue() {
        constexpr int MaximumFillers = 8;
        constexpr int PendingProofMilliseconds = 200;
        while (static_cast<int>(fillers_.size()) < MaximumFillers) {
            TTestSocket fd = OpenSocket(detail::Family(version_), SOCK_STREAM);
            fillers_.push_back(fd);
            if (fd == NoTestSocket) break;
            SetNonBlocking(fd);
            detail::TLoopbackAddress address(version_, port_);
            if (::connect(fd, address.Address(), address.Length) != 0 &&
                LastSocketError() != ConnectPending)
                break;
            TPollEntry writable{fd, POLLOUT, 0};
            if (PollSockets(&writable, 1, PendingProofMilliseconds) == 0) return;
        }
        std::string text =
            detail::LastErrorText("no connect to the full accept queue stayed pending");
        CloseAll();
        throw std::runtime_error(text);
    }

    void CloseAll() {
        for (TTestSocket& fd : fillers_) detail::CloseFd(fd);
        detail::CloseFd(listener_);
    }

    TKoIPVersion version_;
    TTestSocket listener_ = NoTestSocket;
    std::uint16_t port_ = 0;
    std::vector<TTestSocket> fillers_;
};

}  // namespace ko::test
