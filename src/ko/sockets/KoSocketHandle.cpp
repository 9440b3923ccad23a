// One OS socket with its end points, driven through the process-wide stack.
#include "ko/sockets/KoSocketHandle.h"

#include <algorithm>
#include <mutex>
#include <typeinfo>

#include "ko/core/KoException.h"
#include "ko/core/KoResourceStrings.h"
#include "ko/platform/ScopeGuard.h"
#include "ko/sockets/KoAntiFreezeBase.h"
#include "ko/sockets/KoSocketList.h"

namespace ko {

namespace {

constexpr std::int32_t HighestPort = 65535;

/// The handle does not hold the stack itself; its owner (an I/O handler) does.
TKoStack& Stack() {
    TKoStack* stack = ActiveStack();
    if (!stack) EKoStackError::RaiseNew(RSNoActiveStack);
    return *stack;
}

}  // namespace

TKoSocketHandle::TKoSocketHandle(TCollection* ACollection)
    : TCollectionItem(ACollection), connectionLock_(std::make_unique<TKoCriticalSection>()) {}

TKoSocketHandle::~TKoSocketHandle() {
    try {
        ReleaseSocket();
    } catch (...) {
        // A destructor cannot report the failure; the socket is forgotten either way.
    }
}

void TKoSocketHandle::SetIPVersion(TKoIPVersion AValue) {
    if (AValue == ipVersion_) return;
    EKoCannotSetIPVersionWhenConnected::RaiseIf(HasSocket(), RSCannotSetIPVersionWhenConnected);
    ipVersion_ = AValue;
}

void TKoSocketHandle::AdoptHandle(TKoSocket AValue) {
    osSocket_.store(AValue);
    hasSocket_.store(AValue != KoInvalidSocket);
    readinessSet_.reset();
    if (AValue == KoInvalidSocket) return;
    readinessSet_ = TKoSocketList::NewSocketList();
    readinessSet_->AddSocket(AValue);
}

void TKoSocketHandle::ResetEndpoints(bool AResetLocal) {
    AdoptHandle(KoInvalidSocket);
    if (AResetLocal) {
        ip_.clear();
        port_ = 0;
    }
    remoteIP_.clear();
    remotePort_ = 0;
    ipVersion_ = Ko_IPv4;
}

void TKoSocketHandle::AllocateHandle(std::int32_t ASocketType, std::int32_t AProtocol) {
    ReleaseSocket();
    AdoptHandle(Stack().CreateSocket(ASocketType, AProtocol, ipVersion_, overlapped_));
}

void TKoSocketHandle::ReleaseSocket() {
    if (!HasSocket()) return;
    std::lock_guard<TKoCriticalSection> guard(*connectionLock_);
    // Checked again under the lock: two threads may both have seen a socket above.
    if (!hasSocket_.exchange(false)) return;
    // The socket is forgotten even when closing it fails.
    const TScopeExit forget([this] { AdoptHandle(KoInvalidSocket); });
    Stack().CloseConnection(osSocket_.load());
}

void TKoSocketHandle::OpenConnection() {
    // Outside the lock: a ReleaseSocket from the waiting thread must be able to cut it short.
    Stack().ConnectToPeer(osSocket_.load(), remoteIP_, remotePort_, ipVersion_);
    std::lock_guard<TKoCriticalSection> guard(*connectionLock_);
    if (!HasSocket()) return;
    RefreshLocalEndpoint();
    RefreshPeerEndpoint();
}

void TKoSocketHandle::RefreshLocalEndpoint() {
    Stack().QueryLocalEndpoint(osSocket_.load(), ip_, port_);
}

void TKoSocketHandle::RefreshPeerEndpoint() {
    Stack().QueryPeerEndpoint(osSocket_.load(), remoteIP_, remotePort_);
}

void TKoSocketHandle::BindLocal() {
    if (port_ != 0 || clientPortMin_ == 0 || clientPortMax_ == 0) {
        EKoCouldNotBindSocket::RaiseUnless(TryBindOnce(), RSCouldNotBindSocket);
        return;
    }
    EKoInvalidPortRange::RaiseIf(clientPortMin_ > clientPortMax_,
                                 FormatText(RSInvalidPortRange, clientPortMin_, clientPortMax_));
    EKoCanNotBindPortInRange::RaiseUnless(
        BindInPortRange(), FormatText(RSCanNotBindPortInRange, clientPortMin_, clientPortMax_));
}

bool TKoSocketHandle::BindInPortRange() {
    // Ports outside 1..65535 can never be bound: skipping them keeps a wild range from
    // turning into billions of failing attempts.
    const std::int32_t highest = std::min(clientPortMax_, HighestPort);
    const std::int32_t lowest = std::max(clientPortMin_, 1);
    for (std::int32_t port = highest; port >= lowest; --port) {
        port_ = port;
        if (TryBindOnce()) return true;
    }
    port_ = clientPortMin_;
    return false;
}

bool TKoSocketHandle::TryBindOnce() {
    try {
        Stack().BindToAddress(osSocket_.load(), ip_, port_, ipVersion_);
        RefreshLocalEndpoint();
        return true;
    } catch (const std::exception&) {
        // Only the outcome matters to the caller, which raises its own error.
        return false;
    }
}

bool TKoSocketHandle::WaitReadable(std::int32_t ATimeout) {
    return PollReadable(ATimeout);
}

bool TKoSocketHandle::PollReadable(std::int32_t ATimeout) {
    EKoConnClosedGracefully::RaiseUnless(HasSocket(), RSConnectionClosedGracefully);
    const bool readable = readinessSet_->WaitReadable(ATimeout);
    TKoAntiFreezeBase::ProcessWhileWaiting(!readable, false);
    return readable;
}

std::int32_t TKoSocketHandle::ReceiveBytes(TBytes& ABytes) {
    return Stack().ReceiveInto(osSocket_.load(), ABytes);
}

std::int32_t TKoSocketHandle::ReceiveWaitingBytes(TBytes& ABytes) {
    return Stack().ReceiveWaiting(osSocket_.load(), ABytes);
}

std::int32_t TKoSocketHandle::ReceiveToMemory(std::uint8_t* ABuffer, std::size_t ALength,
                                              bool AWithoutWaiting) {
    return Stack().ReceiveToMemory(osSocket_.load(), ABuffer, ALength, AWithoutWaiting);
}

std::int32_t TKoSocketHandle::SendBytes(const TBytes& ABytes, std::int32_t AOffset,
                                        std::int32_t ASize) {
    return Stack().SendFrom(osSocket_.load(), ABytes, AOffset, ASize);
}

std::int32_t TKoSocketHandle::SendFromMemory(const std::uint8_t* ABuffer, std::size_t ALength) {
    return Stack().SendFromMemory(osSocket_.load(), ABuffer, ALength);
}

void TKoSocketHandle::SetSendTimeout(std::int32_t AMilliseconds) {
    Stack().SetSendTimeout(osSocket_.load(), AMilliseconds);
}

std::int32_t TKoSocketHandle::ReceiveDatagramFrom(TBytes& ABytes, std::string& VIP,
                                                  std::int32_t& VPort, TKoIPVersion AIPVersion) {
    return Stack().ReceiveDatagram(osSocket_.load(), ABytes, VIP, VPort, AIPVersion);
}

void TKoSocketHandle::SetPeerEndpoint(const std::string& AIP, std::int32_t APort,
                                      TKoIPVersion AIPVersion) {
    remoteIP_ = AIP;
    remotePort_ = APort;
    ipVersion_ = AIPVersion;
}

void TKoSocketHandle::SetLocalEndpoint(const std::string& AIP, std::int32_t APort,
                                       TKoIPVersion AIPVersion) {
    ip_ = AIP;
    port_ = APort;
    ipVersion_ = AIPVersion;
}

bool TKoSocketHandle::AcceptOn(TKoSocket AListener) {
    ResetEndpoints(true);
    const TKoSocket accepted = Stack().AcceptConnection(AListener, ip_, port_, ipVersion_);
    if (accepted == KoInvalidSocket) return false;
    AdoptHandle(accepted);
    RefreshLocalEndpoint();
    RefreshPeerEndpoint();
    return true;
}

void TKoSocketHandle::CopyFrom(const TPersistent* ASource) {
    if (!ASource || typeid(*ASource) != typeid(*this)) {
        // The platform's default assignment, which refuses with its assign error.
        TCollectionItem::Assign(ASource);
        return;
    }
    const auto& source = static_cast<const TKoSocketHandle&>(*ASource);
    ip_ = source.ip_;
    port_ = source.port_;
    remoteIP_ = source.remoteIP_;
    remotePort_ = source.remotePort_;
    ipVersion_ = source.ipVersion_;
}

}  // namespace ko
