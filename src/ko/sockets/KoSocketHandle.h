// One OS socket with its local and peer end points and its IP version: allocation, binding
// (with a client port range), connecting, readiness waits, receiving, sending and closing, all
// through the process-wide socket stack.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "ko/core/KoGlobal.h"
#include "ko/core/KoThreadSafe.h"
#include "ko/platform/Collection.h"
#include "ko/sockets/KoStack.h"

namespace ko {

class TKoSocketList;

/// One thread drives a handle, with one exception: a connect worker may run OpenConnection
/// while the owning thread calls ReleaseSocket. HasSocket and OsSocket may be read from
/// either thread; the close and the end-point refresh after a connect never overlap.
class TKoSocketHandle : public TCollectionItem {
public:
    /// An empty handle (no socket, empty end points, IPv4, no port range).
    explicit TKoSocketHandle(TCollection* ACollection = nullptr);
    /// Closes the socket when there is one.
    ~TKoSocketHandle() override;

    /// The client bind range; used only while Port is 0 and both bounds are non-zero.
    std::int32_t ClientPortMin() const { return clientPortMin_; }
    void SetClientPortMin(std::int32_t AValue) { clientPortMin_ = AValue; }
    std::int32_t ClientPortMax() const { return clientPortMax_; }
    void SetClientPortMax(std::int32_t AValue) { clientPortMax_ = AValue; }

    /// The OS socket, KoInvalidSocket when none.
    TKoSocket OsSocket() const { return osSocket_.load(); }
    /// Whether OsSocket is a live socket.
    bool HasSocket() const { return hasSocket_.load(); }

    /// The local end point (the address to bind to before a connect, the bound one after).
    const std::string& IP() const { return ip_; }
    void SetIP(const std::string& AValue) { ip_ = AValue; }
    std::int32_t Port() const { return port_; }
    void SetPort(std::int32_t AValue) { port_ = AValue; }
    /// The peer end point.
    const std::string& RemoteIP() const { return remoteIP_; }
    std::int32_t RemotePort() const { return remotePort_; }

    TKoIPVersion IPVersion() const { return ipVersion_; }
    /// Raises EKoCannotSetIPVersionWhenConnected "Cannot change IPVersion when connected" when
    /// the value differs while a socket is allocated; an equal value is always accepted.
    void SetIPVersion(TKoIPVersion AValue);

    /// Passed to the stack when a socket is created; nothing sets it.
    bool Overlapped() const { return overlapped_; }

    /// Closes any socket, then creates one of the type and protocol for IPVersion (stream
    /// sockets: type 1, protocol 0). The stack's errors pass through.
    void AllocateHandle(std::int32_t ASocketType, std::int32_t AProtocol);
    /// Binds the socket to IP and Port, or to the highest free port of the client range (see
    /// ClientPortMin), then reads back the bound end point. Raises EKoCouldNotBindSocket,
    /// EKoInvalidPortRange (min above max) or EKoCanNotBindPortInRange.
    void BindLocal();
    /// Connects to RemoteIP:RemotePort (blocking), then refreshes both end points unless the
    /// socket was released meanwhile from another thread. Connect errors pass through, the
    /// socket stays allocated.
    virtual void OpenConnection();
    /// Shuts down and closes the socket when there is one; safe to call twice and from the
    /// thread that waits for a connect worker.
    virtual void ReleaseSocket();

    /// Waits up to ATimeout ms (WaitInfinite: no limit) for the socket to become readable.
    /// Raises EKoConnClosedGracefully "Connection Closed Gracefully." without a socket.
    bool WaitReadable(std::int32_t ATimeout);
    /// One receive into the whole of ABytes; the stack's result (0: the peer closed).
    std::int32_t ReceiveBytes(TBytes& ABytes);
    /// ReceiveBytes without waiting: -1 when nothing is waiting (0: the peer closed).
    std::int32_t ReceiveWaitingBytes(TBytes& ABytes);
    /// One receive into ALength bytes at ABuffer; AWithoutWaiting as ReceiveWaitingBytes.
    std::int32_t ReceiveToMemory(std::uint8_t* ABuffer, std::size_t ALength, bool AWithoutWaiting);
    /// One send of ASize bytes (-1: to the end) from AOffset; may send less than asked.
    std::int32_t SendBytes(const TBytes& ABytes, std::int32_t AOffset = 0, std::int32_t ASize = -1);
    /// One send of ALength bytes at ABuffer; may send less than asked.
    std::int32_t SendFromMemory(const std::uint8_t* ABuffer, std::size_t ALength);
    /// Bounds each send to AMilliseconds (0: no bound), as TKoStack::SetSendTimeout does.
    void SetSendTimeout(std::int32_t AMilliseconds);
    /// One datagram into ABytes, with its sender.
    std::int32_t ReceiveDatagramFrom(TBytes& ABytes, std::string& VIP, std::int32_t& VPort,
                                     TKoIPVersion AIPVersion);

    /// Set the end points and the IP version directly, with no check.
    void SetPeerEndpoint(const std::string& AIP, std::int32_t APort, TKoIPVersion AIPVersion);
    void SetLocalEndpoint(const std::string& AIP, std::int32_t APort, TKoIPVersion AIPVersion);

    /// Accepts one connection on AListener into this handle; false when none was accepted.
    bool AcceptOn(TKoSocket AListener);
    /// Forgets the socket without closing it and clears the peer end point, the IP version and,
    /// with AResetLocal, the local end point.
    void ResetEndpoints(bool AResetLocal = true);

    /// Copies the end points and the IP version of a handle of exactly this class (not its
    /// socket, port range or lock); any other source raises EAssignError.
    virtual void CopyFrom(const TPersistent* ASource);
    void Assign(const TPersistent* ASource) override { CopyFrom(ASource); }

private:
    void AdoptHandle(TKoSocket AValue);
    bool TryBindOnce();
    bool BindInPortRange();
    void RefreshLocalEndpoint();
    void RefreshPeerEndpoint();
    bool PollReadable(std::int32_t ATimeout);

    std::int32_t clientPortMin_ = 0;
    std::int32_t clientPortMax_ = 0;
    std::atomic<TKoSocket> osSocket_{KoInvalidSocket};
    std::atomic<bool> hasSocket_{false};
    std::string ip_;
    std::string remoteIP_;
    std::int32_t port_ = 0;
    std::int32_t remotePort_ = 0;
    std::unique_ptr<TKoSocketList> readinessSet_;
    bool overlapped_ = false;
    TKoIPVersion ipVersion_ = Ko_IPv4;
    std::unique_ptr<TKoCriticalSection> connectionLock_;
};

}  // namespace ko
