// The socket stack over the C library's BSD sockets.
#include "ko/sockets/posix/KoStackPosix.h"

#include <arpa/inet.h>
#include <endian.h>
#include <netinet/in.h>

#include <climits>
#include <cstring>

#include "ko/core/KoException.h"
#include "ko/core/KoResourceStrings.h"
#include "ko/sockets/KoSocketAddress.h"
#include "ko/sockets/posix/KoSocketBinding.h"

namespace ko {

namespace {

constexpr std::int32_t WouldBlockError = 10035;
constexpr std::int32_t MessageTooLongError = 10040;
constexpr std::int32_t HostNotFoundError = 11001;
// The most local addresses one refresh reads.
constexpr int MaxLocalAddresses = 251;

int Fd(TKoSocket ASocket) {
    return static_cast<int>(ASocket);
}

// Lengths above INT_MAX would not fit the int results the stack reports.
std::size_t ClampLength(std::size_t ALength) {
    return ALength > INT_MAX ? INT_MAX : ALength;
}

// Closes a descriptor when it goes out of scope.
class TScopedFd {
public:
    explicit TScopedFd(int AFd) : fd_(AFd) {}
    ~TScopedFd() {
        if (fd_ != -1) binding::Close(fd_);
    }
    TScopedFd(const TScopedFd&) = delete;
    TScopedFd& operator=(const TScopedFd&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

// Asks the kernel to deliver each datagram's destination address and hop limit as control
// messages. Best effort: a socket that refuses simply yields no such information.
void RequestPacketInfo(int AFd, int AFamily) {
    const int on = 1;
    if (AFamily == AF_INET) {
        ::setsockopt(AFd, IPPROTO_IP, IP_PKTINFO, &on, sizeof(on));
        ::setsockopt(AFd, IPPROTO_IP, IP_RECVTTL, &on, sizeof(on));
    } else if (AFamily == AF_INET6) {
        ::setsockopt(AFd, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof(on));
        ::setsockopt(AFd, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, &on, sizeof(on));
    }
}

void ReadControlMessage(TKoStackBSDBase& AStack, const cmsghdr& AHeader, TKoPacketInfo& VInfo) {
    TKoRawAddress raw{};
    int hops = 0;
    if (AHeader.cmsg_level == IPPROTO_IP && AHeader.cmsg_type == IP_PKTINFO) {
        in_pktinfo info;
        std::memcpy(&info, CMSG_DATA(&AHeader), sizeof(info));
        std::memcpy(raw.data(), &info.ipi_addr, 4);
        VInfo.DestinationIP = AStack.AddressToText(raw, Ko_IPv4);
        VInfo.InterfaceIndex = static_cast<std::uint32_t>(info.ipi_ifindex);
    } else if (AHeader.cmsg_level == IPPROTO_IPV6 && AHeader.cmsg_type == IPV6_PKTINFO) {
        in6_pktinfo info;
        std::memcpy(&info, CMSG_DATA(&AHeader), sizeof(info));
        std::memcpy(raw.data(), &info.ipi6_addr, 16);
        VInfo.DestinationIP = AStack.AddressToText(raw, Ko_IPv6);
        VInfo.InterfaceIndex = info.ipi6_ifindex;
    } else if ((AHeader.cmsg_level == IPPROTO_IP && AHeader.cmsg_type == IP_TTL) ||
               (AHeader.cmsg_level == IPPROTO_IPV6 && AHeader.cmsg_type == IPV6_HOPLIMIT)) {
        std::memcpy(&hops, CMSG_DATA(&AHeader), sizeof(hops));
        VInfo.HopLimit = static_cast<std::uint8_t>(hops);
    }
}

}  // namespace

std::string TKoStackPosix::LookupHostAddress(const std::string& AHostName,
                                             TKoIPVersion AIPVersion) {
    addrinfo hints{};
    hints.ai_family = FamilyOf(AIPVersion);
    hints.ai_socktype = SOCK_STREAM;
    binding::TAddrInfoList list;
    const std::int32_t error = binding::GetAddrInfo(AHostName.c_str(), nullptr, &hints, list);
    if (error != 0) ThrowSocketError(error);
    std::string ip;
    if (!ReadFirstAddress(*this, list.get(), ip)) ThrowSocketError(HostNotFoundError);
    return ip;
}

std::string TKoStackPosix::QueryHostName() {
    std::string name;
    return binding::HostName(name) ? name : std::string();
}

void TKoStackPosix::RefreshLocalAddresses() {
    TStringList& addresses = LocalAddresses();
    addresses.Clear();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    binding::TAddrInfoList list;
    const std::int32_t error = binding::GetAddrInfo(HostNameText().c_str(), nullptr, &hints, list);
    if (error != 0) ThrowSocketError(error);
    for (const addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
        EKoRangeException::RaiseIf(addresses.Count() == MaxLocalAddresses, RSTooManyLocalAddresses);
        addresses.Add(AddressToText(IPv4AddressOf(entry->ai_addr), Ko_IPv4));
    }
}

TKoSocket TKoStackPosix::AcceptConnection(TKoSocket AListener, std::string& VIP,
                                          std::int32_t& VPort, TKoIPVersion) {
    TKoEndpoint peer;
    const int fd = binding::Accept(Fd(AListener), peer.Address(), &peer.Length);
    if (fd == -1) return KoInvalidSocket;
    ReadEndpoint(*this, peer, VIP, VPort);
    return static_cast<TKoSocket>(fd);
}

void TKoStackPosix::BindToAddress(TKoSocket ASocket, const std::string& AIP, std::int32_t APort,
                                  TKoIPVersion AIPVersion) {
    TKoEndpoint endpoint = EndpointOf(*this, AIP, APort, AIPVersion, true);
    CheckResult(binding::Bind(Fd(ASocket), endpoint.Address(), endpoint.Length));
}

void TKoStackPosix::ConnectToPeer(TKoSocket ASocket, const std::string& AIP, std::int32_t APort,
                                  TKoIPVersion AIPVersion) {
    TKoEndpoint endpoint = EndpointOf(*this, AIP, APort, AIPVersion);
    CheckResult(binding::Connect(Fd(ASocket), endpoint.Address(), endpoint.Length));
}

void TKoStackPosix::CloseConnection(TKoSocket ASocket) {
    OsShutdown(ASocket, SHUT_WR);
    OsCloseSocket(ASocket);
}

int TKoStackPosix::ControlSocket(TKoSocket ASocket, unsigned long ACommand,
                                 std::uint32_t& VArgument) {
    return binding::Ioctl(Fd(ASocket), ACommand, &VArgument);
}

void TKoStackPosix::QueryPeerEndpoint(TKoSocket ASocket, std::string& VIP, std::int32_t& VPort) {
    QueryEndpoint(ASocket, true, VIP, VPort);
}

void TKoStackPosix::QueryLocalEndpoint(TKoSocket ASocket, std::string& VIP, std::int32_t& VPort) {
    QueryEndpoint(ASocket, false, VIP, VPort);
}

void TKoStackPosix::QueryEndpoint(TKoSocket ASocket, bool APeer, std::string& VIP,
                                  std::int32_t& VPort) {
    TKoEndpoint endpoint;
    CheckResult(APeer ? binding::GetPeerName(Fd(ASocket), endpoint.Address(), &endpoint.Length)
                      : binding::GetSockName(Fd(ASocket), endpoint.Address(), &endpoint.Length));
    if (!ReadEndpoint(*this, endpoint, VIP, VPort)) RejectIPVersion();
}

std::string TKoStackPosix::LookupAddressName(const std::string& AIP, TKoIPVersion AIPVersion) {
    TKoEndpoint endpoint = EndpointOf(*this, AIP, 0, AIPVersion);
    std::string host;
    const std::int32_t error =
        binding::GetNameInfo(endpoint.Address(), endpoint.Length, host, NI_NAMEREQD);
    if (error != 0) ThrowSocketError(error);
    return host;
}

std::uint16_t TKoStackPosix::HostToNet16(std::uint16_t AValue) {
    return htons(AValue);
}

std::uint32_t TKoStackPosix::HostToNet32(std::uint32_t AValue) {
    return htonl(AValue);
}

std::uint64_t TKoStackPosix::HostToNet64(std::uint64_t AValue) {
    return htobe64(AValue);
}

void TKoStackPosix::StartListening(TKoSocket ASocket, int ABacklog) {
    CheckResult(binding::Listen(Fd(ASocket), ABacklog));
}

std::uint16_t TKoStackPosix::NetToHost16(std::uint16_t AValue) {
    return ntohs(AValue);
}

std::uint32_t TKoStackPosix::NetToHost32(std::uint32_t AValue) {
    return ntohl(AValue);
}

std::uint64_t TKoStackPosix::NetToHost64(std::uint64_t AValue) {
    return be64toh(AValue);
}

int TKoStackPosix::ReceiveDatagramInfo(TKoSocket ASocket, TBytes& VBuffer, TKoIPVersion AIPVersion,
                                       TKoPacketInfo& VPacketInfo) {
    const int family = FamilyOf(AIPVersion);
    EKoRangeException::RaiseIf(VBuffer.empty(), RSIndexOutOfBounds);
    RequestPacketInfo(Fd(ASocket), family);
    TKoEndpoint sender;
    iovec data{VBuffer.data(), ClampLength(VBuffer.size())};
    alignas(cmsghdr) std::uint8_t control[256] = {};
    msghdr message{};
    message.msg_name = sender.Address();
    message.msg_namelen = sender.Length;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    const int count = CheckResult(static_cast<int>(binding::RecvMsg(Fd(ASocket), &message, 0)));
    VPacketInfo = TKoPacketInfo{};
    ReadEndpoint(*this, sender, VPacketInfo.SourceIP, VPacketInfo.SourcePort);
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header))
        ReadControlMessage(*this, *header, VPacketInfo);
    return count;
}

bool TKoStackPosix::HasIPv6Transport() {
    return IPVersionUsable(Ko_IPv6);
}

TKoRawAddress TKoStackPosix::RouteSourceAddress(const std::string& ADestinationIP,
                                                std::int32_t APort) {
    // A connected datagram socket sends nothing, but the kernel picks the route and with it the
    // source address, which getsockname then reports.
    TKoEndpoint target = EndpointOf(*this, ADestinationIP, APort, Ko_IPv6);
    TScopedFd probe(binding::Socket(AF_INET6, SOCK_DGRAM, 0));
    if (probe.Get() == -1) RaiseLastError();
    CheckResult(binding::Connect(probe.Get(), target.Address(), target.Length));
    TKoEndpoint local;
    CheckResult(binding::GetSockName(probe.Get(), local.Address(), &local.Length));
    TKoRawAddress source{};
    std::memcpy(source.data(), &local.IPv6()->sin6_addr, 16);
    return source;
}

int TKoStackPosix::OsCloseSocket(TKoSocket ASocket) {
    return binding::Close(Fd(ASocket));
}

int TKoStackPosix::OsReceive(TKoSocket ASocket, void* ABuffer, std::size_t ALength, int AFlags) {
    return static_cast<int>(binding::Recv(Fd(ASocket), ABuffer, ClampLength(ALength), AFlags));
}

int TKoStackPosix::ReceiveWaiting(TKoSocket ASocket, TBytes& VBuffer) {
    return ReceiveToMemory(ASocket, VBuffer.data(), VBuffer.size(), true);
}

int TKoStackPosix::ReceiveToMemory(TKoSocket ASocket, std::uint8_t* ABuffer, std::size_t ALength,
                                   bool AWithoutWaiting) {
    // Not RaiseIf: its message parameter would build a string on every receive.
    if (ALength == 0) EKoRangeException::RaiseNew(RSIndexOutOfBounds);
    if (!AWithoutWaiting) return CheckResult(OsReceive(ASocket, ABuffer, ALength, 0));
    const int result = OsReceive(ASocket, ABuffer, ALength, MSG_DONTWAIT);
    if (result != KoSocketError) return result;
    // Compared here rather than through IsWouldBlock, which builds its list of tolerated errors
    // on every call: a look that finds nothing is the common failure of a reading loop.
    if (LastOsError() == WouldBlockError) return -1;
    RaiseLastError();
}

int TKoStackPosix::OsSend(TKoSocket ASocket, const void* ABuffer, std::size_t ALength, int AFlags) {
    return CheckResult(
        static_cast<int>(binding::Send(Fd(ASocket), ABuffer, ClampLength(ALength), AFlags)));
}

int TKoStackPosix::OsShutdown(TKoSocket ASocket, int AHow) {
    return binding::Shutdown(Fd(ASocket), AHow);
}

void TKoStackPosix::WriteOptionBytes(TKoSocket ASocket, int ALevel, int AOptionName,
                                     const void* ABuffer, int ALength) {
    CheckResult(binding::SetSockOpt(Fd(ASocket), ALevel, AOptionName, ABuffer,
                                    static_cast<socklen_t>(ALength)));
}

std::int32_t TKoStackPosix::ServicePort(const std::string& AServiceName) {
    std::uint16_t netPort = 0;
    if (binding::ServiceByName(AServiceName, netPort)) return NetToHost16(netPort);
    return ServicePortNumber(AServiceName);
}

std::unique_ptr<TStringList> TKoStackPosix::ServiceNames(std::int32_t APort) {
    CheckPort(APort);
    auto names = std::make_unique<TStringList>();
    for (const std::string& name :
         binding::ServiceByPort(HostToNet16(static_cast<std::uint16_t>(APort))))
        names->Add(name);
    return names;
}

int TKoStackPosix::OsReceiveFrom(TKoSocket ASocket, void* ABuffer, std::size_t ALength, int AFlags,
                                 std::string& VIP, std::int32_t& VPort, TKoIPVersion AIPVersion) {
    FamilyOf(AIPVersion);
    TKoEndpoint sender;
    const int count = static_cast<int>(binding::RecvFrom(Fd(ASocket), ABuffer, ClampLength(ALength),
                                                         AFlags, sender.Address(), &sender.Length));
    if (count != KoSocketError) ReadEndpoint(*this, sender, VIP, VPort);
    return count;
}

void TKoStackPosix::OsSendTo(TKoSocket ASocket, const TBytes& ABuffer, std::size_t ALength,
                             int AFlags, const std::string& AIP, std::int32_t APort,
                             TKoIPVersion AIPVersion) {
    FamilyOf(AIPVersion);
    CheckPort(APort);
    EKoRangeException::RaiseIf(ALength > ABuffer.size(), RSIndexOutOfBounds);
    TKoEndpoint target = EndpointOf(*this, AIP, APort, AIPVersion);
    const ssize_t sent = binding::SendTo(Fd(ASocket), ABuffer.data(), ALength, AFlags,
                                         target.Address(), target.Length);
    if (sent == -1) {
        if (LastOsError() == MessageTooLongError)
            EKoPackageSizeTooBig::RaiseNew(RSPackageSizeTooBig);
        RaiseLastError();
    }
    EKoNotAllBytesSent::RaiseIf(static_cast<std::size_t>(sent) != ALength, RSNotAllBytesSent);
}

TKoSocket TKoStackPosix::OsCreateSocket(int AFamily, int ASocketType, int AProtocol, bool) {
    const int fd = binding::Socket(AFamily, ASocketType, AProtocol);
    if (fd == -1) return KoInvalidSocket;
    if (ASocketType == SOCK_DGRAM) RequestPacketInfo(fd, AFamily);
    return static_cast<TKoSocket>(fd);
}

std::int32_t TKoStackPosix::LastOsError() {
    return binding::LastOsError();
}

void TKoStackPosix::ReadOptionBytes(TKoSocket ASocket, int ALevel, int AOptionName, void* ABuffer,
                                    int& VLength) {
    auto length = static_cast<socklen_t>(VLength);
    CheckResult(binding::GetSockOpt(Fd(ASocket), ALevel, AOptionName, ABuffer, &length));
    VLength = static_cast<int>(length);
}

void TKoStackPosix::SetBlockingMode(TKoSocket ASocket, bool ABlocking) {
    CheckResult(binding::SetNonBlocking(Fd(ASocket), !ABlocking));
}

}  // namespace ko
