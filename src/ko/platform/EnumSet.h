// A set of values of one enumeration (at most 64 members), as used for option sets.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace ko {

template <class E>
class TSet {
public:
    constexpr TSet() = default;
    constexpr TSet(std::initializer_list<E> members) {
        for (E member : members) bits_ |= Bit(member);
    }

    constexpr bool Contains(E member) const { return (bits_ & Bit(member)) != 0; }
    constexpr bool IsEmpty() const { return bits_ == 0; }
    constexpr void Include(E member) { bits_ |= Bit(member); }
    constexpr void Exclude(E member) { bits_ &= ~Bit(member); }

    constexpr TSet operator+(const TSet& other) const { return FromBits(bits_ | other.bits_); }
    constexpr TSet operator-(const TSet& other) const { return FromBits(bits_ & ~other.bits_); }
    constexpr TSet operator*(const TSet& other) const { return FromBits(bits_ & other.bits_); }
    constexpr TSet& operator+=(const TSet& other) {
        bits_ |= other.bits_;
        return *this;
    }
    constexpr TSet& operator-=(const TSet& other) {
        bits_ &= ~other.bits_;
        return *this;
    }
    constexpr bool operator==(const TSet& other) const = default;

private:
    static constexpr std::uint64_t Bit(E member) {
        return std::uint64_t{1} << static_cast<unsigned>(member);
    }
    static constexpr TSet FromBits(std::uint64_t bits) {
        TSet set;
        set.bits_ = bits;
        return set;
    }

    std::uint64_t bits_ = 0;
};

}  // namespace ko
