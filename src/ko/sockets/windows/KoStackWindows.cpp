// The socket stack over Winsock 2.
#include "ko/sockets/windows/KoStackWindows.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ko/core/KoException.h"
#include "ko/core/KoResourceStrings.h"
#include "ko/sockets/KoSocketAddress.h"
#include "ko/sockets/KoSocketErrors.h"
#include "ko/sockets/windows/KoWinSock2.h"
#include "ko/sockets/windows/KoWship6.h"

namespace ko {

namespace {

constexpr std::uint16_t WinsockVersion = 0x0202;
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

TKoSocket SocketOf(SOCKET ASocket) {
    return ASocket == INVALID_SOCKET ? KoInvalidSocket : static_cast<TKoSocket>(ASocket);
}

// Old IPv6 support libraries answered the small codes of the lookup standard; Winsock's own
// getaddrinfo answers Winsock numbers, which pass through.
std::int32_t LookupErrorNumber(int ACode) {
    switch (ACode) {
        case 0:
        case 1:  // EAI_ADDRFAMILY
            return 0;
        case 2:  // EAI_AGAIN
            return SocketError::TryAgain;
        case 3:  // EAI_BADFLAGS
            return SocketError::InvalidArgument;
        case 4:  // EAI_FAIL
            return SocketError::NoRecovery;
        case 5:  // EAI_FAMILY
            return SocketError::AddressFamilyNotSupported;
        case 6:  // EAI_MEMORY
            return SocketError::NotEnoughMemory;
        case 7:  // EAI_NODATA
            return SocketError::NoData;
        case 8:  // EAI_NONAME
            return SocketError::HostNotFound;
        case 9:  // EAI_SERVICE
            return SocketError::TypeNotFound;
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

struct TKoWinsockBinding {
    // A getaddrinfo result, handed to freeaddrinfo whatever the outcome.
    struct TFreeAddresses {
        void operator()(addrinfo* AList) const { winsock::freeaddrinfo(AList); }
    };
    using TAddressList = std::unique_ptr<addrinfo, TFreeAddresses>;
    static constexpr int ShutdownSending = SD_SEND;

    /// WSASocket, overlapped when asked.
    static TKoSocket Socket(int AFamily, int AType, int AProtocol, bool AOverlapped) {
        // Not inherited by programs this one starts: they must not keep its connections open.
        const DWORD flags = (AOverlapped ? WSA_FLAG_OVERLAPPED : 0) | WSA_FLAG_NO_HANDLE_INHERIT;
        SOCKET socket = winsock::WSASocket(AFamily, AType, AProtocol, nullptr, 0, flags);
        // Systems before Windows 7 SP1 refuse the flag.
        if (socket == INVALID_SOCKET && LastError() == SocketError::InvalidArgument)
            socket = winsock::WSASocket(AFamily, AType, AProtocol, nullptr, 0,
                                        AOverlapped ? WSA_FLAG_OVERLAPPED : 0);
        return SocketOf(socket);
    }
    static TKoSocket Accept(TKoSocket AListener, TKoEndpoint& VPeer) {
        return SocketOf(winsock::accept(Os(AListener), VPeer.Address(), &VPeer.Length));
    }
    static int Bind(TKoSocket ASocket, TKoEndpoint& AEndpoint) {
        return winsock::bind(Os(ASocket), AEndpoint.Address(), AEndpoint.Length);
    }
    static int Connect(TKoSocket ASocket, TKoEndpoint& AEndpoint) {
        return winsock::connect(Os(ASocket), AEndpoint.Address(), AEndpoint.Length);
    }
    static int Listen(TKoSocket ASocket, int ABacklog) {
        return winsock::listen(Os(ASocket), ABacklog);
    }
    static int Close(TKoSocket ASocket) { return winsock::closesocket(Os(ASocket)); }
    static int Shutdown(TKoSocket ASocket, int AHow) {
        return winsock::shutdown(Os(ASocket), AHow);
    }
    static int Receive(TKoSocket ASocket, void* ABuffer, std::size_t ALength, int AFlags) {
        return winsock::recv(Os(ASocket), static_cast<char*>(ABuffer), ClampLength(ALength),
                             AFlags);
    }
    static int Send(TKoSocket ASocket, const void* ABuffer, std::size_t ALength, int AFlags) {
        return winsock::send(Os(ASocket), static_cast<const char*>(ABuffer), ClampLength(ALength),
                             AFlags);
    }
    static int ReceiveFrom(TKoSocket ASocket, void* ABuffer, std::size_t ALength, int AFlags,
                           TKoEndpoint& VSender) {
        return winsock::recvfrom(Os(ASocket), static_cast<char*>(ABuffer), ClampLength(ALength),
                                 AFlags, VSender.Address(), &VSender.Length);
    }
    static int SendTo(TKoSocket ASocket, const void* ABuffer, std::size_t ALength, int AFlags,
                      TKoEndpoint& ATarget) {
        return winsock::sendto(Os(ASocket), static_cast<const char*>(ABuffer), ClampLength(ALength),
                               AFlags, ATarget.Address(), ATarget.Length);
    }
    static int GetOption(TKoSocket ASocket, int ALevel, int AName, void* VValue, int& VLength) {
        return winsock::getsockopt(Os(ASocket), ALevel, AName, static_cast<char*>(VValue),
                                   &VLength);
    }
    static int SetOption(TKoSocket ASocket, int ALevel, int AName, const void* AValue,
                         int ALength) {
        return winsock::setsockopt(Os(ASocket), ALevel, AName, static_cast<const char*>(AValue),
                                   ALength);
    }
    static int LocalName(TKoSocket ASocket, TKoEndpoint& VEndpoint) {
        return winsock::getsockname(Os(ASocket), VEndpoint.Address(), &VEndpoint.Length);
    }
    static int PeerName(TKoSocket ASocket, TKoEndpoint& VEndpoint) {
        return winsock::getpeername(Os(ASocket), VEndpoint.Address(), &VEndpoint.Length);
    }
    static int Control(TKoSocket ASocket, unsigned long ACommand, std::uint32_t& VArgument) {
        u_long argument = VArgument;
        const int result =
            winsock::ioctlsocket(Os(ASocket), static_cast<long>(ACommand), &argument);
        VArgument = argument;
        return result;
    }
    /// ioctlsocket with FIONBIO.
    static int SetNonBlocking(TKoSocket ASocket, bool ANonBlocking) {
        u_long nonBlocking = ANonBlocking ? 1 : 0;
        return winsock::ioctlsocket(Os(ASocket), static_cast<long>(FIONBIO), &nonBlocking);
    }
    static std::int32_t LastError() { return winsock::WSAGetLastError(); }
    static bool HostName(std::string& VName) {
        char name[256] = {};
        if (winsock::gethostname(name, sizeof(name) - 1) != 0) return false;
        VName = name;
        return true;
    }
    static bool GetAddrInfo(const char* AName, const addrinfo* AHints, TAddressList& VList,
                            std::int32_t& VError) {
        addrinfo* list = nullptr;
        const int code = winsock::getaddrinfo(AName, nullptr, AHints, &list);
        VList.reset(list);
        VError = LookupErrorNumber(code);
        return code == 0;
    }
    static bool GetNameInfo(TKoEndpoint& AEndpoint, std::string& VHost, int AFlags,
                            std::int32_t& VError) {
        char host[NI_MAXHOST] = {};
        const int code = winsock::getnameinfo(AEndpoint.Address(), AEndpoint.Length, host,
                                              sizeof(host), nullptr, 0, AFlags);
        VError = LookupErrorNumber(code);
        if (code != 0) return false;
        VHost = host;
        return true;
    }
    static bool ServiceByName(const std::string& AName, std::uint16_t& VNetPort) {
        const servent* service = winsock::getservbyname(AName.c_str(), nullptr);
        if (service == nullptr) return false;
        VNetPort = static_cast<std::uint16_t>(service->s_port);
        return true;
    }
    static std::vector<std::string> ServiceByPort(std::uint16_t ANetPort) {
        std::vector<std::string> names;
        const servent* service = winsock::getservbyport(ANetPort, nullptr);
        if (service == nullptr) return names;
        names.emplace_back(service->s_name);
        for (char** alias = service->s_aliases; alias != nullptr && *alias != nullptr; ++alias)
            names.emplace_back(*alias);
        return names;
    }
    /// Asks Winsock to deliver each datagram's destination address and hop limit as control
    /// messages. Best effort: a socket that refuses simply yields no such information.
    static void RequestPacketInfo(TKoSocket ASocket, int AFamily) {
        const DWORD on = 1;
        const char* value = reinterpret_cast<const char*>(&on);
        if (AFamily == AF_INET) {
            winsock::setsockopt(Os(ASocket), IPPROTO_IP, IP_PKTINFO, value, sizeof(on));
            winsock::setsockopt(Os(ASocket), IPPROTO_IP, IP_HOPLIMIT, value, sizeof(on));
        } else if (AFamily == AF_INET6) {
            winsock::setsockopt(Os(ASocket), IPPROTO_IPV6, IPV6_PKTINFO, value, sizeof(on));
            winsock::setsockopt(Os(ASocket), IPPROTO_IPV6, IPV6_HOPLIMIT, value, sizeof(on));
        }
    }
    static std::uint16_t HostToNet16(std::uint16_t AValue) { return winsock::htons(AValue); }
    static std::uint32_t HostToNet32(std::uint32_t AValue) { return winsock::htonl(AValue); }
    /// Each 32-bit half through htonl, the halves exchanged.
    static std::uint64_t HostToNet64(std::uint64_t AValue) {
        return ConvertByHalves(AValue, winsock::htonl);
    }
    static std::uint16_t NetToHost16(std::uint16_t AValue) { return winsock::ntohs(AValue); }
    static std::uint32_t NetToHost32(std::uint32_t AValue) { return winsock::ntohl(AValue); }
    static std::uint64_t NetToHost64(std::uint64_t AValue) {
        return ConvertByHalves(AValue, winsock::ntohl);
    }
};

template class TKoStackOverBinding<TKoWinsockBinding>;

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
    if (winsock::IPv6LookupReady())
        return TKoStackOverBinding::LookupHostAddress(AHostName, AIPVersion);
    if (AIPVersion == Ko_IPv6) EKoIPv6Unavailable::RaiseNew(RSIPv6Unavailable);
    const hostent* host = winsock::gethostbyname(AHostName.c_str());
    if (host == nullptr) RaiseLastError();
    if (host->h_addr_list[0] == nullptr) ThrowSocketError(SocketError::HostNotFound);
    return IPv4TextOf(*this, host->h_addr_list[0]);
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

std::string TKoStackWindows::LookupAddressName(const std::string& AIP, TKoIPVersion AIPVersion) {
    if (winsock::IPv6LookupReady()) return TKoStackOverBinding::LookupAddressName(AIP, AIPVersion);
    TKoEndpoint endpoint = EndpointOf(*this, AIP, 0, AIPVersion);
    if (AIPVersion != Ko_IPv4) EKoIPv6Unavailable::RaiseNew(RSIPv6Unavailable);
    const hostent* host = winsock::gethostbyaddr(
        reinterpret_cast<const char*>(&endpoint.IPv4()->sin_addr), 4, AF_INET);
    if (host == nullptr) RaiseLastError();
    return host->h_name;
}

int TKoStackWindows::ReceiveDatagramInfo(TKoSocket ASocket, TBytes& VBuffer,
                                         TKoIPVersion AIPVersion, TKoPacketInfo& VPacketInfo) {
    const int family = FamilyOf(AIPVersion);
    EKoRangeException::RaiseIf(VBuffer.empty(), RSIndexOutOfBounds);
    TKoWinsockBinding::RequestPacketInfo(ASocket, family);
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

int TKoStackWindows::ReceiveWithoutWaiting(TKoSocket ASocket, std::uint8_t* ABuffer,
                                           std::size_t ALength) {
    // Winsock has no flag for a receive that does not wait; a look with no time stands in.
    if (!IsReadableNow(ASocket)) return -1;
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

void TKoStackWindows::SetSendTimeout(TKoSocket ASocket, std::int32_t AMilliseconds) {
    // Winsock takes the milliseconds themselves.
    const DWORD wait = static_cast<DWORD>(std::max(AMilliseconds, 0));
    WriteOptionBytes(ASocket, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
}

}  // namespace ko
