// The Winsock error numbers the code compares or answers by name. Every stack reports failures
// with these numbers (the Linux binding maps errno onto them), so one set of names serves every
// system. The message catalogue keeps its own table of texts by number.
#pragma once

#include <cstdint>

namespace ko::SocketError {

/// WSA_NOT_ENOUGH_MEMORY: a name lookup ran out of memory.
inline constexpr std::int32_t NotEnoughMemory = 8;
/// WSA_OPERATION_ABORTED: an overlapped operation ended because its socket was closed.
inline constexpr std::int32_t OperationAborted = 995;
/// WSAEBADF: the handle is no open socket (any more).
inline constexpr std::int32_t BadHandle = 10009;
/// WSAEINVAL.
inline constexpr std::int32_t InvalidArgument = 10022;
/// WSAEWOULDBLOCK: a non-blocking call found nothing to do yet.
inline constexpr std::int32_t WouldBlock = 10035;
/// WSAENOTSOCK: the handle is not a socket.
inline constexpr std::int32_t NotASocket = 10038;
/// WSAEMSGSIZE: a datagram larger than the socket can send or the buffer can take.
inline constexpr std::int32_t MessageTooLong = 10040;
/// WSAEAFNOSUPPORT.
inline constexpr std::int32_t AddressFamilyNotSupported = 10047;
/// WSAEADDRNOTAVAIL.
inline constexpr std::int32_t AddressNotAvailable = 10049;
/// WSAENETDOWN.
inline constexpr std::int32_t NetworkDown = 10050;
/// WSAENETUNREACH.
inline constexpr std::int32_t NetworkUnreachable = 10051;
/// WSAECONNABORTED.
inline constexpr std::int32_t ConnectionAborted = 10053;
/// WSAECONNRESET: the peer reset the connection.
inline constexpr std::int32_t ConnectionReset = 10054;
/// WSAETIMEDOUT.
inline constexpr std::int32_t TimedOut = 10060;
/// WSAECONNREFUSED.
inline constexpr std::int32_t ConnectionRefused = 10061;
/// WSAEHOSTDOWN.
inline constexpr std::int32_t HostDown = 10064;
/// WSAEHOSTUNREACH.
inline constexpr std::int32_t HostUnreachable = 10065;
/// WSANOTINITIALISED: a socket call before the socket library was started.
inline constexpr std::int32_t NotInitialised = 10093;
/// WSATYPE_NOT_FOUND: a name lookup for a service that is not known.
inline constexpr std::int32_t TypeNotFound = 10109;

// A name lookup that found no address answers one of the four that follow, numbered in a row.

/// WSAHOST_NOT_FOUND: no such host.
inline constexpr std::int32_t HostNotFound = 11001;
/// WSATRY_AGAIN: the name server did not answer for now.
inline constexpr std::int32_t TryAgain = 11002;
/// WSANO_RECOVERY: the name server failed for good.
inline constexpr std::int32_t NoRecovery = 11003;
/// WSANO_DATA: the name exists but has no address of the kind asked for.
inline constexpr std::int32_t NoData = 11004;

/// Host not found, try again, no recovery, no address: the answers of a name lookup that
/// found nothing to connect to.
inline constexpr bool IsLookupFailure(std::int32_t ANumber) {
    return ANumber >= HostNotFound && ANumber <= NoData;
}

/// Refused, timed out, network or host down or unreachable, address not available: a connect
/// that did not complete.
inline constexpr bool IsConnectFailure(std::int32_t ANumber) {
    return ANumber == ConnectionRefused || ANumber == TimedOut || ANumber == NetworkDown ||
           ANumber == NetworkUnreachable || ANumber == HostDown || ANumber == HostUnreachable ||
           ANumber == AddressNotAvailable;
}

}  // namespace ko::SocketError
