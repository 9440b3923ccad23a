// The part of the socket stack that any BSD-style socket API shares: the raw calls as
// overridable operations, error reporting with Winsock error numbers, address texts, and the
// send and receive operations on byte arrays.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ko/sockets/KoStack.h"

namespace ko {

/// An IP address as the OS stores it (network order): 4 bytes for IPv4, 16 for IPv6.
using TKoRawAddress = std::array<std::uint8_t, 16>;

class TKoStackBSDBase : public TKoStack {
public:
    TKoStackBSDBase() = default;

    /// closesocket / recv / shutdown; the OS result, no error check.
    virtual int OsCloseSocket(TKoSocket ASocket) = 0;
    virtual int OsReceive(TKoSocket ASocket, void* ABuffer, std::size_t ALength, int AFlags) = 0;
    /// send, then CheckResult: the count sent.
    virtual int OsSend(TKoSocket ASocket, const void* ABuffer, std::size_t ALength, int AFlags) = 0;
    virtual int OsShutdown(TKoSocket ASocket, int AHow) = 0;
    /// Whether a stream socket of AIPVersion can be made (one is made and closed).
    virtual bool IPVersionUsable(TKoIPVersion AIPVersion);
    /// setsockopt, then CheckResult.
    virtual void WriteOptionBytes(TKoSocket ASocket, int ALevel, int AOptionName,
                                  const void* ABuffer, int ALength) = 0;
    /// The port of a service name, or the name read as a number; anything else raises
    /// EKoInvalidServiceName "%s is not a valid service.".
    virtual std::int32_t ServicePort(const std::string& AServiceName) = 0;
    /// The official name and the aliases of the service on APort (empty when none).
    virtual std::unique_ptr<TStringList> ServiceNames(std::int32_t APort) = 0;
    /// recvfrom filling the sender's IP and port; the OS result, no error check.
    virtual int OsReceiveFrom(TKoSocket ASocket, void* ABuffer, std::size_t ALength, int AFlags,
                              std::string& VIP, std::int32_t& VPort, TKoIPVersion AIPVersion) = 0;
    /// sendto of the first ALength bytes; raises EKoPackageSizeTooBig for a datagram that is
    /// too large, the OS error otherwise, and EKoNotAllBytesSent when it went out short.
    virtual void OsSendTo(TKoSocket ASocket, const TBytes& ABuffer, std::size_t ALength, int AFlags,
                          const std::string& AIP, std::int32_t APort, TKoIPVersion AIPVersion) = 0;
    /// socket(AFamily, ...); KoInvalidSocket on failure, no error check. AFamily is the
    /// platform's address family (FamilyOf).
    virtual TKoSocket OsCreateSocket(int AFamily, int ASocketType, int AProtocol,
                                     bool AOverlapped) = 0;
    /// "Socket Error # <number>\r\n<text of the socket error table>".
    virtual std::string DescribeSocketError(std::int32_t AErrorNumber);
    /// The Winsock number of the calling thread's last failed socket call.
    virtual std::int32_t LastOsError() = 0;
    /// getsockopt into ABuffer (VLength in: its size, out: the length used), then CheckResult.
    virtual void ReadOptionBytes(TKoSocket ASocket, int ALevel, int AOptionName, void* ABuffer,
                                 int& VLength) = 0;
    /// Switches ASocket between blocking and non-blocking, then CheckResult.
    virtual void SetBlockingMode(TKoSocket ASocket, bool ABlocking) = 0;
    /// Whether AResult is a failure with "would block" (10035); other failures are raised.
    virtual bool IsWouldBlock(int AResult);

