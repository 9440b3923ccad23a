// The socket stack over Winsock 2, the configured stack on Windows. Every socket call goes
// through the run-time binding (KoWinSock2.h); Winsock reports its own error numbers, so none
// are translated.
#pragma once

#include "ko/sockets/KoStackBSDBase.h"

namespace ko {

/// The Windows stack. Its first construction in the process loads the socket library and
/// starts Winsock 2.2; the clean-up is made once at process end. Name lookups of both IP
/// versions use getaddrinfo (the IPv6 support library's or the socket library's own), which is
/// thread-safe; gethostbyname serves IPv4 only where neither offers it.
class TKoStackWindows : public TKoStackBSDBase {
public:
    /// Raises EKoStackInitializationFailed "Winsock Initialization Error." when Winsock does
    /// not start.
    TKoStackWindows();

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
    /// Each 32-bit half through htonl, the halves exchanged.
    std::uint64_t HostToNet64(std::uint64_t AValue) override;
    void StartListening(TKoSocket ASocket, int ABacklog) override;
    std::uint16_t NetToHost16(std::uint16_t AValue) override;
    std::uint32_t NetToHost32(std::uint32_t AValue) override;
    std::uint64_t NetToHost64(std::uint64_t AValue) override;
    /// WSARecvMsg with the destination address (IP_PKTINFO / IPV6_PKTINFO) and hop limit
    /// (IP_HOPLIMIT / IPV6_HOPLIMIT). Datagram sockets made by this stack ask for those from
    /// the start; for another socket the first call asks, so its first datagram may lack them.
    int ReceiveDatagramInfo(TKoSocket ASocket, TBytes& VBuffer, TKoIPVersion AIPVersion,
                            TKoPacketInfo& VPacketInfo) override;
    /// recv of what is there now (a select of no time first); -1 when nothing is, other
    /// failures are raised.
    int ReceiveWaiting(TKoSocket ASocket, TBytes& VBuffer) override;
    int ReceiveToMemory(TKoSocket ASocket, std::uint8_t* ABuffer, std::size_t ALength,
                        bool AWithoutWaiting) override;
    /// Whether Winsock lists a protocol of the IPv6 family (WSAEnumProtocols).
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
    /// WSASocket, overlapped when asked.
    TKoSocket OsCreateSocket(int AFamily, int ASocketType, int AProtocol,
                             bool AOverlapped) override;
    std::int32_t LastOsError() override;
    void ReadOptionBytes(TKoSocket ASocket, int ALevel, int AOptionName, void* ABuffer,
                         int& VLength) override;
    /// ioctlsocket with FIONBIO.
    void SetBlockingMode(TKoSocket ASocket, bool ABlocking) override;

protected:
    /// The routing interface query (SIO_ROUTING_INTERFACE_QUERY).
    TKoRawAddress RouteSourceAddress(const std::string& ADestinationIP,
                                     std::int32_t APort) override;

private:
    void QueryEndpoint(TKoSocket ASocket, bool APeer, std::string& VIP, std::int32_t& VPort);
    std::string LookupWithGetAddrInfo(const std::string& AHostName, TKoIPVersion AIPVersion);
    /// Whether a receive on ASocket would not wait (a select of no time).
    bool IsReadableNow(TKoSocket ASocket);
};

}  // namespace ko
