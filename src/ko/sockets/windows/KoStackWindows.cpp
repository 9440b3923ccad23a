// The socket stack over Winsock 2.
#include "ko/sockets/windows/KoStackWindows.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <vector>

#include "ko/core/KoException.h"
#include "ko/core/KoResourceStrings.h"
#include "ko/sockets/KoSocketAddress.h"
#include "ko/sockets/windows/KoWinSock2.h"
#include "ko/sockets/windows/KoWship6.h"

namespace ko {

namespace {

constexpr std::uint16_t WinsockVersion = 0x0202;
constexpr std::int32_t MessageTooLongError = 10040;
constexpr std::int32_t HostNotFoundError = 11001;
constexpr int MaxLocalAddresses = 251;
constexpr int IPv6Family = 23;

// Set by the first start-up that succeeds; the clean-up at process end is made only then.
std::atomic<bool> winsockStarted{false};

struct TWinsockCleanUp {
    ~TWinsockCleanUp() {
        if (winsockStarted.load()) winsock::WSACleanup();
    }
} winsockCleanUp;

SOCKET Os(TKoSocket ASocket) {
    return static_cast<SOCKET>(ASocket);
}

int ClampLength(std::size_t ALength) {
    return ALength > INT_MAX ? INT_MAX : static_cast<int>(ALength);
}

// Old IPv6 support libraries answered the small codes of the lookup standard; Winsock's own
// getaddrinfo answers Winsock numbers, which pass through.
std::int32_t LookupErrorNumber(int ACode) {
    switch (ACode) {
        case 0:
        case 1:
            return 0;
        case 2:
            return 11002;
        case 3:
            return 10022;
        case 4:
            return 11003;
        case 5:
            return 10047;
        case 6:
            return 8;
        case 7:
            return 11004;
        case 8:
            return 11001;
        case 9:
            return 10109;
        default:
            return ACode;
    }
}

// The text of one IPv4 address of a host entry.
std::string IPv4TextOf(TKoStackBSDBase& AStack, const char* AAddress) {
    TKoRawAddress raw{};
    std::memcpy(raw.data(), AAddress, 4);
    return AStack.AddressToText(raw, Ko_IPv4);
}

// Each 32-bit half through AConvert (htonl or ntohl), the halves exchanged: the 64-bit value in
// the other byte order.
template <class TConvert>
std::uint64_t ConvertByHalves(std::uint64_t AValue, const TConvert& AConvert) {
    const std::uint64_t low = AConvert(static_cast<std::uint32_t>(AValue));
    const std::uint64_t high = AConvert(static_cast<std::uint32_t>(AValue >> 32));
    return (low << 32) | high;
}

// A getaddrinfo result, handed to freeaddrinfo whatever the outcome.
struct TAddressList {
    addrinfo* List = nullptr;
    ~TAddressList() {
        if (List != nullptr) winsock::freeaddrinfo(List);
    }
};

// Asks Winsock to deliver each datagram's destination address and hop limit as control
// messages. Best effort: a socket that refuses simply yields no such information.
void RequestPacketInfo(SOCKET ASocket, int AFamily) {
    const DWORD on = 1;
    const char* value = reinterpret_cast<const char*>(&on);
    if (AFamily == AF_INET) {
        winsock::setsockopt(ASocket, IPPROTO_IP, IP_PKTINFO, value, sizeof(on));
        winsock::setsockopt(ASocket, IPPROTO_IP, IP_HOPLIMIT, value, sizeof(on));
    } else if (AFamily == AF_INET6) {
        winsock::setsockopt(ASocket, IPPROTO_IPV6, IPV6_PKTINFO, value, sizeof(on));
        winsock::setsockopt(ASocket, IPPROTO_IPV6, IPV6_HOPLIMIT, value, sizeof(on));
    }
}

void ReadControlMessage(TKoStackBSDBase& AStack, WSACMSGHDR& AHeader, TKoPacketInfo& VInfo) {
    TKoRawAddress raw{};
    const std::uint8_t* data = winsock::ControlData(&AHeader);
    if (AHeader.cmsg_type == IP_PKTINFO && AHeader.cmsg_level == IPPROTO_IP) {
        IN_PKTINFO info;
        std::memcpy(&info, data, sizeof(info));
        std::memcpy(raw.data(), &info.ipi_addr, 4);
        VInfo.DestinationIP = AStack.AddressToText(raw, Ko_IPv4);
        VInfo.InterfaceIndex = info.ipi_ifindex;
    } else if (AHeader.cmsg_type == IPV6_PKTINFO && AHeader.cmsg_level == IPPROTO_IPV6) {
        IN6_PKTINFO info;
        std::memcpy(&info, data, sizeof(info));
        std::memcpy(raw.data(), &info.ipi6_addr, 16);
        VInfo.DestinationIP = AStack.AddressToText(raw, Ko_IPv6);
        VInfo.InterfaceIndex = info.ipi6_ifindex;
    } else if (AHeader.cmsg_type == IP_HOPLIMIT ||
               (AHeader.cmsg_level == IPPROTO_IP && AHeader.cmsg_type == IP_TTL)) {
        // Windows answers the request for the hop limit with IP_HOPLIMIT; wine with IP_TTL.
        int hops = 0;
        std::memcpy(&hops, data, sizeof(hops));
        VInfo.HopLimit = static_cast<std::uint8_t>(hops);
    }
}

}  // namespace

TKoStackWindows::TKoStackWindows() {
    if (winsockStarted.load()) return;
    WSADATA data{};
    if (winsock::StartSocketLibrary(WinsockVersion, data) != 0)
        EKoStackInitializationFailed::RaiseNew(RSStackInitializationFailed);
    winsockStarted.store(true);
}

std::string TKoStackWindows::LookupHostAddress(const std::string& AHostName,
                                               TKoIPVersion AIPVersion) {
    FamilyOf(AIPVersion);
    if (winsock::IPv6LookupReady()) return LookupWithGetAddrInfo(AHostName, AIPVersion);
    if (AIPVersion == Ko_IPv6) EKoIPv6Unavailable::RaiseNew(RSIPv6Unavailable);
    const hostent* host = winsock::gethostbyname(AHostName.c_str());
    if (host == nullptr) RaiseLastError();
    if (host->h_addr_list[0] == nullptr) ThrowSocketError(HostNotFoundError);
    return IPv4TextOf(*this, host->h_addr_list[0]);
}

std::string TKoStackWindows::LookupWithGetAddrInfo(const std::string& AHostName,
                                                   TKoIPVersion AIPVersion) {
    addrinfo hints{};
    hints.ai_family = FamilyOf(AIPVersion);
    hints.ai_socktype = SOCK_STREAM;
    TAddressList result;
    const int code = winsock::getaddrinfo(AHostName.c_str(), nullptr, &hints, &result.List);
    if (code != 0) ThrowSocketError(LookupErrorNumber(code));
    std::string ip;
    if (!ReadFirstAddress(*this, result.List, ip)) ThrowSocketError(HostNotFoundError);
    return ip;
}

std::string TKoStackWindows::QueryHostName() {
    char name[256] = {};
    if (winsock::gethostname(name, sizeof(name) - 1) != 0) return {};
    return name;
}

void TKoStackWindows::RefreshLocalAddresses() {
    TStringList& addresses = LocalAddresses();
    addresses.Clear();
    const hostent* host = winsock::gethostbyname(HostNameText().c_str());
    if (host == nullptr) RaiseLastError();
    for (int i = 0; host->h_addr_list[i] != nullptr; ++i) {
        EKoRangeException::RaiseIf(addresses.Count() == MaxLocalAddresses, RSTooManyLocalAddresses);
        addresses.Add(IPv4TextOf(*this, host->h_addr_list[i]));
    }
}

TKoSocket TKoStackWindows::AcceptConnection(TKoSocket AListener, std::string& VIP,
                                            std::int32_t& VPort, TKoIPVersion) {
    TKoEndpoint peer;
    const SOCKET socket = winsock::accept(Os(AListener), peer.Address(), &peer.Length);
    if (socket == INVALID_SOCKET) return KoInvalidSocket;
    ReadEndpoint(*this, peer, VIP, VPort);
    return static_cast<TKoSocket>(socket);
}

void TKoStackWindows::BindToAddress(TKoSocket ASocket, const std::string& AIP, std::int32_t APort,
                                    TKoIPVersion AIPVersion) {
    TKoEndpoint endpoint = EndpointOf(*this, AIP, APort, AIPVersion, true);
    CheckResult(winsock::bind(Os(ASocket), endpoint.Address(), endpoint.Length));
}

void TKoStackWindows::ConnectToPeer(TKoSocket ASocket, const std::string& AIP, std::int32_t APort,
                                    TKoIPVersion AIPVersion) {
    TKoEndpoint endpoint = EndpointOf(*this, AIP, APort, AIPVersion);
    CheckResult(winsock::connect(Os(ASocket), endpoint.Address(), endpoint.Length));
}

void TKoStackWindows::CloseConnection(TKoSocket ASocket) {
    OsShutdown(ASocket, SD_SEND);
    OsCloseSocket(ASocket);
}

int TKoStackWindows::ControlSocket(TKoSocket ASocket, unsigned long ACommand,
                                   std::uint32_t& VArgument) {
    u_long argument = VArgument;
    const int result = winsock::ioctlsocket(Os(ASocket), static_cast<long>(ACommand), &argument);
    VArgument = argument;
    return result;
}

void TKoStackWindows::QueryPeerEndpoint(TKoSocket ASocket, std::string& VIP, std::int32_t& VPort) {
    QueryEndpoint(ASocket, true, VIP, VPort);
}

void TKoStackWindows::QueryLocalEndpoint(TKoSocket ASocket, std::string& VIP, std::int32_t& VPort) {
    QueryEndpoint(ASocket, false, VIP, VPort);
}

void TKoStackWindows::QueryEndpoint(TKoSocket ASocket, bool APeer, std::string& VIP,
                                    std::int32_t& VPort) {
    TKoEndpoint endpoint;
    CheckResult(APeer ? winsock::getpeername(Os(ASocket), endpoint.Address(), &endpoint.Length)
                      : winsock::getsockname(Os(ASocket), endpoint.Address(), &endpoint.Length));
    if (!ReadEndpoint(*this, endpoint, VIP, VPort)) RejectIPVersion();
}

std::string TKoStackWindows::LookupAddressName(const std::string& AIP, TKoIPVersion AIPVersion) {
    TKoEndpoint endpoint = EndpointOf(*this, AIP, 0, AIPVersion);
    if (AIPVersion == Ko_IPv4 && !winsock::IPv6LookupReady()) {
        const hostent* host = winsock::gethostbyaddr(
            reinterpret_cast<const char*>(&endpoint.IPv4()->sin_addr), 4, AF_INET);
        if (host == nullptr) RaiseLastError();
        return host->h_name;
    }
    if (!winsock::IPv6LookupReady()) EKoIPv6Unavailable::RaiseNew(RSIPv6Unavailable);
    char host[NI_MAXHOST] = {};
    const int code = winsock::getnameinfo(endpoint.Address(), endpoint.Length, host, sizeof(host),
                                          nullptr, 0, NI_NAMEREQD);
    if (code != 0) ThrowSocketError(LookupErrorNumber(code));
    return host;
}

std::uint16_t TKoStackWindows::HostToNet16(std::uint16_t AValue) {
    return winsock::htons(AValue);
}

std::uint32_t TKoStackWindows::HostToNet32(std::uint32_t AValue) {
    return winsock::htonl(AValue);
}

std::uint64_t TKoStackWindows::HostToNet64(std::uint64_t AValue) {
    return ConvertByHalves(AValue, winsock::htonl);
}

void TKoStackWindows::StartListening(TKoSocket ASocket, int ABacklog) {
    CheckResult(winsock::listen(Os(ASocket), ABacklog));
}

std::uint16_t TKoStackWindows::NetToHost16(std::uint16_t AValue) {
    return winsock::ntohs(AValue);
}

std::uint32_t TKoStackWindows::NetToHost32(std::uint32_t AValue) {
    return winsock::ntohl(AValue);
}

std::uint64_t TKoStackWindows::NetToHost64(std::uint64_t AValue) {
    return ConvertByHalves(AValue, winsock::ntohl);
}

int TKoStackWindows::ReceiveDatagramInfo(TKoSocket ASocket, TBytes& VBuffer,
                                         TKoIPVersion AIPVersion, TKoPacketInfo& VPacketInfo) {
    const int family = FamilyOf(AIPVersion);
    EKoRangeException::RaiseIf(VBuffer.empty(), RSIndexOutOfBounds);
    RequestPacketInfo(Os(ASocket), family);
    TKoEndpoint sender;
    WSABUF data{static_cast<ULONG>(ClampLength(VBuffer.size())),
                reinterpret_cast<char*>(VBuffer.data())};
    alignas(WSACMSGHDR) std::uint8_t control[256] = {};
    WSAMSG message{};
    message.name = sender.Address();
    message.namelen = sender.Length;
    message.lpBuffers = &data;
    message.dwBufferCount = 1;
    message.Control = WSABUF{sizeof(control), reinterpret_cast<char*>(control)};
    DWORD count = 0;
    CheckResult(winsock::ReceiveMessage(Os(ASocket), &message, &count, nullptr, nullptr));
    VPacketInfo = TKoPacketInfo{};
    sender.Length = message.namelen;
    ReadEndpoint(*this, sender, VPacketInfo.SourceIP, VPacketInfo.SourcePort);
    for (WSACMSGHDR* header = winsock::FirstControlHeader(message); header != nullptr;
         header = winsock::NextControlHeader(message, header))
        ReadControlMessage(*this, *header, VPacketInfo);
    return static_cast<int>(count);
}

int TKoStackWindows::ReceiveWaiting(TKoSocket ASocket, TBytes& VBuffer) {
    return ReceiveToMemory(ASocket, VBuffer.data(), VBuffer.size(), true);
}

int TKoStackWindows::ReceiveToMemory(TKoSocket ASocket, std::uint8_t* ABuffer, std::size_t ALength,
                                     bool AWithoutWaiting) {
    if (ALength == 0) EKoRangeException::RaiseNew(RSIndexOutOfBounds);
    // Winsock has no flag for a receive that does not wait; a look with no time stands in.
    if (AWithoutWaiting && !IsReadableNow(ASocket)) return -1;
    return CheckResult(OsReceive(ASocket, ABuffer, ALength, 0));
}

bool TKoStackWindows::IsReadableNow(TKoSocket ASocket) {
    fd_set readable{};
    readable.fd_count = 1;
    readable.fd_array[0] = Os(ASocket);
    timeval limit{0, 0};
    return CheckResult(winsock::select(0, &readable, nullptr, nullptr, &limit)) > 0;
}

bool TKoStackWindows::HasIPv6Transport() {
    DWORD size = 0;
    winsock::WSAEnumProtocols(nullptr, nullptr, &size);
    std::vector<std::uint8_t> buffer(size);
    auto* protocols = reinterpret_cast<WSAPROTOCOL_INFOA*>(buffer.data());
    const int count = winsock::WSAEnumProtocols(nullptr, protocols, &size);
    if (count == SOCKET_ERROR) return false;
    for (int i = 0; i < count; ++i) {
        if (protocols[i].iAddressFamily == IPv6Family) return true;
    }
    return false;
}

TKoRawAddress TKoStackWindows::RouteSourceAddress(const std::string& ADestinationIP,
                                                  std::int32_t APort) {
    if (!winsock::IPv6LookupReady()) EKoIPv6Unavailable::RaiseNew(RSIPv6Unavailable);
    TKoEndpoint target = EndpointOf(*this, ADestinationIP, APort, Ko_IPv6);
    const SOCKET probe = winsock::socket(AF_INET6, SOCK_DGRAM, 0);
    if (probe == INVALID_SOCKET) RaiseLastError();
    alignas(sockaddr_in6) std::uint8_t answer[128] = {};
    DWORD returned = 0;
    const int result =
        winsock::WSAIoctl(probe, SIO_ROUTING_INTERFACE_QUERY, target.Address(), target.Length,
                          answer, sizeof(answer), &returned, nullptr, nullptr);
    const std::int32_t error = LastOsError();
    winsock::closesocket(probe);
    if (result == SOCKET_ERROR) ThrowSocketError(error);
    TKoRawAddress source{};
    std::memcpy(source.data(), &reinterpret_cast<const sockaddr_in6*>(answer)->sin6_addr, 16);
    return source;
}

int TKoStackWindows::OsCloseSocket(TKoSocket ASocket) {
    return winsock::closesocket(Os(ASocket));
}

int TKoStackWindows::OsReceive(TKoSocket ASocket, void* ABuffer, std::size_t ALength, int AFlags) {
    return winsock::recv(Os(ASocket), static_cast<char*>(ABuffer), ClampLength(ALength), AFlags);
}

int TKoStackWindows::OsSend(TKoSocket ASocket, const void* ABuffer, std::size_t ALength,
                            int AFlags) {
    return CheckResult(winsock::send(Os(ASocket), static_cast<const char*>(ABuffer),
                                     ClampLength(ALength), AFlags));
}

int TKoStackWindows::OsShutdown(TKoSocket ASocket, int AHow) {
    return winsock::shutdown(Os(ASocket), AHow);
}

void TKoStackWindows::WriteOptionBytes(TKoSocket ASocket, int ALevel, int AOptionName,
                                       const void* ABuffer, int ALength) {
    CheckResult(winsock::setsockopt(Os(ASocket), ALevel, AOptionName,
                                    static_cast<const char*>(ABuffer), ALength));
}

std::int32_t TKoStackWindows::ServicePort(const std::string& AServiceName) {
    if (const servent* service = winsock::getservbyname(AServiceName.c_str(), nullptr))
        return NetToHost16(static_cast<std::uint16_t>(service->s_port));
    return ServicePortNumber(AServiceName);
}

std::unique_ptr<TStringList> TKoStackWindows::ServiceNames(std::int32_t APort) {
    CheckPort(APort);
    auto names = std::make_unique<TStringList>();
    const servent* service =
        winsock::getservbyport(HostToNet16(static_cast<std::uint16_t>(APort)), nullptr);
    if (service == nullptr) return names;
    names->Add(service->s_name);
    for (char** alias = service->s_aliases; alias != nullptr && *alias != nullptr; ++alias)
        names->Add(*alias);
    return names;
}

int TKoStackWindows::OsReceiveFrom(TKoSocket ASocket, void* ABuffer, std::size_t ALength,
                                   int AFlags, std::string& VIP, std::int32_t& VPort,
                                   TKoIPVersion AIPVersion) {
    FamilyOf(AIPVersion);
    TKoEndpoint sender;
    const int count =
        winsock::recvfrom(Os(ASocket), static_cast<char*>(ABuffer), ClampLength(ALength), AFlags,
                          sender.Address(), &sender.Length);
    if (count != KoSocketError) ReadEndpoint(*this, sender, VIP, VPort);
    return count;
}

void TKoStackWindows::OsSendTo(TKoSocket ASocket, const TBytes& ABuffer, std::size_t ALength,
                               int AFlags, const std::string& AIP, std::int32_t APort,
                               TKoIPVersion AIPVersion) {
    FamilyOf(AIPVersion);
    CheckPort(APort);
    EKoRangeException::RaiseIf(ALength > ABuffer.size(), RSIndexOutOfBounds);
    TKoEndpoint target = EndpointOf(*this, AIP, APort, AIPVersion);
    const int sent = winsock::sendto(Os(ASocket), reinterpret_cast<const char*>(ABuffer.data()),
                                     ClampLength(ALength), AFlags, target.Address(), target.Length);
    if (sent == SOCKET_ERROR) {
        if (LastOsError() == MessageTooLongError)
            EKoPackageSizeTooBig::RaiseNew(RSPackageSizeTooBig);
        RaiseLastError();
    }
    EKoNotAllBytesSent::RaiseIf(static_cast<std::size_t>(sent) != ALength, RSNotAllBytesSent);
}

TKoSocket TKoStackWindows::OsCreateSocket(int AFamily, int ASocketType, int AProtocol,
                                          bool AOverlapped) {
    // Not inherited by programs this one starts: they must not keep its connections open.
    const DWORD flags = (AOverlapped ? WSA_FLAG_OVERLAPPED : 0) | WSA_FLAG_NO_HANDLE_INHERIT;
    SOCKET socket = winsock::WSASocket(AFamily, ASocketType, AProtocol, nullptr, 0, flags);
    // Systems before Windows 7 SP1 refuse the flag.
    if (socket == INVALID_SOCKET && LastOsError() == WSAEINVAL)
        socket = winsock::WSASocket(AFamily, ASocketType, AProtocol, nullptr, 0,
                                    AOverlapped ? WSA_FLAG_OVERLAPPED : 0);
    if (socket == INVALID_SOCKET) return KoInvalidSocket;
    if (ASocketType == SOCK_DGRAM) RequestPacketInfo(socket, AFamily);
    return static_cast<TKoSocket>(socket);
}

std::int32_t TKoStackWindows::LastOsError() {
    return winsock::WSAGetLastError();
}

void TKoStackWindows::ReadOptionBytes(TKoSocket ASocket, int ALevel, int AOptionName, void* ABuffer,
                                      int& VLength) {
    CheckResult(winsock::getsockopt(Os(ASocket), ALevel, AOptionName, static_cast<char*>(ABuffer),
                                    &VLength));
}

void TKoStackWindows::SetBlockingMode(TKoSocket ASocket, bool ABlocking) {
    u_long nonBlocking = ABlocking ? 0 : 1;
    CheckResult(winsock::ioctlsocket(Os(ASocket), static_cast<long>(FIONBIO), &nonBlocking));
}

}  // namespace ko
