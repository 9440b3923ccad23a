// Text forms of IP addresses: the canonical IPv6 text and its eight words, the lenient IPv4
// number reader, and TKoIPAddress, a literal address turned into its network-order bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ko/core/KoGlobal.h"

namespace ko {

/// "0" to "7".
bool IsOctalDigit(char AChar);
/// Every character is an octal digit; true for an empty text.
bool AllOctalDigits(const std::string& AText);
/// "0" to "9", "A" to "F", "a" to "f".
bool IsHexDigit(char AChar);
/// Every character is a hexadecimal digit; true for an empty text.
bool AllHexDigits(const std::string& AText);
/// The text is a signed 64-bit number: leading spaces, an optional sign, then decimal digits or
/// hexadecimal digits after "$", "x", "X", "0x" or "0X", and nothing after. Nothing is trimmed
/// at the end; an empty text is not a number.
bool IsWholeNumber(const std::string& AText);

/// The canonical text of an IPv6 address (upper-case groups without leading zeros, "::"
/// expanded, a dotted IPv4 tail written as two four-digit groups), or "" when AText is not an
/// IPv6 address. "::1" gives "0:0:0:0:0:0:0:1".
std::string CanonicalIPv6Text(const std::string& AText);
/// The eight words of an IPv6 address, host order, most significant group first. Raises
/// EKoInvalidIPv6Address "<text> is not a valid IPv6 address" when AText is not one.
void ParseIPv6Words(const std::string& AText, TKoIPv6Address& VWords);
/// As above, but sets VError instead of raising; VWords is left as it was on failure.
void ParseIPv6Words(const std::string& AText, TKoIPv6Address& VWords, bool& VError);
/// The eight words as four upper-case hexadecimal digits each, joined by ":".
std::string IPv6WordsToText(const TKoIPv6Address& AWords);

/// The characters read as octal digits from the left (a character that is not a digit counts as
/// 0). Raises EIntOverflow "Integer overflow" when the value leaves the signed 64-bit range.
std::int64_t OctalTextValue(const std::string& AText);
/// The low bits of AValue that a part of an IPv4 number fills: 16 for two parts, 24 for three,
/// 32 for four, 8 for any other count.
std::uint32_t MaskToParts(std::int64_t AValue, int AParts);
/// Reads an IPv4 address written as up to four (or more) dotted parts in decimal, octal (a
/// leading 0) or hexadecimal ("0x"); the last part fills the bytes that remain, a part wider
/// than its share is masked, and reading stops with success at the first empty part. VError is
/// set when a part is not a number.
std::uint32_t ParseIPv4Number(const std::string& AText, bool& VError);

/// A literal IPv4 or IPv6 address, as a value.
class TKoIPAddress {
public:
    /// The address AText stands for (IPv6 tried first), or null when it is neither an IPv6 nor
    /// an IPv4 address. Never raises for bad input.
    static std::unique_ptr<TKoIPAddress> FromText(const std::string& AText);

    /// The address in network byte order: 4 bytes for Ko_IPv4, 16 for Ko_IPv6.
    TBytes NetworkOrderBytes() const;

    /// The IPv4 address as a number in host order (192.168.1.2 is C0A80102 hex).
    std::uint32_t V4Value = 0;
    /// The IPv6 address in host order, most significant group first; meaningful for Ko_IPv6.
    TKoIPv6Address V6Words{};
    TKoIPVersion Family = Ko_IPv4;
};

}  // namespace ko
