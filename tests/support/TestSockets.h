// The system's sockets as the test helpers use them directly, without the library: a test-side
// peer must not depend on the code it checks. Everything that differs between the C library's
// BSD sockets and Winsock is answered here once, so the helpers and the tests stay free of
// system switches: the socket type, closing, waiting with a time-out, non-blocking mode, the
// last error and its names, a wake-up handle for a thread that waits, and the library's own
// stack and socket set of this system for the tests that build on them.
//
// On Windows every socket of the helpers comes from OpenSocket, which starts Winsock once for
// the process: the helpers do not go through the library's stack, whose start-up is its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#ifdef _WIN32

#include "support/LeanWindows.h"

#include "ko/sockets/windows/KoSocketListWindows.h"
#include "ko/sockets/windows/KoStackWindows.h"

namespace ko::test {

using TTestSocket = SOCKET;
inline constexpr TTestSocket NoTestSocket = INVALID_SOCKET;
using TPollEntry = WSAPOLLFD;

inline constexpr int SocketInterrupted = WSAEINTR;
/// What a non-blocking connect reports while the handshake goes on.
inline constexpr int ConnectPending = WSAEWOULDBLOCK;
inline constexpr int ConnectionRefused = WSAECONNREFUSED;
inline constexpr int ConnectionReset = WSAECONNRESET;
inline constexpr int ShutdownSending = SD_SEND;

inline bool IsWouldBlock(int AError) {
    return AError == WSAEWOULDBLOCK;
}

inline void StartSockets() {
    static const bool started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

inline TTestSocket OpenSocket(int AFamily, int AType) {
    StartSockets();
    return ::socket(AFamily, AType, 0);
}

inline void CloseSocket(TTestSocket ASocket) {
    ::closesocket(ASocket);
}

inline int LastSocketError() {
    return ::WSAGetLastError();
}

inline std::string SocketErrorText(int AError) {
    char text[256] = {};
    const DWORD length =
        ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                         static_cast<DWORD>(AError), 0, text, sizeof text, nullptr);
    std::string described(text, length);
    while (!described.empty() && (described.back() == '\n' || described.back() == '\r'))
        described.pop_back();
    return "Winsock error " + std::to_string(AError) +
           (described.empty() ? std::string() : " (" + described + ")");
}

inline int PollSockets(TPollEntry* VEntries, std::size_t ACount, int ATimeoutMilliseconds) {
    return ::WSAPoll(VEntries, static_cast<ULONG>(ACount), ATimeoutMilliseconds);
}

inline void SetNonBlocking(TTestSocket ASocket) {
    u_long on = 1;
    ::ioctlsocket(ASocket, FIONBIO, &on);
}

/// Sockets accepted from a non-blocking listener are non-blocking on Winsock already; the
/// switch says so for every system's readers.
inline TTestSocket AcceptNonBlocking(TTestSocket AListener) {
    const TTestSocket accepted = ::accept(AListener, nullptr, nullptr);
    if (accepted != NoTestSocket) SetNonBlocking(accepted);
    return accepted;
}

inline long SendBytes(TTestSocket ASocket, const void* ABytes, std::size_t ALength) {
    return ::send(ASocket, static_cast<const char*>(ABytes), static_cast<int>(ALength), 0);
}

inline long ReceiveBytes(TTestSocket ASocket, void* VBuffer, std::size_t ALength) {
    return ::recv(ASocket, static_cast<char*>(VBuffer), static_cast<int>(ALength), 0);
}

/// recvfrom that never blocks. Winsock has no flag for that on one call, so the socket is
/// non-blocking for the call alone.
inline long ReceiveDatagramNow(TTestSocket ASocket, void* VBuffer, std::size_t ALength,
                               sockaddr* VFrom, socklen_t* VFromLength) {
    u_long on = 1, off = 0;
    ::ioctlsocket(ASocket, FIONBIO, &on);
    const long got = ::recvfrom(ASocket, static_cast<char*>(VBuffer), static_cast<int>(ALength), 0,
                                VFrom, VFromLength);
    const int error = ::WSAGetLastError();
    ::ioctlsocket(ASocket, FIONBIO, &off);
    ::WSASetLastError(error);
    return got;
}

inline long SendDatagram(TTestSocket ASocket, const void* ABytes, std::size_t ALength,
                         const sockaddr* ATo, socklen_t AToLength) {
    return ::sendto(ASocket, static_cast<const char*>(ABytes), static_cast<int>(ALength), 0, ATo,
                    AToLength);
}

inline int ReadSocketOption(TTestSocket ASocket, int ALevel, int AName, void* VValue,
                            socklen_t* VLength) {
    return ::getsockopt(ASocket, ALevel, AName, static_cast<char*>(VValue), VLength);
}

inline int WriteSocketOption(TTestSocket ASocket, int ALevel, int AName, const void* AValue,
                             socklen_t ALength) {
    return ::setsockopt(ASocket, ALevel, AName, static_cast<const char*>(AValue), ALength);
}

/// Receives and sends of ASocket give up after ASeconds.
inline void SetTransferTimeouts(TTestSocket ASocket, int ASeconds) {
    const DWORD limit = static_cast<DWORD>(ASeconds) * 1000;
    WriteSocketOption(ASocket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    WriteSocketOption(ASocket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

/// Whether ASocket still names an open socket: Winsock tells a closed one by "not a socket".
inline bool SocketIsOpen(TTestSocket ASocket) {
    int type = 0;
    socklen_t length = sizeof type;
    return ReadSocketOption(ASocket, SOL_SOCKET, SO_TYPE, &type, &length) == 0 ||
           LastSocketError() != WSAENOTSOCK;
}

/// Whether a reset that arrives while no receive waits still fails the next receive. Wine's
/// Winsock ends that receive as if the peer had closed in order (only a receive already
/// waiting sees the reset); wine is told by the export of its own that its ntdll carries.
inline bool LaterReceivesSeeAReset() {
    const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
    return ntdll == nullptr || ::GetProcAddress(ntdll, "wine_get_version") == nullptr;
}

/// Whether SO_SNDTIMEO ends a blocking send that waits longer: Windows does, wine's Winsock
/// lets the send wait on.
inline bool SendTimeoutsEndBlockedSends() {
    return LaterReceivesSeeAReset();
}

/// A handle that a waiting thread polls for reading beside its sockets, and that another
/// thread makes readable for good. Winsock polls sockets only, so it is a datagram socket
/// connected to itself, and the signal a datagram that is never read.
class TWakeUp {
public:
    TWakeUp() {
        socket_ = OpenSocket(AF_INET, SOCK_DGRAM);
        sockaddr_in self{};
        self.sin_family = AF_INET;
        self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof self;
        auto* address = reinterpret_cast<sockaddr*>(&self);
        if (socket_ == NoTestSocket || ::bind(socket_, address, length) != 0 ||
            ::getsockname(socket_, address, &length) != 0 ||
            ::connect(socket_, address, length) != 0) {
            if (socket_ != NoTestSocket) CloseSocket(socket_);
            socket_ = NoTestSocket;
        }
    }
    ~TWakeUp() {
        if (socket_ != NoTestSocket) CloseSocket(socket_);
    }
    TWakeUp(const TWakeUp&) = delete;
    TWakeUp& operator=(const TWakeUp&) = delete;

    bool Ready() const { return socket_ != NoTestSocket; }
    TTestSocket Handle() const { return socket_; }
    void Signal() {
        const char one = 1;
        SendBytes(socket_, &one, 1);
    }

private:
    TTestSocket socket_ = NoTestSocket;
};

/// The library's stack and socket set of this system, for tests that derive from them or name
/// them.
using TSystemStack = TKoStackWindows;
inline constexpr char SystemStackClassName[] = "TKoStackWindows";
using TSystemSocketList = TKoSocketListWindows;
inline constexpr char SystemSocketListClassName[] = "TKoSocketListWindows";

/// Makes AErrorNumber (a Winsock number) the calling thread's last error as the system stack
/// reads it.
inline void SetLastStackError(std::int32_t AErrorNumber) {
    ::WSASetLastError(AErrorNumber);
}

}  // namespace ko::test

#else

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ko/sockets/posix/KoSocketBinding.h"
#include "ko/sockets/posix/KoSocketListPosix.h"
#include "ko/sockets/posix/KoStackPosix.h"

namespace ko::test {

using TTestSocket = int;
inline constexpr TTestSocket NoTestSocket = -1;
using TPollEntry = pollfd;

inline constexpr int SocketInterrupted = EINTR;
/// What a non-blocking connect reports while the handshake goes on.
inline constexpr int ConnectPending = EINPROGRESS;
inline constexpr int ConnectionRefused = ECONNREFUSED;
inline constexpr int ConnectionReset = ECONNRESET;
inline constexpr int ShutdownSending = SHUT_WR;

inline bool IsWouldBlock(int AError) {
    return AError == EAGAIN || AError == EWOULDBLOCK;
}

/// The C library's sockets need no start-up.
inline void StartSockets() {}

/// Close-on-exec, so the peer programs that tests start inherit none of them.
inline TTestSocket OpenSocket(int AFamily, int AType) {
    return ::socket(AFamily, AType | SOCK_CLOEXEC, 0);
}

inline void CloseSocket(TTestSocket ASocket) {
    ::close(ASocket);
}

inline int LastSocketError() {
    return errno;
}

inline std::string SocketErrorText(int AError) {
    return std::strerror(AError);
}

inline int PollSockets(TPollEntry* VEntries, std::size_t ACount, int ATimeoutMilliseconds) {
    return ::poll(VEntries, ACount, ATimeoutMilliseconds);
}

inline void SetNonBlocking(TTestSocket ASocket) {
    ::fcntl(ASocket, F_SETFL, ::fcntl(ASocket, F_GETFL) | O_NONBLOCK);
}

inline TTestSocket AcceptNonBlocking(TTestSocket AListener) {
    return ::accept4(AListener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
}

/// A peer that has gone gives EPIPE, never SIGPIPE.
inline long SendBytes(TTestSocket ASocket, const void* ABytes, std::size_t ALength) {
    return ::send(ASocket, ABytes, ALength, MSG_NOSIGNAL);
}

inline long ReceiveBytes(TTestSocket ASocket, void* VBuffer, std::size_t ALength) {
    return ::recv(ASocket, VBuffer, ALength, 0);
}

/// recvfrom that never blocks.
inline long ReceiveDatagramNow(TTestSocket ASocket, void* VBuffer, std::size_t ALength,
                               sockaddr* VFrom, socklen_t* VFromLength) {
    return ::recvfrom(ASocket, VBuffer, ALength, MSG_DONTWAIT, VFrom, VFromLength);
}

inline long SendDatagram(TTestSocket ASocket, const void* ABytes, std::size_t ALength,
                         const sockaddr* ATo, socklen_t AToLength) {
    return ::sendto(ASocket, ABytes, ALength, 0, ATo, AToLength);
}

inline int ReadSocketOption(TTestSocket ASocket, int ALevel, int AName, void* VValue,
                            socklen_t* VLength) {
    return ::getsockopt(ASocket, ALevel, AName, VValue, VLength);
}

inline int WriteSocketOption(TTestSocket ASocket, int ALevel, int AName, const void* AValue,
                             socklen_t ALength) {
    return ::setsockopt(ASocket, ALevel, AName, AValue, ALength);
}

/// Receives and sends of ASocket give up after ASeconds.
inline void SetTransferTimeouts(TTestSocket ASocket, int ASeconds) {
    const timeval limit{ASeconds, 0};
    WriteSocketOption(ASocket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    WriteSocketOption(ASocket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

/// Whether ASocket still names an open descriptor.
inline bool SocketIsOpen(TTestSocket ASocket) {
    return ::fcntl(ASocket, F_GETFD) != -1;
}

/// Whether a reset that arrives while no receive waits still fails the next receive.
inline bool LaterReceivesSeeAReset() {
    return true;
}

inline bool SendTimeoutsEndBlockedSends() {
    return true;
}

/// A handle that a waiting thread polls for reading beside its sockets, and that another
/// thread makes readable for good: an event counter that is never read.
class TWakeUp {
public:
    TWakeUp() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~TWakeUp() {
        if (fd_ >= 0) ::close(fd_);
    }
    TWakeUp(const TWakeUp&) = delete;
    TWakeUp& operator=(const TWakeUp&) = delete;

    bool Ready() const { return fd_ >= 0; }
    TTestSocket Handle() const { return fd_; }
    void Signal() {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t written = ::write(fd_, &one, sizeof one);
    }

private:
    int fd_;
};

/// The library's stack and socket set of this system, for tests that derive from them or name
/// them.
using TSystemStack = TKoStackPosix;
inline constexpr char SystemStackClassName[] = "TKoStackPosix";
using TSystemSocketList = TKoSocketListPosix;
inline constexpr char SystemSocketListClassName[] = "TKoSocketListPosix";

/// Makes AErrorNumber (a Winsock number) the calling thread's last error as the system stack
/// reads it.
inline void SetLastStackError(std::int32_t AErrorNumber) {
    binding::SetLastOsError(AErrorNumber);
}

}  // namespace ko::test

#endif

namespace ko::test {

/// A close that sends a reset (RST) in place of the orderly end.
inline void CloseWithReset(TTestSocket ASocket) {
    const linger abort{1, 0};
    WriteSocketOption(ASocket, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    CloseSocket(ASocket);
}

}  // namespace ko::test
