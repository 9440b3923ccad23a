// The process-wide socket stack: the one object through which every network operation reaches
// the operating system, its lifetime by usage counting, and the address-text helpers it shares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "ko/core/KoGlobal.h"
#include "ko/platform/Persistent.h"
#include "ko/platform/StringList.h"

namespace ko {

/// An operating-system socket; KoInvalidSocket means none.
using TKoSocket = std::uint32_t;
inline constexpr TKoSocket KoInvalidSocket = 0xFFFFFFFF;
/// The result an OS socket call reports on failure (SOCKET_ERROR).
inline constexpr int KoSocketError = -1;

/// What ReceiveDatagramInfo learns about one datagram besides its bytes.
struct TKoPacketInfo {
    std::string SourceIP;
    std::int32_t SourcePort = 0;
    std::string DestinationIP;
    std::uint32_t InterfaceIndex = 0;
    std::uint8_t HopLimit = 0;
};

/// The abstract socket stack. Ports are 0 to 65535; IP texts are dotted decimal for IPv4 and
/// eight colon-separated upper-case hexadecimal groups for IPv6. Every OS failure is raised as
/// EKoSocketError (EKoNotASocket for 10038) carrying the Winsock error number; an IP version
/// other than Ko_IPv4 / Ko_IPv6 raises EKoIPVersionUnsupported.
class TKoStack {
public:
    TKoStack();
    virtual ~TKoStack();
    TKoStack(const TKoStack&) = delete;
    TKoStack& operator=(const TKoStack&) = delete;

