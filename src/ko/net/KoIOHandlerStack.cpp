#include "ko/net/KoIOHandlerStack.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

#include "ko/core/KoException.h"
#include "ko/core/KoGlobal.h"
#include "ko/core/KoResourceStrings.h"
#include "ko/net/KoConnectThread.h"
#include "ko/net/KoCustomTransparentProxy.h"
#include "ko/net/KoIntercept.h"
#include "ko/sockets/KoAntiFreezeBase.h"
#include "ko/sockets/KoSocketErrors.h"
#include "ko/sockets/KoSocketList.h"
#include "ko/sockets/KoStack.h"

namespace ko {

namespace {

[[maybe_unused]] const bool registeredAsDefault = RegisterStackHandlerAsDefault();

// The most one receive asks for when a fill may take more: about what the kernel hands over in
// one segment (64 KiB on loopback). A receive that asks for much more than has arrived takes it
// all, and what comes in while it copies too, so the next look finds the socket empty and the
// reader sleeps; each sleep costs the sender a wake-up of this thread. In pieces, a fill stops
// while the rest is still coming in, and the next look finds it. On loopback (1 GiB from nginx,
// RecvBufferSize 256 KiB) asking 256 KiB at a time slept 9,200 times and took 0.31 s, in pieces
// of 64 KiB 4,500 times and 0.20 s (bench/README.md). Pieces of 32 KiB cost a receive more per
// chunk of a chunked body sent in 32 KiB chunks, 48 KiB ones split the segments and slept as
// often as before.
constexpr std::size_t ReceivePiece = 64 * 1024;

using TFillClock = std::chrono::steady_clock;

// What is left of ADeadline for another wait of a fill bounded by ATimeout: rounded up, so a
// wait never ends before the deadline, and 0 once it has passed; an endless fill stays endless
// and a look stays a look.
int WaitLeft(int ATimeout, TFillClock::time_point ADeadline) {
    if (ATimeout <= 0) return ATimeout;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(ADeadline - TFillClock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

bool RegisterStackHandlerAsDefault() {
    static const bool registered = [] {
        SetDefaultHandlerClass(TKoIOHandlerClass::Of<TKoIOHandlerStack>());
        return true;
    }();
    return registered;
}

TKoIOHandlerStack::TKoIOHandlerStack(TComponent* AOwner) : TKoIOHandlerSocket(AOwner) {
    SetUpComponent();
}

void TKoIOHandlerStack::OpenHandler() {
    deferredFailure_ = nullptr;  // the last connection's
    TKoIOHandlerSocket::OpenHandler();
}

bool TKoIOHandlerStack::WaitForData(int ATimeout) {
    if (TransportHoldsInput()) return true;
    if (!SocketHandle()) RaisePeerClosed();
    return SocketHandle()->WaitReadable(ATimeout);
}

bool TKoIOHandlerStack::IsConnected() {
    FillInputBuffer(QuietIfDisconnected, LookOnce, QuietOnTimeout);
    return TKoIOHandlerSocket::IsConnected();
}

void TKoIOHandlerStack::PollSource(int ATimeout) {
    if (IsConnected()) FillInputBuffer(QuietIfDisconnected, ATimeout, QuietOnTimeout);
}

int TKoIOHandlerStack::FillTimeout(int ATimeout) const {
    if (ATimeout != UseReadTimeout) return ATimeout;
    return ReadTimeout() == NoReadTimeout || ReadTimeout() == 0 ? WaitInfinite : ReadTimeout();
}

bool TKoIOHandlerStack::ReadyToFill(bool ARaiseExceptionIfDisconnected) {
    DetectDisconnect(ARaiseExceptionIfDisconnected, UnlessBuffered);
    if (HasOpenSocket()) return true;
    if (ARaiseExceptionIfDisconnected) EKoException::RaiseNew(RSNotConnected);
    return false;
}

int TKoIOHandlerStack::FillInputBuffer(bool ARaiseExceptionIfDisconnected, int ATimeout,
                                       bool ARaiseExceptionOnTimeout) {
    ATimeout = FillTimeout(ATimeout);
    if (!ReadyToFill(ARaiseExceptionIfDisconnected)) return 0;
    // A zero time-out is one look: a receive that does not wait, instead of a wait and a receive.
    const bool lookOnly = ATimeout == 0;
    // The time-out bounds the whole fill: a TLS peer that sends a record a byte at a time would
    // otherwise get a full wait for every byte. Only a bounded wait reads the clock.
    const TFillClock::time_point deadline =
        ATimeout > 0 ? TFillClock::now() + std::chrono::milliseconds(ATimeout)
                     : TFillClock::time_point();
    for (int wait = ATimeout;; wait = WaitLeft(ATimeout, deadline)) {
        if (!lookOnly && (wait == 0 || !WaitForData(wait)))
            return TimedOut(ARaiseExceptionOnTimeout);
        const std::int32_t count = ReceiveIfOpen(ARaiseExceptionIfDisconnected, lookOnly);
        if (count < 0) {
            // A look is over. After a wait a socket always brings something; a TLS session may
            // have been brought only part of a record, and waits for the rest.
            if (lookOnly) return TimedOut(ARaiseExceptionOnTimeout);
            continue;
        }
        if (count == 0) MarkPeerClosed();
        DetectDisconnect(ARaiseExceptionIfDisconnected, UnlessBuffered);
        if (count > 0 || !HasOpenSocket()) return count;
    }
}

std::int32_t TKoIOHandlerStack::ReceiveIfOpen(bool ARaiseExceptionIfDisconnected,
                                              bool AWithoutWaiting) {
    if (!ReceiveStage()) {
        if (ARaiseExceptionIfDisconnected) EKoException::RaiseNew(RSNotConnected);
        return 0;
    }
    if (!HasOpenSocket()) EKoClosedSocket::RaiseNew(RSClosedSocket);
    return ReceiveChunk(AWithoutWaiting);
}

int TKoIOHandlerStack::TimedOut(bool ARaiseExceptionOnTimeout) {
    if (ARaiseExceptionOnTimeout) EKoReadTimeout::RaiseNew(RSReadTimeout);
    return -1;
}

std::int32_t TKoIOHandlerStack::ReceiveChunk(bool AWithoutWaiting) {
    if (deferredFailure_) std::rethrow_exception(std::exchange(deferredFailure_, nullptr));
    const auto size = static_cast<std::size_t>(std::max(RecvBufferSize(), 1));
    // Without an intercept the bytes land straight behind those already buffered; an
    // intercept must see each receive whole first, so it gets an array of its own.
    if (!Intercept()) return ReceiveIntoInput(size, AWithoutWaiting);
    if (receiveBuffer_.size() != size) receiveBuffer_.resize(size);
    const std::int32_t received = ReceiveOnce(receiveBuffer_.data(), size, AWithoutWaiting);
    if (received <= 0) return received;
    TBytes chunk(receiveBuffer_.begin(), receiveBuffer_.begin() + received);
    Intercept()->HandleReceive(chunk);
    // What the intercept leaves decides, so an intercept that swallows a chunk reads as a close.
    auto count = static_cast<std::int32_t>(chunk.size());
    if (count > 0) PendingInput()->Append(std::move(chunk));
    return count;
}

std::int32_t TKoIOHandlerStack::ReceiveIntoInput(std::size_t ASize, bool AWithoutWaiting) {
    TKoBuffer& input = *PendingInput();
    std::uint8_t* const room = input.ReserveTail(ASize);
    std::size_t asked = std::min(ASize, ReceivePiece);
    const std::int32_t received = ReceiveOnce(room, asked, AWithoutWaiting);
    if (received <= 0) return received;
    input.CommitTail(received);
    auto taken = static_cast<std::size_t>(received);
    // A full piece says more may be waiting; a short one, that the socket was just emptied.
    for (bool full = taken == asked; full && taken < ASize;) {
        asked = std::min(ASize - taken, ReceivePiece);
        const std::int32_t more = ReceiveWaitingPiece(room + taken, asked);
        if (more <= 0) break;
        input.CommitTail(more);
        taken += static_cast<std::size_t>(more);
        full = static_cast<std::size_t>(more) == asked;
    }
    return static_cast<std::int32_t>(taken);
}

std::int32_t TKoIOHandlerStack::ReceiveWaitingPiece(std::uint8_t* ABuffer, std::size_t ALength) {
    try {
        return ReceiveFromTransport(ABuffer, ALength, true);
    } catch (...) {
        // As with one receive of the whole size, the bytes before a failure (a reset, say) are
        // handed on first and the failure is met by the next receive.
        deferredFailure_ = std::current_exception();
        return -1;
    }
}

std::int32_t TKoIOHandlerStack::ReceiveOnce(std::uint8_t* ABuffer, std::size_t ALength,
                                            bool AWithoutWaiting) {
    const std::int32_t received = ReceiveFromTransport(ABuffer, ALength, AWithoutWaiting);
    // The look stands for a wait of no time, so idle work runs as after one.
    if (AWithoutWaiting) TKoAntiFreezeBase::ProcessWhileWaiting(received < 0, false);
    return received;
}

std::int32_t TKoIOHandlerStack::ReceiveFromTransport(std::uint8_t* ABuffer, std::size_t ALength,
                                                     bool AWithoutWaiting) {
    return SocketHandle()->ReceiveToMemory(ABuffer, ALength, AWithoutWaiting);
}

std::int32_t TKoIOHandlerStack::SendToTransport(const std::uint8_t* AData, std::size_t ALength) {
    return SocketHandle()->SendFromMemory(AData, ALength);
}

void TKoIOHandlerStack::DetectDisconnect(bool ARaiseExceptionIfDisconnected, bool AIgnoreBuffer) {
    bool gone = !HasOpenSocket();
    if (PeerClosed()) {
        if (HasOpenSocket()) {
            CloseHandler();
            ReportStatus(hsDisconnected);
        }
        gone = true;
    }
    if (gone && ARaiseExceptionIfDisconnected && PendingInput() &&
        (PendingInput()->ByteCount() == 0 || AIgnoreBuffer))
        RaisePeerClosed();
}

void TKoIOHandlerStack::TransmitBytes(TBytes& VBytes) {
    TKoIOHandler::TransmitBytes(VBytes);
    // Only a handler that was never opened gets past the base's disconnect check unopened.
    if (!HasOpenSocket()) EKoException::RaiseNew(RSNotConnected);
    const std::size_t length = VBytes.size();
    std::size_t offset = 0;
    // A while loop, not repeat-until: an intercept that leaves nothing to send sends nothing,
    // rather than a send of 0 bytes that would read as the peer's close.
    while (offset < length) {
        const std::int32_t sent = SendToTransport(VBytes.data() + offset, length - offset);
        TKoAntiFreezeBase::ProcessWhileWaiting(false, false);
        if (sent == 0) MarkPeerClosed();
        DetectDisconnect(RaiseIfDisconnected, UnlessBuffered);
        // Bytes left unsent must not vanish with a closed socket.
        if (!HasOpenSocket()) RaisePeerClosed();
        AddWork(wmWrite, sent);
        offset += static_cast<std::size_t>(sent);
    }
}

TKoIPVersion TKoIOHandlerStack::SocketIPVersion() const {
    if (targetChosen_) return target_.IPVersion;
    TKoCustomTransparentProxy* proxy = ProxyToGoThrough();
    return proxy ? proxy->IPVersion() : IPVersion();
}

void TKoIOHandlerStack::EstablishConnection() {
    TKoCustomTransparentProxy* proxy = ProxyToGoThrough();
    target_ = ChooseTarget(proxy);
    targetChosen_ = true;
    TKoIOHandlerSocket::EstablishConnection();  // the socket, for the target's version
    const std::string host = target_.Host;      // the fallback changes target_
    const std::int32_t port = target_.Port;
    if (!target_.FallbackToIPv6 || target_.IPVersion != Ko_IPv4) {
        ConnectTo(host, port, target_.IPVersion);
    } else {
        try {
            ConnectTo(host, port, Ko_IPv4);
        } catch (const EKoSocketError& failure) {
            if (!MayTryIPv6(failure, host)) throw;
            ConnectOverIPv6(host, port, std::current_exception());
        }
    }
    if (proxy) proxy->ConnectThrough(this, Host(), IPVersion(), Port());
}

TKoConnectTarget TKoIOHandlerStack::ChooseTarget(const TKoCustomTransparentProxy* AProxy) {
    TKoConnectTarget target;
    target.IsProxy = AProxy != nullptr;
    target.Host = AProxy ? AProxy->Host() : Host();
    target.Port = AProxy ? AProxy->Port() : Port();
    target.IPVersion = AProxy ? AProxy->IPVersion() : IPVersion();
    // A tunnel through a proxy has no second version to try: the proxy's address is the one.
    target.FallbackToIPv6 = FallbackToIPv6() && !target.IsProxy;
    if (!OnResolveTarget()) return target;
    OnResolveTarget()(this, target);
    // The socket must be of the address's own family, whatever the name would have needed.
    if (TKoStack::IsIPv4Text(target.Host))
        target.IPVersion = Ko_IPv4;
    else if (!TKoStack::CanonicalIPv6(target.Host).empty())
        target.IPVersion = Ko_IPv6;
    return target;
}

void TKoIOHandlerStack::ConnectTo(const std::string& AHost, std::int32_t APort,
                                  TKoIPVersion AIPVersion) {
    SocketHandle()->SetPeerEndpoint(ResolveTarget(AHost, AIPVersion), APort, AIPVersion);
    ReportStatus(hsConnecting, SocketHandle()->RemoteIP());
    if (ConnectTimeout() != 0)
        ConnectWithTimeout(ConnectTimeout());
    else
        SocketHandle()->OpenConnection();
}

bool TKoIOHandlerStack::MayTryIPv6(const EKoSocketError& AFailure, const std::string& AHost) const {
    // Refused, unreachable or not available over IPv4 says nothing of IPv6; an address literal
    // names its one version.
    static const std::int32_t numbers[] = {
        SocketError::ConnectionRefused, SocketError::TimedOut, SocketError::HostUnreachable,
        SocketError::NetworkUnreachable, SocketError::AddressNotAvailable};
    const std::int32_t number = AFailure.SocketErrorNumber();
    return std::find(std::begin(numbers), std::end(numbers), number) != std::end(numbers) &&
           !TKoStack::IsIPText(AHost);
}

void TKoIOHandlerStack::ConnectOverIPv6(const std::string& AHost, std::int32_t APort,
                                        std::exception_ptr AFirstFailure) {
    // The loopback name is the loopback address in either version (RFC 6761), whatever the
    // hosts file lists: many list only the IPv4 one.
    std::string address = TextEquals(AHost, "localhost") ? "::1" : "";
    try {
        if (address.empty()) address = ActiveStack()->ResolveToAddress(AHost, Ko_IPv6);
    } catch (const EKoSocketError&) {
        std::rethrow_exception(AFirstFailure);  // no IPv6 address: the IPv4 failure stands
    }
    // The IPv4 socket's end points go with it: the new socket binds afresh for IPv6.
    SocketHandle()->ReleaseSocket();
    SocketHandle()->ResetEndpoints(true);
    SetIPVersion(Ko_IPv6);
    target_.IPVersion = Ko_IPv6;
    TKoIOHandlerSocket::EstablishConnection();
    try {
        ConnectTo(address, APort, Ko_IPv6);
    } catch (const EKoSocketError&) {
        std::rethrow_exception(AFirstFailure);
    }
}

std::string TKoIOHandlerStack::ResolveTarget(const std::string& AHost, TKoIPVersion AIPVersion) {
    if (AIPVersion == Ko_IPv6) {
        if (!TKoStack::CanonicalIPv6(AHost).empty()) return AHost;
    } else if (AIPVersion == Ko_IPv4) {
        if (TKoStack::IsIPv4Text(AHost)) return AHost;
    } else {
        TKoStack::RejectIPVersion();
    }
    ReportStatus(hsResolving, AHost);
    return ActiveStack()->ResolveToAddress(AHost, AIPVersion);
}

void TKoIOHandlerStack::ConnectWithTimeout(std::int32_t ATimeout) {
    if (!HasOpenSocket()) EKoException::RaiseNew(RSNotConnected);
    const bool unlimited = ATimeout < 0;  // -1 and -2 (WaitInfinite)
    auto worker = std::make_unique<TKoConnectThread>();
    worker->SetTargetSocket(SocketHandle());
    worker->Start();

    const std::int32_t step = ConnectPollStep;
    std::int32_t remaining = unlimited ? step + 1 : ATimeout;
    // Each step ends early when the connect does: a fast connect costs no poll step.
    while (step < remaining) {
        const bool ended = worker->AwaitEnd(step);
        remaining = unlimited ? step + 1 : remaining - step;
        TKoAntiFreezeBase::ProcessWhileWaiting(true, false);
        if (ended || worker->Terminated()) remaining = 0;
    }
    worker->AwaitEnd(remaining);

    if (!worker->Terminated()) {
        // Flag first, so the worker knows the failure the release causes is the waiter's.
        worker->Terminate();
        CloseHandler();
        worker->WaitFor();
        EKoConnectTimeout::RaiseNew(RSConnectTimeout);
    }
    if (worker->FailureText().empty()) return;
    if (worker->FailureCode() != 0)
        throw EKoSocketError(worker->FailureCode(), worker->FailureText());
    EKoConnectException::RaiseNew(worker->FailureText());
}

}  // namespace ko
