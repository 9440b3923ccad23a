// The socket stack over the C library's BSD sockets.
#include "ko/sockets/posix/KoStackPosix.h"

#include <arpa/inet.h>
#include <endian.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "ko/core/KoException.h"
#include "ko/core/KoResourceStrings.h"
#include "ko/sockets/KoSocketAddress.h"
#include "ko/sockets/KoSocketErrors.h"
#include "ko/sockets/posix/KoSocketBinding.h"

namespace ko {

namespace {

// The most local addresses one refresh reads.
constexpr int MaxLocalAddresses = 251;

int Fd(TKoSocket ASocket) {
    return static_cast<int>(ASocket);
}

// Lengths above INT_MAX would not fit the int results the stack reports.
std::size_t ClampLength(std::size_t ALength) {
    // A 3 GiB buffer, for instance, is passed on as 2147483647 bytes. The caller then sees a short
    // transfer, which stream code has to handle anyway, instead of a count that turns negative
    // when cast to int.
    return ALength > INT_MAX ? INT_MAX : ALength;
}

// Only -1 means failure. Descriptor 0 is a valid socket and must pass through unchanged.
TKoSocket SocketOf(int AFd) {
    return AFd == -1 ? KoInvalidSocket : static_cast<TKoSocket>(AFd);
}

// Closes a descriptor when it goes out of scope.
class TScopedFd {
public:
    // Takes ownership of AFd. A failed call's -1 may be handed in directly, so the caller can test
    // Get() afterwards.
    explicit TScopedFd(int AFd) : fd_(AFd) {}
    ~TScopedFd() {
        // Closing -1 would fail and record a new last error over the one that explains why there
        // is no descriptor.
        if (fd_ != -1) binding::Close(fd_);
    }
    // A copy would close the same number twice, and by the second time that number may belong to a
    // descriptor opened in between.
    TScopedFd(const TScopedFd&) = delete;
    TScopedFd& operator=(const TScopedFd&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

// Handles one control message and writes only the fields it carries, so the caller runs it over
// all messages of a datagram and VInfo collects the results. Messages of other kinds leave VInfo
// as it was.
void ReadControlMessage(TKoStackBSDBase& AStack, const cmsghdr& AHeader, TKoPacketInfo& VInfo) {
    // Zeroed because an IPv4 address fills only the first 4 bytes.
    TKoRawAddress raw{};
    int hops = 0;
    if (AHeader.cmsg_level == IPPROTO_IP && AHeader.cmsg_type == IP_PKTINFO) {
        in_pktinfo info;
        // Copied out rather than read through a cast pointer, since CMSG_DATA does not promise the
        // alignment the structure needs.
        std::memcpy(&info, CMSG_DATA(&AHeader), sizeof(info));
        // ipi_addr is the destination address from the packet's header; the structure's other
        // address, ipi_spec_dst, is the local one.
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
        // The kernel passes both the TTL and the hop limit as a full int. The value lies between 0
        // and 255, so the narrowing below loses nothing.
        std::memcpy(&hops, CMSG_DATA(&AHeader), sizeof(hops));
        VInfo.HopLimit = static_cast<std::uint8_t>(hops);
    }
}

}  // namespace

// Static adapter that the shared stack template is instantiated with. It turns socket handles and
// endpoints into descriptors, sockaddr pointers and lengths, and keeps the C convention of -1 for
// failure, with the reason available from LastError() on the same thread.
struct TKoPosixBinding {
    using TAddressList = binding::TAddrInfoList;
    static constexpr int ShutdownSending = SHUT_WR;

