// The socket stack over the C library's BSD sockets, the configured stack on Linux. Every call
// goes through the socket library binding, which maps errno onto Winsock error numbers.
#pragma once

#include "ko/sockets/KoStackBSDBase.h"

namespace ko {

/// The Linux stack. Name lookups for both IP versions use getaddrinfo, which is thread-safe.
/// The Winsock-only calls have no counterpart here: there is no library start-up or clean-up
/// (the C library's sockets need none), recvmsg is a plain call (no extension pointer fetched
/// through WSAIoctl), the routing-interface query is answered by a connected datagram socket,
/// and protocol enumeration by trying to make an AF_INET6 socket.
class TKoStackPosix : public TKoStackBSDBase {
public:
    TKoStackPosix() = default;

    std::string LookupHostAddress(const std::string& AHostName, TKoIPVersion AIPVersion) override;
    std::string QueryHostName() override;
    void RefreshLocalAddresses() override;
    TKoSocket AcceptConnection(TKoSocket AListener, std::string& VIP, std::int32_t& VPort,
                               TKoIPVersion AIPVersion = Ko_IPv4) override;
    void BindToAddress(TKoSocket ASocket, const std::string& AIP, std::int32_t APort,
                       TKoIPVersion AIPVersion = Ko_IPv4) override;
    void ConnectToPeer(TKoSocket ASocket, const std::string& AIP, std::int32_t APort,
                       TKoIPVersion AIPVersion = Ko_IPv4) override;
    void CloseConnection(TKoSocket ASocket) override;
    int ControlSocket(TKoSocket ASocket, unsigned long ACommand, std::uint32_t& VArgument) override;
    void QueryPeerEndpoint(TKoSocket ASocket, std::string& VIP, std::int32_t& VPort) override;
    void QueryLocalEndpoint(TKoSocket ASocket, std::string& VIP, std::int32_t& VPort) override;
    std::string LookupAddressName(const std::string& AIP, TKoIPVersion AIPVersion) override;
    std::uint16_t HostToNet16(std::uint16_t AValue) override;
    std::uint32_t HostToNet32(std::uint32_t AValue) override;
    std::uint64_t HostToNet64(std::uint64_t AValue) override;
    void StartListening(TKoSocket ASocket, int ABacklog) override;
    std::uint16_t NetToHost16(std::uint16_t AValue) override;
    std::uint32_t NetToHost32(std::uint32_t AValue) override;
    std::uint64_t NetToHost64(std::uint64_t AValue) override;
    /// recvmsg with the destination address and hop limit from IP_PKTINFO / IPV6_PKTINFO and
    /// IP_TTL / IPV6_HOPLIMIT. Datagram sockets made by this stack ask for those from the
    /// start; for another socket the first call asks, so its first datagram may lack them.
    int ReceiveDatagramInfo(TKoSocket ASocket, TBytes& VBuffer, TKoIPVersion AIPVersion,
                            TKoPacketInfo& VPacketInfo) override;
    /// recv with MSG_DONTWAIT; "would block" answers -1, other failures are raised.
    int ReceiveWaiting(TKoSocket ASocket, TBytes& VBuffer) override;
    /// recv into the memory given; failures other than "would block" without waiting are
    /// raised.
    int ReceiveToMemory(TKoSocket ASocket, std::uint8_t* ABuffer, std::size_t ALength,
                        bool AWithoutWaiting) override;
    /// Whether an AF_INET6 socket can be made.
    bool HasIPv6Transport() override;
    int OsCloseSocket(TKoSocket ASocket) override;
    int OsReceive(TKoSocket ASocket, void* ABuffer, std::size_t ALength, int AFlags) override;
    int OsSend(TKoSocket ASocket, const void* ABuffer, std::size_t ALength, int AFlags) override;
    int OsShutdown(TKoSocket ASocket, int AHow) override;
    void WriteOptionBytes(TKoSocket ASocket, int ALevel, int AOptionName, const void* ABuffer,
                          int ALength) override;
    std::int32_t ServicePort(const std::string& AServiceName) override;
    std::unique_ptr<TStringList> ServiceNames(std::int32_t APort) override;
    int OsReceiveFrom(TKoSocket ASocket, void* ABuffer, std::size_t ALength, int AFlags,
                      std::string& VIP, std::int32_t& VPort, TKoIPVersion AIPVersion) override;
    void OsSendTo(TKoSocket ASocket, const TBytes& ABuffer, std::size_t ALength, int AFlags,
                  const std::string& AIP, std::int32_t APort, TKoIPVersion AIPVersion) override;
    /// The overlapped flag has no counterpart on Linux and is ignored.
    TKoSocket OsCreateSocket(int AFamily, int ASocketType, int AProtocol,
                             bool AOverlapped) override;
    std::int32_t LastOsError() override;
    void ReadOptionBytes(TKoSocket ASocket, int ALevel, int AOptionName, void* ABuffer,
                         int& VLength) override;
    /// O_NONBLOCK through fcntl (the counterpart of FIONBIO).
    void SetBlockingMode(TKoSocket ASocket, bool ABlocking) override;

protected:
    /// The source address the kernel would route from (a connected UDP socket).
    TKoRawAddress RouteSourceAddress(const std::string& ADestinationIP,
                                     std::int32_t APort) override;

private:
    void QueryEndpoint(TKoSocket ASocket, bool APeer, std::string& VIP, std::int32_t& VPort);
};

}  // namespace ko
