// Conversions between the host's byte order and network order (big-endian) that need no
// socket library, so code above the socket stack can use them on every system.
#pragma once

#include <bit>
#include <cstdint>

namespace ko {

constexpr std::uint16_t SwapBytes16(std::uint16_t AValue) {
    return static_cast<std::uint16_t>((AValue >> 8) | (AValue << 8));
}

constexpr std::uint32_t SwapBytes32(std::uint32_t AValue) {
    return (AValue >> 24) | ((AValue >> 8) & 0xFF00u) | ((AValue << 8) & 0xFF0000u) |
           (AValue << 24);
}

constexpr std::uint64_t SwapBytes64(std::uint64_t AValue) {
    return (static_cast<std::uint64_t>(SwapBytes32(static_cast<std::uint32_t>(AValue))) << 32) |
           SwapBytes32(static_cast<std::uint32_t>(AValue >> 32));
}

/// Host to network order and back: the same swap, or none on a big-endian host.
constexpr std::uint16_t NetworkOrder16(std::uint16_t AValue) {
    return std::endian::native == std::endian::big ? AValue : SwapBytes16(AValue);
}

constexpr std::uint32_t NetworkOrder32(std::uint32_t AValue) {
    return std::endian::native == std::endian::big ? AValue : SwapBytes32(AValue);
}

constexpr std::uint64_t NetworkOrder64(std::uint64_t AValue) {
    return std::endian::native == std::endian::big ? AValue : SwapBytes64(AValue);
}

}  // namespace ko
