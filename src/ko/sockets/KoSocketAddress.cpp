#include "ko/sockets/KoSocketAddress.h"

#include <cstring>

#include "ko/platform/ByteOrder.h"

namespace ko {

TKoEndpoint MakeEndpoint(const TKoRawAddress& AAddress, std::int32_t APort,
                         TKoIPVersion AIPVersion) {
    TKoEndpoint endpoint;
    const auto port = NetworkOrder16(static_cast<std::uint16_t>(APort));
    if (AIPVersion == Ko_IPv4) {
        endpoint.IPv4()->sin_family = AF_INET;
        endpoint.IPv4()->sin_port = port;
        std::memcpy(&endpoint.IPv4()->sin_addr, AAddress.data(), 4);
        endpoint.Length = sizeof(sockaddr_in);
    } else {
        endpoint.IPv6()->sin6_family = AF_INET6;
        endpoint.IPv6()->sin6_port = port;
        std::memcpy(&endpoint.IPv6()->sin6_addr, AAddress.data(), 16);
        endpoint.Length = sizeof(sockaddr_in6);
    }
    return endpoint;
}

TKoEndpoint EndpointOf(TKoStackBSDBase& AStack, const std::string& AIP, std::int32_t APort,
                       TKoIPVersion AIPVersion, bool AAnyWhenEmpty) {
    TKoStackBSDBase::FamilyOf(AIPVersion);
    TKoStackBSDBase::CheckPort(APort);
    TKoRawAddress raw{};
    if (!AAnyWhenEmpty || !AIP.empty()) AStack.TextToAddress(AIP, AIPVersion, raw);
    return MakeEndpoint(raw, APort, AIPVersion);
}

bool ReadEndpoint(TKoStackBSDBase& AStack, TKoEndpoint& AEndpoint, std::string& VIP,
                  std::int32_t& VPort) {
    TKoRawAddress raw{};
    if (AEndpoint.Storage.ss_family == AF_INET) {
        std::memcpy(raw.data(), &AEndpoint.IPv4()->sin_addr, 4);
        VIP = AStack.AddressToText(raw, Ko_IPv4);
        VPort = NetworkOrder16(AEndpoint.IPv4()->sin_port);
        return true;
    }
    if (AEndpoint.Storage.ss_family == AF_INET6) {
        std::memcpy(raw.data(), &AEndpoint.IPv6()->sin6_addr, 16);
        VIP = AStack.AddressToText(raw, Ko_IPv6);
        VPort = NetworkOrder16(AEndpoint.IPv6()->sin6_port);
        return true;
    }
    return false;
}

bool ReadFirstAddress(TKoStackBSDBase& AStack, const addrinfo* AList, std::string& VIP) {
    if (AList == nullptr || AList->ai_addrlen > sizeof(sockaddr_storage)) return false;
    TKoEndpoint endpoint;
    std::memcpy(&endpoint.Storage, AList->ai_addr, AList->ai_addrlen);
    std::int32_t port = 0;
    return ReadEndpoint(AStack, endpoint, VIP, port);
}

TKoRawAddress IPv4AddressOf(const sockaddr* AAddress) {
    TKoRawAddress raw{};
    std::memcpy(raw.data(), &reinterpret_cast<const sockaddr_in*>(AAddress)->sin_addr, 4);
    return raw;
}

}  // namespace ko
