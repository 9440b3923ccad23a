// Random test bodies, made at test time from a seed a failing test can print.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

namespace ko::test {

inline std::uint64_t NewSeed() {
    return (std::uint64_t{std::random_device{}()} << 32) | std::random_device{}();
}

/// Size random bytes, eight at a time: the sanitizer build makes 64 MiB of them too.
inline std::string RandomBytes(std::size_t Size, std::uint64_t Seed) {
    std::string bytes(Size, '\0');
    std::uint64_t state = Seed | 1;
    for (std::size_t at = 0; at < Size; at += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::memcpy(bytes.data() + at, &state, std::min<std::size_t>(8, Size - at));
    }
    return bytes;
}

}  // namespace ko::test
