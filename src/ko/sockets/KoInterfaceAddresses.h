// The addresses of this machine's network interfaces, by interface name, as the system lists
// them: what a client needs to send from the address of a named interface.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ko/core/KoGlobal.h"

namespace ko {

/// One address of one interface.
struct TKoInterfaceAddress {
    std::string InterfaceName;  // "lo", "eth0"; on Windows the adapter's friendly name
    std::string IP;             // the stack's form: dotted, or eight upper-case groups
    TKoIPVersion IPVersion = Ko_IPv4;
    /// Not 0 for an IPv6 address of link scope (fe80::/10): the interface's index, without
    /// which such an address cannot be bound.
    std::uint32_t ScopeId = 0;
};

/// Every IPv4 and IPv6 address of every interface, in the system's order; an interface without
/// an address is not listed. Raises EKoSocketError when the system cannot list them.
std::vector<TKoInterfaceAddress> ListInterfaceAddresses();

/// The entry of an address the system gave as bytes in network order (4 for Ko_IPv4, 16 for
/// Ko_IPv6); the systems' listings share it.
TKoInterfaceAddress InterfaceAddressOf(const std::string& AInterfaceName,
                                       const std::uint8_t* ABytes, TKoIPVersion AIPVersion,
                                       std::uint32_t AScopeId);

}  // namespace ko
