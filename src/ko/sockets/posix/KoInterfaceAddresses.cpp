// The interfaces' addresses through getifaddrs.
#include "ko/sockets/KoInterfaceAddresses.h"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>

#include "ko/core/KoException.h"
#include "ko/sockets/posix/KoSocketBinding.h"

namespace ko {

namespace {

struct TFreeInterfaceList {
    void operator()(ifaddrs* AList) const { ::freeifaddrs(AList); }
};

// The listing's entry for one address of either IP family; false for another family (the
// link-layer entries, for one).
bool ReadEntry(const ifaddrs& AEntry, TKoInterfaceAddress& VAddress) {
    const sockaddr* address = AEntry.ifa_addr;
    if (address == nullptr) return false;
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        VAddress = InterfaceAddressOf(
            AEntry.ifa_name, reinterpret_cast<const std::uint8_t*>(&v4->sin_addr), Ko_IPv4, 0);
        return true;
    }
    if (address->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        VAddress =
            InterfaceAddressOf(AEntry.ifa_name, v6->sin6_addr.s6_addr, Ko_IPv6, v6->sin6_scope_id);
        return true;
    }
    return false;
}

}  // namespace

std::vector<TKoInterfaceAddress> ListInterfaceAddresses() {
    ifaddrs* first = nullptr;
    if (::getifaddrs(&first) != 0) RaiseSocketError(binding::ErrnoToWinsock(errno));
    const std::unique_ptr<ifaddrs, TFreeInterfaceList> list(first);
    std::vector<TKoInterfaceAddress> addresses;
    for (const ifaddrs* entry = first; entry != nullptr; entry = entry->ifa_next) {
        TKoInterfaceAddress address;
        if (ReadEntry(*entry, address)) addresses.push_back(std::move(address));
    }
    return addresses;
}

}  // namespace ko