    /// The first address of AIPVersion that AHostName resolves to; raises 11001 when none.
    virtual std::string LookupHostAddress(const std::string& AHostName,
                                          TKoIPVersion AIPVersion) = 0;
    /// The local machine's host name.
    virtual std::string QueryHostName() = 0;
    /// Refills the local address list from the addresses HostNameText() resolves to.
    virtual void RefreshLocalAddresses() = 0;
    /// The first entry of LocalAddressList(); raises EListError when it is empty.
    virtual std::string FirstLocalAddress() = 0;
    /// The local addresses, refreshed on every call; the list belongs to the stack.
    virtual const TStringList& LocalAddressList() = 0;
    /// Accepts one connection on AListener, filling the peer's IP and port; answers the new
    /// socket, or KoInvalidSocket on failure (no error is raised).
    virtual TKoSocket AcceptConnection(TKoSocket AListener, std::string& VIP, std::int32_t& VPort,
                                       TKoIPVersion AIPVersion = Ko_IPv4) = 0;
    /// Binds ASocket; an empty AIP is the any-address. A port outside 0 to 65535 raises
    /// EKoRangeException before any OS call.
    virtual void BindToAddress(TKoSocket ASocket, const std::string& AIP, std::int32_t APort,
                               TKoIPVersion AIPVersion = Ko_IPv4) = 0;
    /// Connects ASocket, blocking until the connection is made or fails.
    virtual void ConnectToPeer(TKoSocket ASocket, const std::string& AIP, std::int32_t APort,
                               TKoIPVersion AIPVersion = Ko_IPv4) = 0;
    /// Shuts down sending, then closes ASocket; failures of either step are ignored.
    virtual void CloseConnection(TKoSocket ASocket) = 0;
    /// I/O-control pass-through; the OS result is returned unchecked.
    virtual int ControlSocket(TKoSocket ASocket, unsigned long ACommand,
                              std::uint32_t& VArgument) = 0;
    /// The peer's / the socket's own address.
    virtual void QueryPeerEndpoint(TKoSocket ASocket, std::string& VIP, std::int32_t& VPort) = 0;
    virtual void QueryLocalEndpoint(TKoSocket ASocket, std::string& VIP, std::int32_t& VPort) = 0;
    /// Reverse lookup of an IP text; raises the lookup error when the address has no name.
    virtual std::string LookupAddressName(const std::string& AIP, TKoIPVersion AIPVersion) = 0;
    /// Host to network byte order.
    virtual std::uint16_t HostToNet16(std::uint16_t AValue) = 0;
    virtual std::uint32_t HostToNet32(std::uint32_t AValue) = 0;
    virtual std::uint64_t HostToNet64(std::uint64_t AValue) = 0;
    /// Each word through HostToNet16, in order.
    virtual TKoIPv6Address HostToNetIPv6(const TKoIPv6Address& AAddress);
    virtual void StartListening(TKoSocket ASocket, int ABacklog) = 0;
    /// A new socket of ASocketType (1 stream, 2 datagram) for AIPVersion.
    virtual TKoSocket CreateSocket(int ASocketType, int AProtocol, TKoIPVersion AIPVersion,
                                   bool AOverlapped = false) = 0;
    /// Network to host byte order.
    virtual std::uint16_t NetToHost16(std::uint16_t AValue) = 0;
    virtual std::uint32_t NetToHost32(std::uint32_t AValue) = 0;
    virtual std::uint64_t NetToHost64(std::uint64_t AValue) = 0;
    /// Each word through NetToHost16, in order.
    virtual TKoIPv6Address NetToHostIPv6(const TKoIPv6Address& AAddress);
    /// Bounds each send on ASocket to AMilliseconds (0: no bound): a send that cannot go on for
    /// that long fails with the platform's time-out or would-block error. A stack without the
    /// option leaves sends unbounded.
    virtual void SetSendTimeout(TKoSocket ASocket, std::int32_t AMilliseconds);
    /// A 4-byte socket option, read and written; levels and names are the platform's.
    virtual std::int32_t ReadIntOption(TKoSocket ASocket, int ALevel, int AOptionName) = 0;
    virtual void WriteIntOption(TKoSocket ASocket, int ALevel, int AOptionName,
                                std::int32_t AValue) = 0;
    /// One receive into the whole of VBuffer (which must not be empty: EKoRangeException);
    /// answers the count, 0 when the peer closed.
    virtual int ReceiveInto(TKoSocket ASocket, TBytes& VBuffer) = 0;
    /// ReceiveInto without waiting: the bytes already there, 0 when the peer closed, -1 when
    /// nothing is waiting. One call where a zero time-out wait and a receive would take two.
    virtual int ReceiveWaiting(TKoSocket ASocket, TBytes& VBuffer) = 0;
    /// One receive into ALength bytes at ABuffer (ALength 0: EKoRangeException), waiting as
    /// ReceiveInto does or, with AWithoutWaiting, answering as ReceiveWaiting does.
    virtual int ReceiveToMemory(TKoSocket ASocket, std::uint8_t* ABuffer, std::size_t ALength,
                                bool AWithoutWaiting) = 0;
    /// One send of ASize bytes from AOffset (-1: to the end); AOffset must lie inside the array
    /// (EKoRangeException). Answers the count sent, which may be less than asked.
    virtual int SendFrom(TKoSocket ASocket, const TBytes& ABuffer, int AOffset = 0,
                         int ASize = -1) = 0;
    /// One send of ALength bytes at ABuffer (ALength 0: EKoRangeException); answers the count
    /// sent, which may be less than asked.
    virtual int SendFromMemory(TKoSocket ASocket, const std::uint8_t* ABuffer,
                               std::size_t ALength) = 0;
    /// One datagram into the whole of VBuffer (not empty), with its sender.
    virtual int ReceiveDatagram(TKoSocket ASocket, TBytes& VBuffer, std::string& VIP,
                                std::int32_t& VPort, TKoIPVersion AIPVersion = Ko_IPv4) = 0;
    /// Sends the whole array as one datagram; answers its length.
    virtual int SendDatagram(TKoSocket ASocket, const TBytes& ABuffer, const std::string& AIP,
                             std::int32_t APort, TKoIPVersion AIPVersion = Ko_IPv4) = 0;
    /// One datagram with its sender, destination address, interface and hop limit.
    virtual int ReceiveDatagramInfo(TKoSocket ASocket, TBytes& VBuffer, TKoIPVersion AIPVersion,
                                    TKoPacketInfo& VPacketInfo) = 0;
    /// Whether IPv6 sockets can be made on this machine.
    virtual bool HasIPv6Transport() = 0;
    /// Multicast time-to-live (0 to 255) and loopback of a datagram socket.
    virtual void SetMulticastHops(TKoSocket ASocket, int AValue, TKoIPVersion AIPVersion) = 0;
    virtual void SetMulticastLoopback(TKoSocket ASocket, bool AValue, TKoIPVersion AIPVersion) = 0;
    /// Leaves / joins a multicast group; a text that is no multicast group does nothing.
    virtual void LeaveMulticastGroup(TKoSocket ASocket, const std::string& AGroupIP,
                                     TKoIPVersion AIPVersion, const std::string& ALocalIP) = 0;
    virtual void JoinMulticastGroup(TKoSocket ASocket, const std::string& AGroupIP,
                                    TKoIPVersion AIPVersion, const std::string& ALocalIP) = 0;
    /// The Internet checksum (RFC 1071) of the bytes, to be stored in host memory order.
    virtual std::uint16_t OnesComplementChecksum(const TBytes& ABytes);
    /// Computes the checksum of a packet (ICMP for IPv4, ICMPv6 with its pseudo-header) and
    /// stores it in VBuffer at AOffset.
    virtual void StoreChecksum(TKoSocket ASocket, TBytes& VBuffer, TKoIPVersion AIPVersion,
                               std::int32_t APort, const std::string& AIP, int AOffset) = 0;

