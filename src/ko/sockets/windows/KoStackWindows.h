// The socket stack over Winsock 2, the configured stack on Windows. Every socket call goes
// through the run-time binding (KoWinSock2.h); Winsock reports its own error numbers, so none
// are translated.
#pragma once

#include "ko/sockets/KoStackOverBinding.h"

namespace ko {

/// The run-time binding (KoWinSock2.h, KoWship6.h) in the shape the shared stack calls it;
/// defined with the stack, which alone uses it.
struct TKoWinsockBinding;
extern template class TKoStackOverBinding<TKoWinsockBinding>;

/// The Windows stack. Its first construction in the process loads the socket library and
/// starts Winsock 2.2; the clean-up is made once at process end. Name lookups of both IP
/// versions use getaddrinfo (the IPv6 support library's or the socket library's own), which is
/// thread-safe; gethostbyname serves IPv4 only where neither offers it.
class TKoStackWindows : public TKoStackOverBinding<TKoWinsockBinding> {
public:
    /// Raises EKoStackInitializationFailed "Winsock Initialization Error." when Winsock does
    /// not start.
    TKoStackWindows();

    /// getaddrinfo; without it gethostbyname for IPv4, and EKoIPv6Unavailable for IPv6.
    std::string LookupHostAddress(const std::string& AHostName, TKoIPVersion AIPVersion) override;
    /// The IPv4 addresses of the host name, by gethostbyname.
    void RefreshLocalAddresses() override;
    /// getnameinfo; without it gethostbyaddr for IPv4, and EKoIPv6Unavailable for IPv6.
    std::string LookupAddressName(const std::string& AIP, TKoIPVersion AIPVersion) override;
    /// WSARecvMsg with the destination address (IP_PKTINFO / IPV6_PKTINFO) and hop limit
    /// (IP_HOPLIMIT / IPV6_HOPLIMIT). Datagram sockets made by this stack ask for those from
    /// the start; for another socket the first call asks, so its first datagram may lack them.
    int ReceiveDatagramInfo(TKoSocket ASocket, TBytes& VBuffer, TKoIPVersion AIPVersion,
                            TKoPacketInfo& VPacketInfo) override;
    /// Whether Winsock lists a protocol of the IPv6 family (WSAEnumProtocols).
    bool HasIPv6Transport() override;
    /// SO_SNDTIMEO.
    void SetSendTimeout(TKoSocket ASocket, std::int32_t AMilliseconds) override;

protected:
    /// The routing interface query (SIO_ROUTING_INTERFACE_QUERY).
    TKoRawAddress RouteSourceAddress(const std::string& ADestinationIP,
                                     std::int32_t APort) override;
    /// recv of what is there now (a select of no time first); -1 when nothing is.
    int ReceiveWithoutWaiting(TKoSocket ASocket, std::uint8_t* ABuffer,
                              std::size_t ALength) override;

private:
    /// Whether a receive on ASocket would not wait (a select of no time).
    bool IsReadableNow(TKoSocket ASocket);
};

}  // namespace ko
