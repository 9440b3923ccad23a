// The socket library binding for Linux.
#include "ko/sockets/posix/KoSocketBinding.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>

namespace ko::binding {

namespace {

struct TErrnoRow {
    int Errno;
    std::int32_t Winsock;
};

// errno values the socket calls report, and the Winsock numbers of the message catalogue.
constexpr TErrnoRow ErrnoTable[] = {
    {EINTR, 10004},           {EBADF, 10009},           {EACCES, 10013},
    {EFAULT, 10014},          {EINVAL, 10022},          {EMFILE, 10024},
    {EAGAIN, 10035},          {EWOULDBLOCK, 10035},     {EINPROGRESS, 10036},
    {EALREADY, 10037},        {ENOTSOCK, 10038},        {EDESTADDRREQ, 10039},
    {EMSGSIZE, 10040},        {EPROTOTYPE, 10041},      {ENOPROTOOPT, 10042},
    {EPROTONOSUPPORT, 10043}, {ESOCKTNOSUPPORT, 10044}, {EOPNOTSUPP, 10045},
    {EPFNOSUPPORT, 10046},    {EAFNOSUPPORT, 10047},    {EADDRINUSE, 10048},
    {EADDRNOTAVAIL, 10049},   {ENETDOWN, 10050},        {ENETUNREACH, 10051},
    {ENETRESET, 10052},       {ECONNABORTED, 10053},    {ECONNRESET, 10054},
    {ENOBUFS, 10055},         {EISCONN, 10056},         {ENOTCONN, 10057},
    {ESHUTDOWN, 10058},       {EPIPE, 10058},           {ETOOMANYREFS, 10059},
    {ETIMEDOUT, 10060},       {ECONNREFUSED, 10061},    {ELOOP, 10062},
    {ENAMETOOLONG, 10063},    {EHOSTDOWN, 10064},       {EHOSTUNREACH, 10065},
    {ENOTEMPTY, 10066},
};

// getaddrinfo / getnameinfo codes and the Winsock lookup numbers. EAI_SYSTEM is handled apart.
constexpr TErrnoRow AddrInfoTable[] = {
    {EAI_NONAME, 11001},   {EAI_NODATA, 11001},   {EAI_ADDRFAMILY, 11001}, {EAI_AGAIN, 11002},
    {EAI_FAIL, 11003},     {EAI_FAMILY, 10047},   {EAI_MEMORY, 8},         {EAI_SERVICE, 10109},
    {EAI_SOCKTYPE, 10044}, {EAI_BADFLAGS, 10022}, {EAI_OVERFLOW, 10014},
};

thread_local std::int32_t lastOsError = 0;

// Records the mapped errno of a failed call and hands its result back.
template <class T>
T Record(T AResult) {
    if (AResult == -1) lastOsError = ErrnoToWinsock(errno);
    return AResult;
}

// Repeats a call for as long as a signal interrupts it.
template <class Call>
auto Retrying(Call ACall) {
    for (;;) {
        auto result = ACall();
        if (result != -1 || errno != EINTR) return Record(result);
    }
}

// After an interrupted connect the kernel goes on connecting; its outcome arrives as
// writability and SO_ERROR.
int AwaitInterruptedConnect(int AFd) {
    pollfd entry{AFd, POLLOUT, 0};
    if (Poll(&entry, 1, -1) == -1) return -1;
    int error = 0;
    socklen_t length = sizeof(error);
    if (GetSockOpt(AFd, SOL_SOCKET, SO_ERROR, &error, &length) == -1) return -1;
    if (error == 0) return 0;
    lastOsError = ErrnoToWinsock(error);
    return -1;
}

int RemainingMilliseconds(std::chrono::steady_clock::time_point ADeadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        ADeadline - std::chrono::steady_clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

std::int32_t ErrnoToWinsock(int AErrno) {
    for (const TErrnoRow& row : ErrnoTable) {
        if (row.Errno == AErrno) return row.Winsock;
    }
    return AErrno;
}

std::int32_t AddrInfoToWinsock(int ACode, int ASystemErrno) {
    if (ACode == 0) return 0;
    if (ACode == EAI_SYSTEM) return ErrnoToWinsock(ASystemErrno);
    for (const TErrnoRow& row : AddrInfoTable) {
        if (row.Errno == ACode) return row.Winsock;
    }
    return ACode;
}

std::int32_t LastOsError() {
    return lastOsError;
}

void SetLastOsError(std::int32_t AErrorNumber) {
    lastOsError = AErrorNumber;
}

int Socket(int AFamily, int AType, int AProtocol) {
    return Record(::socket(AFamily, AType | SOCK_CLOEXEC, AProtocol));
}

int Bind(int AFd, const sockaddr* AAddress, socklen_t ALength) {
    return Record(::bind(AFd, AAddress, ALength));
}

int Connect(int AFd, const sockaddr* AAddress, socklen_t ALength) {
    if (::connect(AFd, AAddress, ALength) == 0) return 0;
    if (errno == EINTR) return AwaitInterruptedConnect(AFd);
    return Record(-1);
}

int Listen(int AFd, int ABacklog) {
    return Record(::listen(AFd, ABacklog));
}

int Accept(int AFd, sockaddr* VAddress, socklen_t* VLength) {
    return Retrying([&] { return ::accept4(AFd, VAddress, VLength, SOCK_CLOEXEC); });
}

int Close(int AFd) {
    return Record(::close(AFd));
}

int Shutdown(int AFd, int AHow) {
    return Record(::shutdown(AFd, AHow));
}

ssize_t Recv(int AFd, void* ABuffer, std::size_t ALength, int AFlags) {
    return Retrying([&] { return ::recv(AFd, ABuffer, ALength, AFlags); });
}

ssize_t Send(int AFd, const void* ABuffer, std::size_t ALength, int AFlags) {
    return Retrying([&] { return ::send(AFd, ABuffer, ALength, AFlags | MSG_NOSIGNAL); });
}

ssize_t RecvFrom(int AFd, void* ABuffer, std::size_t ALength, int AFlags, sockaddr* VAddress,
                 socklen_t* VLength) {
    return Retrying([&] { return ::recvfrom(AFd, ABuffer, ALength, AFlags, VAddress, VLength); });
}

ssize_t SendTo(int AFd, const void* ABuffer, std::size_t ALength, int AFlags,
               const sockaddr* AAddress, socklen_t AAddressLength) {
    return Retrying([&] {
        return ::sendto(AFd, ABuffer, ALength, AFlags | MSG_NOSIGNAL, AAddress, AAddressLength);
    });
}

ssize_t RecvMsg(int AFd, msghdr* VMessage, int AFlags) {
    return Retrying([&] { return ::recvmsg(AFd, VMessage, AFlags); });
}

int GetSockOpt(int AFd, int ALevel, int AName, void* VValue, socklen_t* VLength) {
    return Record(::getsockopt(AFd, ALevel, AName, VValue, VLength));
}

int SetSockOpt(int AFd, int ALevel, int AName, const void* AValue, socklen_t ALength) {
    return Record(::setsockopt(AFd, ALevel, AName, AValue, ALength));
}

int GetSockName(int AFd, sockaddr* VAddress, socklen_t* VLength) {
    return Record(::getsockname(AFd, VAddress, VLength));
}

int GetPeerName(int AFd, sockaddr* VAddress, socklen_t* VLength) {
    return Record(::getpeername(AFd, VAddress, VLength));
}

int Ioctl(int AFd, unsigned long ARequest, void* VArgument) {
    return Retrying([&] { return ::ioctl(AFd, ARequest, VArgument); });
}

int SetNonBlocking(int AFd, bool ANonBlocking) {
    const int flags = Record(::fcntl(AFd, F_GETFL));
    if (flags == -1) return -1;
    const int wanted = ANonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return Record(::fcntl(AFd, F_SETFL, wanted));
}

int Poll(pollfd* VFds, std::size_t ACount, int ATimeout) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeout);
    int timeout = ATimeout < 0 ? -1 : ATimeout;
    for (;;) {
        const int result = ::poll(VFds, ACount, timeout);
        if (result != -1 || errno != EINTR) return Record(result);
        if (timeout > 0) timeout = RemainingMilliseconds(deadline);
    }
}

bool HostName(std::string& VName) {
    char buffer[HOST_NAME_MAX + 1] = {};
    if (Record(::gethostname(buffer, sizeof(buffer) - 1)) == -1) return false;
    VName = buffer;
    return true;
}

void AddrInfoDeleter::operator()(addrinfo* AList) const {
    ::freeaddrinfo(AList);
}

std::int32_t GetAddrInfo(const char* ANode, const char* AService, const addrinfo* AHints,
                         TAddrInfoList& VList) {
    addrinfo* list = nullptr;
    int code;
    do {
        code = ::getaddrinfo(ANode, AService, AHints, &list);
    } while (code == EAI_SYSTEM && errno == EINTR);
    VList.reset(list);
    const std::int32_t number = AddrInfoToWinsock(code, errno);
    if (number != 0) lastOsError = number;
    return number;
}

std::int32_t GetNameInfo(const sockaddr* AAddress, socklen_t ALength, std::string& VHost,
                         int AFlags) {
    char host[NI_MAXHOST] = {};
    const int code = ::getnameinfo(AAddress, ALength, host, sizeof(host), nullptr, 0, AFlags);
    const std::int32_t number = AddrInfoToWinsock(code, errno);
    if (number != 0) {
        lastOsError = number;
        return number;
    }
    VHost = host;
    return 0;
}

bool ServiceByName(const std::string& AName, std::uint16_t& VNetPort) {
    servent entry{};
    servent* found = nullptr;
    char buffer[4096];
    if (::getservbyname_r(AName.c_str(), nullptr, &entry, buffer, sizeof(buffer), &found) != 0 ||
        found == nullptr)
        return false;
    VNetPort = static_cast<std::uint16_t>(found->s_port);
    return true;
}

std::vector<std::string> ServiceByPort(std::uint16_t ANetPort) {
    servent entry{};
    servent* found = nullptr;
    char buffer[4096];
    std::vector<std::string> names;
    if (::getservbyport_r(ANetPort, nullptr, &entry, buffer, sizeof(buffer), &found) != 0 ||
        found == nullptr)
        return names;
    names.emplace_back(found->s_name);
    for (char** alias = found->s_aliases; alias != nullptr && *alias != nullptr; ++alias)
        names.emplace_back(*alias);
    return names;
}

}  // namespace ko::binding
