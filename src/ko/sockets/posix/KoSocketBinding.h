// The socket library binding for Linux: thin wrappers over the C library's BSD socket calls that
// retry calls interrupted by a signal, never raise SIGPIPE, make descriptors close-on-exec, and
// record each failure as a Winsock error number for the calling thread.
#pragma once

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ko::binding {

/// The Winsock error number of an errno value; a value without a row is passed through.
std::int32_t ErrnoToWinsock(int AErrno);
/// The Winsock error number of a getaddrinfo/getnameinfo code (0 for success); EAI_SYSTEM maps
/// ASystemErrno.
std::int32_t AddrInfoToWinsock(int ACode, int ASystemErrno);

/// The Winsock number of the calling thread's last failed call of this binding. Kept apart
/// from errno, which later C library calls may overwrite.
std::int32_t LastOsError();
void SetLastOsError(std::int32_t AErrorNumber);

/// Name lookups have no start-up step here: getaddrinfo, getnameinfo and freeaddrinfo are
/// always present, so IPv6 lookups are always ready.
inline constexpr bool IPv6LookupReady = true;

/// Every wrapper answers what the C call answers (-1 on failure, with LastOsError() set).

/// socket() with SOCK_CLOEXEC.
int Socket(int AFamily, int AType, int AProtocol);
int Bind(int AFd, const sockaddr* AAddress, socklen_t ALength);
/// A blocking connect; when a signal interrupts it the connection goes on in the kernel, so the
/// outcome is awaited with poll and read from SO_ERROR instead of calling connect again.
int Connect(int AFd, const sockaddr* AAddress, socklen_t ALength);
int Listen(int AFd, int ABacklog);
/// accept4() with SOCK_CLOEXEC.
int Accept(int AFd, sockaddr* VAddress, socklen_t* VLength);
/// close() is never retried: on Linux the descriptor is gone even when it reports EINTR.
int Close(int AFd);
int Shutdown(int AFd, int AHow);
ssize_t Recv(int AFd, void* ABuffer, std::size_t ALength, int AFlags);
/// send() with MSG_NOSIGNAL added: a closed peer gives EPIPE, never SIGPIPE.
ssize_t Send(int AFd, const void* ABuffer, std::size_t ALength, int AFlags);
ssize_t RecvFrom(int AFd, void* ABuffer, std::size_t ALength, int AFlags, sockaddr* VAddress,
                 socklen_t* VLength);
/// sendto() with MSG_NOSIGNAL added.
ssize_t SendTo(int AFd, const void* ABuffer, std::size_t ALength, int AFlags,
               const sockaddr* AAddress, socklen_t AAddressLength);
ssize_t RecvMsg(int AFd, msghdr* VMessage, int AFlags);
int GetSockOpt(int AFd, int ALevel, int AName, void* VValue, socklen_t* VLength);
int SetSockOpt(int AFd, int ALevel, int AName, const void* AValue, socklen_t ALength);
int GetSockName(int AFd, sockaddr* VAddress, socklen_t* VLength);
int GetPeerName(int AFd, sockaddr* VAddress, socklen_t* VLength);
int Ioctl(int AFd, unsigned long ARequest, void* VArgument);
/// Sets or clears O_NONBLOCK.
int SetNonBlocking(int AFd, bool ANonBlocking);
/// poll() with ATimeout in ms (negative: no limit); a signal restarts it with the time left.
int Poll(pollfd* VFds, std::size_t ACount, int ATimeout);
/// gethostname(); false on failure.
bool HostName(std::string& VName);

/// Frees a getaddrinfo result.
struct AddrInfoDeleter {
    void operator()(addrinfo* AList) const;
};
using TAddrInfoList = std::unique_ptr<addrinfo, AddrInfoDeleter>;

/// getaddrinfo(); answers the Winsock error number (0 on success, also recorded as the last
/// error on failure). VList owns the result in every case.
std::int32_t GetAddrInfo(const char* ANode, const char* AService, const addrinfo* AHints,
                         TAddrInfoList& VList);
/// getnameinfo() into VHost; answers the Winsock error number (0 on success).
std::int32_t GetNameInfo(const sockaddr* AAddress, socklen_t ALength, std::string& VHost,
                         int AFlags);

/// getservbyname_r() for any protocol: the port in network order, or false when unknown.
bool ServiceByName(const std::string& AName, std::uint16_t& VNetPort);
/// getservbyport_r() for any protocol: the official name then the aliases; empty when unknown.
std::vector<std::string> ServiceByPort(std::uint16_t ANetPort);

}  // namespace ko::binding
