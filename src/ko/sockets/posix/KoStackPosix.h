// The socket stack over the C library's BSD sockets, the configured stack on Linux. Every call
// goes through the socket library binding, which maps errno onto Winsock error numbers.
#pragma once

#include "ko/sockets/KoStackOverBinding.h"

namespace ko {

/// The socket library binding (KoSocketBinding.h) in the shape the shared stack calls it;
/// defined with the stack, which alone uses it.
struct TKoPosixBinding;
extern template class TKoStackOverBinding<TKoPosixBinding>;

/// The Linux stack. Name lookups for both IP versions use getaddrinfo, which is thread-safe.
/// The Winsock-only calls have no counterpart here: there is no library start-up or clean-up
/// (the C library's sockets need none), recvmsg is a plain call (no extension pointer fetched
/// through WSAIoctl), the routing-interface query is answered by a connected datagram socket,
/// and protocol enumeration by trying to make an AF_INET6 socket.
class TKoStackPosix : public TKoStackOverBinding<TKoPosixBinding> {
public:
    TKoStackPosix() = default;

    /// The IPv4 addresses the host name resolves to, by getaddrinfo.
    void RefreshLocalAddresses() override;
    /// recvmsg with the destination address and hop limit from IP_PKTINFO / IPV6_PKTINFO and
    /// IP_TTL / IPV6_HOPLIMIT. Datagram sockets made by this stack ask for those from the
    /// start; for another socket the first call asks, so its first datagram may lack them.
    int ReceiveDatagramInfo(TKoSocket ASocket, TBytes& VBuffer, TKoIPVersion AIPVersion,
                            TKoPacketInfo& VPacketInfo) override;
    /// Whether an AF_INET6 socket can be made.
    bool HasIPv6Transport() override;
    /// SO_SNDTIMEO.
    void SetSendTimeout(TKoSocket ASocket, std::int32_t AMilliseconds) override;

protected:
    /// The source address the kernel would route from (a connected UDP socket).
    TKoRawAddress RouteSourceAddress(const std::string& ADestinationIP,
                                     std::int32_t APort) override;
    /// recv with MSG_DONTWAIT; "would block" answers -1.
    int ReceiveWithoutWaiting(TKoSocket ASocket, std::uint8_t* ABuffer,
                              std::size_t ALength) override;
};

}  // namespace ko