    TKoSocket CreateSocket(int ASocketType, int AProtocol, TKoIPVersion AIPVersion,
                           bool AOverlapped = false) override;
    /// The first of the local addresses, refreshed.
    std::string FirstLocalAddress() override;
    /// The local addresses, refreshed.
    const TStringList& LocalAddressList() override;
    /// A 4-byte option through ReadOptionBytes / WriteOptionBytes.
    std::int32_t ReadIntOption(TKoSocket ASocket, int ALevel, int AOptionName) override;
    void WriteIntOption(TKoSocket ASocket, int ALevel, int AOptionName,
                        std::int32_t AValue) override;
    /// IPv4: the ICMP checksum of the packet. IPv6: the ICMPv6 checksum over the pseudo-header,
    /// whose source address is the one the system would route from (RouteSourceAddress).
    void StoreChecksum(TKoSocket ASocket, TBytes& VBuffer, TKoIPVersion AIPVersion,
                       std::int32_t APort, const std::string& AIP, int AOffset) override;
    int ReceiveInto(TKoSocket ASocket, TBytes& VBuffer) override;
    int SendFrom(TKoSocket ASocket, const TBytes& ABuffer, int AOffset = 0,
                 int ASize = -1) override;
    int SendFromMemory(TKoSocket ASocket, const std::uint8_t* ABuffer,
                       std::size_t ALength) override;
    int ReceiveDatagram(TKoSocket ASocket, TBytes& VBuffer, std::string& VIP, std::int32_t& VPort,
                        TKoIPVersion AIPVersion = Ko_IPv4) override;
    int SendDatagram(TKoSocket ASocket, const TBytes& ABuffer, const std::string& AIP,
                     std::int32_t APort, TKoIPVersion AIPVersion = Ko_IPv4) override;
    void SetMulticastHops(TKoSocket ASocket, int AValue, TKoIPVersion AIPVersion) override;
    void SetMulticastLoopback(TKoSocket ASocket, bool AValue, TKoIPVersion AIPVersion) override;
    void LeaveMulticastGroup(TKoSocket ASocket, const std::string& AGroupIP,
                             TKoIPVersion AIPVersion, const std::string& ALocalIP) override;
    void JoinMulticastGroup(TKoSocket ASocket, const std::string& AGroupIP, TKoIPVersion AIPVersion,
                            const std::string& ALocalIP) override;

    /// AResult unchanged, unless it is KoSocketError: then LastOsError() is raised.
    int CheckResult(int AResult);
    /// 0 when AResult is no failure; else LastOsError() (read once) when it is one of
    /// ATolerated, and any other number is raised.
    std::int32_t CheckResultTolerating(int AResult, const std::vector<std::int32_t>& ATolerated);
    /// Raises the calling thread's last socket error.
    [[noreturn]] void RaiseLastError();
    /// Raises EKoNotASocket for 10038 and EKoSocketError otherwise, with DescribeSocketError.
    [[noreturn]] void ThrowSocketError(std::int32_t AErrorNumber);

    /// Dotted decimal (IPv4, the first 4 bytes) or eight upper-case hexadecimal groups without
    /// "::" compression (IPv6).
    std::string AddressToText(const TKoRawAddress& AAddress, TKoIPVersion AIPVersion);
    /// The inverse of AddressToText. IPv4: four parts, each an integer (else EConvertError) of
    /// 0 to 255 (else EKoRangeException); IPv6: any IPv6 text (else EKoInvalidIPv6Address).
    void TextToAddress(const std::string& AText, TKoIPVersion AIPVersion, TKoRawAddress& VAddress);

    /// The platform's address family of an IP version (AF_INET, AF_INET6).
    static int FamilyOf(TKoIPVersion AIPVersion);
    /// Raises EKoRangeException unless APort is 0 to 65535.
    static void CheckPort(std::int32_t APort);

protected:
    /// The source address of packets to ADestinationIP, as the system routes them.
    virtual TKoRawAddress RouteSourceAddress(const std::string& ADestinationIP,
                                             std::int32_t APort) = 0;
    /// AServiceName read as a port number; raises EKoInvalidServiceName when it is none.
    std::int32_t ServicePortNumber(const std::string& AServiceName);
    /// Sets or leaves multicast membership for a group text (nothing for a non-group).
    void ChangeMembership(TKoSocket ASocket, const std::string& AGroupIP, bool AJoin);
};

/// The process-wide stack seen as a BSD-style stack; nullptr when there is none (or it is of
/// another kind).
TKoStackBSDBase* ActiveBSDStack();

}  // namespace ko
