#include "ko/sockets/windows/KoWship6.h"

#include <atomic>

#include "ko/core/KoException.h"
#include "ko/platform/DynamicLibrary.h"
#include "ko/sockets/windows/KoWinSock2.h"

namespace ko::winsock {

namespace {

using TGetAddrInfo = int(WSAAPI*)(const char*, const char*, const addrinfo*, addrinfo**);
using TGetNameInfo = int(WSAAPI*)(const sockaddr*, socklen_t, char*, DWORD, char*, DWORD, int);
using TFreeAddrInfo = void(WSAAPI*)(addrinfo*);

std::atomic<TLibraryHandle> ipv6Library{nullptr};
std::atomic<TGetAddrInfo> libraryGetAddrInfo{nullptr};
std::atomic<TGetNameInfo> libraryGetNameInfo{nullptr};
std::atomic<TFreeAddrInfo> libraryFreeAddrInfo{nullptr};

// The socket library's own forms, used when the IPv6 support library did not bind them.
TEntry<TGetAddrInfo> socketGetAddrInfo{"getaddrinfo", "getaddrinfo"};
TEntry<TGetNameInfo> socketGetNameInfo{"getnameinfo", "getnameinfo"};
TEntry<TFreeAddrInfo> socketFreeAddrInfo{"freeaddrinfo", "freeaddrinfo"};

template <class TFunction>
TFunction ExportOf(TLibraryHandle ALibrary, const char* AName) {
    return reinterpret_cast<TFunction>(FindExport(ALibrary, AName));
}

template <class TFunction>
TFunction Choose(const std::atomic<TFunction>& ABound, const TEntry<TFunction>& AFallback) {
    const TFunction bound = ABound.load(std::memory_order_acquire);
    return bound != nullptr ? bound : AFallback.Function();
}

bool SocketLibraryHasLookups() {
    if (!SocketLibraryLoaded()) return false;
    try {
        socketGetAddrInfo.Function();
        socketGetNameInfo.Function();
        socketFreeAddrInfo.Function();
        return true;
    } catch (const EKoWinsockStubError&) {
        return false;
    }
}

// Probed when the process starts, released when it ends.
struct TIPv6LibraryLifetime {
    TIPv6LibraryLifetime() { ProbeIPv6Library(IPv6LibraryName); }
    ~TIPv6LibraryLifetime() { ReleaseIPv6Library(); }
} ipv6LibraryLifetime;

}  // namespace

bool ProbeIPv6Library(const char* AFileName) {
    ReleaseIPv6Library();
    const TLibraryHandle library = LoadDynamicLibrary(AFileName);
    if (library == nullptr) return false;
    // Resolved in order, stopping at the first that is missing.
    const auto getAddrInfo = ExportOf<TGetAddrInfo>(library, "getaddrinfo");
    const auto getNameInfo = getAddrInfo ? ExportOf<TGetNameInfo>(library, "getnameinfo") : nullptr;
    const auto freeAddrInfo =
        getNameInfo ? ExportOf<TFreeAddrInfo>(library, "freeaddrinfo") : nullptr;
    ipv6Library.store(library, std::memory_order_release);
    if (freeAddrInfo == nullptr) {
        ReleaseIPv6Library();
        return false;
    }
    libraryGetAddrInfo.store(getAddrInfo, std::memory_order_release);
    libraryGetNameInfo.store(getNameInfo, std::memory_order_release);
    libraryFreeAddrInfo.store(freeAddrInfo, std::memory_order_release);
    return true;
}

void ReleaseIPv6Library() {
    const TLibraryHandle library = ipv6Library.exchange(nullptr, std::memory_order_acq_rel);
    if (library == nullptr) return;
    libraryGetAddrInfo.store(nullptr, std::memory_order_release);
    libraryGetNameInfo.store(nullptr, std::memory_order_release);
    libraryFreeAddrInfo.store(nullptr, std::memory_order_release);
    FreeDynamicLibrary(library);
}

bool IPv6LibraryLoaded() {
    return libraryFreeAddrInfo.load(std::memory_order_acquire) != nullptr;
}

bool IPv6LookupReady() {
    return IPv6LibraryLoaded() || SocketLibraryHasLookups();
}

int getaddrinfo(const char* ANode, const char* AService, const addrinfo* AHints,
                addrinfo** VResult) {
    return Choose(libraryGetAddrInfo, socketGetAddrInfo)(ANode, AService, AHints, VResult);
}

int getnameinfo(const sockaddr* AAddress, socklen_t ALength, char* VHost, DWORD AHostLength,
                char* VService, DWORD AServiceLength, int AFlags) {
    return Choose(libraryGetNameInfo, socketGetNameInfo)(AAddress, ALength, VHost, AHostLength,
                                                         VService, AServiceLength, AFlags);
}

void freeaddrinfo(addrinfo* AList) {
    Choose(libraryFreeAddrInfo, socketFreeAddrInfo)(AList);
}

}  // namespace ko::winsock
