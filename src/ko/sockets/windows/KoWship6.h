// The IPv6 name lookups: getaddrinfo, getnameinfo and freeaddrinfo. They come from the IPv6
// support library "Wship6.dll", probed once at process start-up, and when it is missing or
// incomplete from the socket library itself, which exports them on every Windows since XP.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

namespace ko::winsock {

inline constexpr char IPv6LibraryName[] = "Wship6.dll";

/// Whether the three lookups can be called: the IPv6 support library was complete, or the
/// socket library is loaded and exports all three.
bool IPv6LookupReady();
/// Whether the IPv6 support library was loaded with all three lookups.
bool IPv6LibraryLoaded();

/// Loads AFileName as the IPv6 support library and binds the three lookups from it; a library
/// that lacks one of them is unloaded again. Start-up does this with IPv6LibraryName; a call
/// replaces what an earlier one bound.
bool ProbeIPv6Library(const char* AFileName);
/// Unloads the IPv6 support library, once, and clears its lookups (done at process end).
void ReleaseIPv6Library();

/// The lookups with their standard signatures; raise EKoWinsockStubError when neither library
/// offers them.
int getaddrinfo(const char* ANode, const char* AService, const addrinfo* AHints,
                addrinfo** VResult);
int getnameinfo(const sockaddr* AAddress, socklen_t ALength, char* VHost, DWORD AHostLength,
                char* VService, DWORD AServiceLength, int AFlags);
void freeaddrinfo(addrinfo* AList);

}  // namespace ko::winsock
