// Socket address records of either IP family, as the BSD-style stacks build them for the system
// and read them back: the one place that knows the records' layout.
#pragma once

#include <cstdint>
#include <string>

#include "ko/sockets/KoSocketApi.h"
#include "ko/sockets/KoStackBSDBase.h"

namespace ko {

/// A socket address record with room for either family, and the length in use.
struct TKoEndpoint {
    sockaddr_storage Storage{};
    socklen_t Length = sizeof(sockaddr_storage);

    sockaddr* Address() { return reinterpret_cast<sockaddr*>(&Storage); }
    sockaddr_in* IPv4() { return reinterpret_cast<sockaddr_in*>(&Storage); }
    sockaddr_in6* IPv6() { return reinterpret_cast<sockaddr_in6*>(&Storage); }
};

/// The record of an address and port (zeroed, then filled).
TKoEndpoint MakeEndpoint(const TKoRawAddress& AAddress, std::int32_t APort,
                         TKoIPVersion AIPVersion);
/// The record of AIP and APort: the IP version and the port are checked first (a version other
/// than the two, or a port outside 0 to 65535, raises), and the text is read as AIPVersion's
/// (an invalid one raises). With AAnyWhenEmpty an empty AIP is the any-address.
TKoEndpoint EndpointOf(TKoStackBSDBase& AStack, const std::string& AIP, std::int32_t APort,
                       TKoIPVersion AIPVersion, bool AAnyWhenEmpty = false);
/// The IP text and port of a record; false for a family other than the two IP ones.
bool ReadEndpoint(TKoStackBSDBase& AStack, TKoEndpoint& AEndpoint, std::string& VIP,
                  std::int32_t& VPort);
/// The IP text of the first address of a name lookup's result; false when there is none or it
/// is of neither IP family.
bool ReadFirstAddress(TKoStackBSDBase& AStack, const addrinfo* AList, std::string& VIP);
/// The raw address of an IPv4 record.
TKoRawAddress IPv4AddressOf(const sockaddr* AAddress);

}  // namespace ko
