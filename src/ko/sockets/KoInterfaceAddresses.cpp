#include "ko/sockets/KoInterfaceAddresses.h"

#include "ko/sockets/KoIPAddress.h"

namespace ko {

TKoInterfaceAddress InterfaceAddressOf(const std::string& AInterfaceName,
                                       const std::uint8_t* ABytes, TKoIPVersion AIPVersion,
                                       std::uint32_t AScopeId) {
    TKoInterfaceAddress entry;
    entry.InterfaceName = AInterfaceName;
    entry.IPVersion = AIPVersion;
    entry.ScopeId = AScopeId;
    if (AIPVersion == Ko_IPv4) {
        for (int i = 0; i < 4; ++i) entry.IP += (i > 0 ? "." : "") + std::to_string(ABytes[i]);
        return entry;
    }
    TKoIPv6Address words{};
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = static_cast<std::uint16_t>(ABytes[2 * i] << 8 | ABytes[2 * i + 1]);
    entry.IP = CanonicalIPv6Text(IPv6WordsToText(words));
    return entry;
}

}  // namespace ko