    /// The IP text to connect to: "localhost" (any case) and IPv4 literals need no lookup for
    /// IPv4, IPv6 literals none for IPv6 (in canonical form); other names go to
    /// LookupHostAddress. An unknown version answers empty text.
    std::string ResolveToAddress(const std::string& AHost, TKoIPVersion AIPVersion);
    /// A strict dotted quad: four parts, each 0 to 255.
    static bool IsIPv4Text(const std::string& AText);
    /// The canonical IPv6 text, empty when AText is no IPv6 address.
    static std::string CanonicalIPv6(const std::string& AText);
    /// An address literal of either version (IsIPv4Text, or an IPv6 address), not a name.
    static bool IsIPText(const std::string& AText);
    /// IPv4 224.0.0.0 to 239.255.255.255; IPv6 FF00::/8.
    static bool IsIPv4MulticastGroup(const std::string& AText);
    static bool IsIPv6MulticastGroup(const std::string& AText);
    /// Always raises EKoIPVersionUnsupported.
    [[noreturn]] static void RejectIPVersion();

    /// The host name read when the process-wide stack was created.
    const std::string& HostNameText() const { return hostNameText_; }

protected:
    /// The local address list, created on first use.
    TStringList& LocalAddresses();

private:
    friend void AcquireStack();

    std::string hostNameText_;
    std::unique_ptr<TStringList> localAddresses_;
};

/// A class reference that constructs a stack through its virtual constructor.
using TKoStackClass = TClassRef<TKoStack>;

/// The class AcquireStack constructs; TKoStackPosix until changed. An empty reference makes
/// the next creation raise "Stack Class is undefined.".
void SetConfiguredStackClass(const TKoStackClass& AClass);
TKoStackClass ConfiguredStackClass();

/// Adds one user of the process-wide stack and creates it for the first user (reading the host
/// name). A failed creation propagates and leaves the count raised; the caller's matching
/// ReleaseStack brings it back. Thread-safe.
void AcquireStack();
/// Removes one user; the last one destroys the stack. Thread-safe.
void ReleaseStack();
/// The process-wide stack while a user holds it, else nullptr.
TKoStack* ActiveStack();

/// One user of the process-wide stack for the holder's lifetime: AcquireStack when made,
/// ReleaseStack when destroyed. A failed creation propagates with the count given back, so the
/// next user tries the creation again.
class TKoStackUse {
public:
    TKoStackUse();
    ~TKoStackUse() { ReleaseStack(); }
    TKoStackUse(const TKoStackUse&) = delete;
    TKoStackUse& operator=(const TKoStackUse&) = delete;
};

}  // namespace ko