    /// The overlapped flag has no counterpart on Linux and is ignored.
    static TKoSocket Socket(int AFamily, int AType, int AProtocol, bool) {
        return SocketOf(binding::Socket(AFamily, AType, AProtocol));
    }
    static TKoSocket Accept(TKoSocket AListener, TKoEndpoint& VPeer) {
        // Length goes in as the room available for the address and comes back as the size the
        // kernel stored, so it must hold the capacity before the call.
        return SocketOf(binding::Accept(Fd(AListener), VPeer.Address(), &VPeer.Length));
    }
    static int Bind(TKoSocket ASocket, TKoEndpoint& AEndpoint) {
        return binding::Bind(Fd(ASocket), AEndpoint.Address(), AEndpoint.Length);
    }
    static int Connect(TKoSocket ASocket, TKoEndpoint& AEndpoint) {
        return binding::Connect(Fd(ASocket), AEndpoint.Address(), AEndpoint.Length);
    }
    static int Listen(TKoSocket ASocket, int ABacklog) {
        return binding::Listen(Fd(ASocket), ABacklog);
    }
    static int Close(TKoSocket ASocket) { return binding::Close(Fd(ASocket)); }
    static int Shutdown(TKoSocket ASocket, int AHow) {
        return binding::Shutdown(Fd(ASocket), AHow);
    }
    static int Receive(TKoSocket ASocket, void* ABuffer, std::size_t ALength, int AFlags) {
        // The clamp keeps the count within int, so the cast preserves both the byte count and the
        // -1 of a failure.
        return static_cast<int>(binding::Recv(Fd(ASocket), ABuffer, ClampLength(ALength), AFlags));
    }
    static int Send(TKoSocket ASocket, const void* ABuffer, std::size_t ALength, int AFlags) {
        return static_cast<int>(binding::Send(Fd(ASocket), ABuffer, ClampLength(ALength), AFlags));
    }
    static int ReceiveFrom(TKoSocket ASocket, void* ABuffer, std::size_t ALength, int AFlags,
                           TKoEndpoint& VSender) {
        return static_cast<int>(binding::RecvFrom(Fd(ASocket), ABuffer, ClampLength(ALength),
                                                  AFlags, VSender.Address(), &VSender.Length));
    }
    // The length is passed on whole and the result stays ssize_t, so unlike Send nothing is
    // narrowed here.
    static ssize_t SendTo(TKoSocket ASocket, const void* ABuffer, std::size_t ALength, int AFlags,
                          TKoEndpoint& ATarget) {
        return binding::SendTo(Fd(ASocket), ABuffer, ALength, AFlags, ATarget.Address(),
                               ATarget.Length);
    }
    static int GetOption(TKoSocket ASocket, int ALevel, int AName, void* VValue, int& VLength) {
        // The C call wants a socklen_t, so the length travels through a local copy. It is written
        // back only on success; after a failure VLength still holds the caller's value.
        auto length = static_cast<socklen_t>(VLength);
        const int result = binding::GetSockOpt(Fd(ASocket), ALevel, AName, VValue, &length);
        if (result != -1) VLength = static_cast<int>(length);
        return result;
    }
    static int SetOption(TKoSocket ASocket, int ALevel, int AName, const void* AValue,
                         int ALength) {
        return binding::SetSockOpt(Fd(ASocket), ALevel, AName, AValue,
                                   static_cast<socklen_t>(ALength));
    }
    static int LocalName(TKoSocket ASocket, TKoEndpoint& VEndpoint) {
        return binding::GetSockName(Fd(ASocket), VEndpoint.Address(), &VEndpoint.Length);
    }
    static int PeerName(TKoSocket ASocket, TKoEndpoint& VEndpoint) {
        return binding::GetPeerName(Fd(ASocket), VEndpoint.Address(), &VEndpoint.Length);
    }
    static int Control(TKoSocket ASocket, unsigned long ACommand, std::uint32_t& VArgument) {
        // The kernel reads or writes through this pointer, so ACommand must be a request whose
        // argument is 32 bits wide.
        return binding::Ioctl(Fd(ASocket), ACommand, &VArgument);
    }
    /// O_NONBLOCK through fcntl (the counterpart of FIONBIO).
    static int SetNonBlocking(TKoSocket ASocket, bool ANonBlocking) {
        return binding::SetNonBlocking(Fd(ASocket), ANonBlocking);
    }
    static std::int32_t LastError() { return binding::LastOsError(); }
    static bool HostName(std::string& VName) { return binding::HostName(VName); }
    static bool GetAddrInfo(const char* AName, const addrinfo* AHints, TAddressList& VList,
                            std::int32_t& VError) {
        // No service is given, so the ports in the resulting addresses are zero and the caller has
        // to fill them in.
        VError = binding::GetAddrInfo(AName, nullptr, AHints, VList);
        return VError == 0;
    }
    static bool GetNameInfo(TKoEndpoint& AEndpoint, std::string& VHost, int AFlags,
                            std::int32_t& VError) {
        VError = binding::GetNameInfo(AEndpoint.Address(), AEndpoint.Length, VHost, AFlags);
        return VError == 0;
    }
    static bool ServiceByName(const std::string& AName, std::uint16_t& VNetPort) {
        return binding::ServiceByName(AName, VNetPort);
    }
    static std::vector<std::string> ServiceByPort(std::uint16_t ANetPort) {
        return binding::ServiceByPort(ANetPort);
    }
    /// Asks the kernel to deliver each datagram's destination address and hop limit as control
    /// messages. Best effort: a socket that refuses simply yields no such information.
    static void RequestPacketInfo(TKoSocket ASocket, int AFamily) {
        // The options are set by direct C library calls, not through the binding, so a refusal
        // does not replace the thread's recorded last error.
        const int on = 1;
        if (AFamily == AF_INET) {
            ::setsockopt(Fd(ASocket), IPPROTO_IP, IP_PKTINFO, &on, sizeof(on));
            ::setsockopt(Fd(ASocket), IPPROTO_IP, IP_RECVTTL, &on, sizeof(on));
        } else if (AFamily == AF_INET6) {
            ::setsockopt(Fd(ASocket), IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof(on));
            ::setsockopt(Fd(ASocket), IPPROTO_IPV6, IPV6_RECVHOPLIMIT, &on, sizeof(on));
        }
    }
    // On a little-endian machine port 80 (0x0050) becomes 0x5000, which lies in memory as the
    // bytes 00 50; on a big-endian one these conversions change nothing.
    static std::uint16_t HostToNet16(std::uint16_t AValue) { return htons(AValue); }
    static std::uint32_t HostToNet32(std::uint32_t AValue) { return htonl(AValue); }
    static std::uint64_t HostToNet64(std::uint64_t AValue) { return htobe64(AValue); }
    static std::uint16_t NetToHost16(std::uint16_t AValue) { return ntohs(AValue); }
    static std::uint32_t NetToHost32(std::uint32_t AValue) { return ntohl(AValue); }
    static std::uint64_t NetToHost64(std::uint64_t AValue) { return be64toh(AValue); }
};

// Matches the extern template declaration in the header: the template's members are generated
// here, and it must follow the full definition of TKoPosixBinding.
template class TKoStackOverBinding<TKoPosixBinding>;

void TKoStackPosix::RefreshLocalAddresses() {
    TStringList& addresses = LocalAddresses();
    // Cleared before the lookup, so a failed refresh leaves the list empty instead of showing old
    // addresses.
    addresses.Clear();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Without a socket type getaddrinfo answers each address once per type, which would put
    // duplicates in the list.
    hints.ai_socktype = SOCK_STREAM;
    binding::TAddrInfoList list;
    const std::int32_t error = binding::GetAddrInfo(HostNameText().c_str(), nullptr, &hints, list);
    if (error != 0) ThrowSocketError(error);
    for (const addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
        // Checked before adding: 251 addresses fit, and a 252nd raises with the first 251 still in
        // the list.
        EKoRangeException::RaiseIf(addresses.Count() == MaxLocalAddresses, RSTooManyLocalAddresses);
        addresses.Add(AddressToText(IPv4AddressOf(entry->ai_addr), Ko_IPv4));
    }
}

int TKoStackPosix::ReceiveDatagramInfo(TKoSocket ASocket, TBytes& VBuffer, TKoIPVersion AIPVersion,
                                       TKoPacketInfo& VPacketInfo) {
    const int family = FamilyOf(AIPVersion);
    // A receive into no space would still take the datagram off the queue and lose its contents.
    EKoRangeException::RaiseIf(VBuffer.empty(), RSIndexOutOfBounds);
    // Must come before recvmsg, because the kernel attaches these control messages only when the
    // options are on. Repeating it on later calls changes nothing.
    TKoPosixBinding::RequestPacketInfo(ASocket, family);
    TKoEndpoint sender;
    iovec data{VBuffer.data(), ClampLength(VBuffer.size())};
    // Aligned because the CMSG macros read headers in place. On 64-bit Linux the IPv6 pair needs
    // 40 bytes for the packet info and 24 for the hop limit, 64 in all, so 256 leaves ample room.
    alignas(cmsghdr) std::uint8_t control[256] = {};
    msghdr message{};
    message.msg_name = sender.Address();
    message.msg_namelen = sender.Length;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    const int count = CheckResult(static_cast<int>(binding::RecvMsg(Fd(ASocket), &message, 0)));
    // Reset for each datagram, since a control message that does not arrive writes nothing and
    // values from an earlier datagram would otherwise remain.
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
    // Owned by the guard, so the descriptor is closed on the normal return and when a later step
    // raises.
    TScopedFd probe(binding::Socket(AF_INET6, SOCK_DGRAM, 0));
    if (probe.Get() == -1) RaiseLastError();
    // Has to precede getsockname: an unconnected, unbound socket would report only the unspecified
    // address.
    CheckResult(binding::Connect(probe.Get(), target.Address(), target.Length));
    TKoEndpoint local;
    CheckResult(binding::GetSockName(probe.Get(), local.Address(), &local.Length));
    TKoRawAddress source{};
    // Only the 16 address bytes are kept; the port and the scope id are dropped.
    std::memcpy(source.data(), &local.IPv6()->sin6_addr, 16);
    return source;
}

int TKoStackPosix::ReceiveWithoutWaiting(TKoSocket ASocket, std::uint8_t* ABuffer,
                                         std::size_t ALength) {
    // MSG_DONTWAIT applies to this one call, so the socket's own blocking mode stays as it is.
    const int result = OsReceive(ASocket, ABuffer, ALength, MSG_DONTWAIT);
    // This includes 0, which on a stream means the peer has closed; it stays distinct from the -1
    // below, which means nothing has arrived yet.
    if (result != KoSocketError) return result;
    // Compared here rather than through IsWouldBlock, which builds its list of tolerated errors
    // on every call: a look that finds nothing is the common failure of a reading loop.
    if (LastOsError() == SocketError::WouldBlock) return -1;
    RaiseLastError();
}

void TKoStackPosix::SetSendTimeout(TKoSocket ASocket, std::int32_t AMilliseconds) {
    // Negative values become 0, and a zero SO_SNDTIMEO means that a send may block without limit.
    const std::int32_t bound = std::max(AMilliseconds, 0);
    // Splits into seconds and microseconds: 1500 ms gives 1 s and 500 * 1000 = 500000 µs, so the
    // second field stays below one million.
    const timeval wait{bound / 1000, (bound % 1000) * 1000};
    WriteOptionBytes(ASocket, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
}

}  // namespace ko
