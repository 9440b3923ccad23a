#include "ko/sockets/KoIPAddress.h"

#include <algorithm>
#include <vector>

#include "ko/core/KoException.h"
#include "ko/core/KoResourceStrings.h"
#include "ko/core/KoSys.h"
#include "ko/platform/Exception.h"

namespace ko {

namespace {

constexpr char IntegerOverflowMessage[] = "Integer overflow";

// The separators of an IPv6 text, by 0-based index into the scanned copy.
struct TIPv6Shape {
    std::vector<std::size_t> Colons;
    std::vector<std::size_t> Dots;
};

// AText[AStart, AStart + ALength) read as a hexadecimal number, ADefault when it is not one.
std::int32_t HexValue(const std::string& AText, std::size_t AStart, std::size_t ALength,
                      std::int32_t ADefault) {
    // Appended rather than "$" + text: g++ 12 warns falsely (-Wrestrict) on that concatenation.
    std::string number = "$";
    number.append(AText, AStart, ALength);
    return ParseIntDef(number, ADefault);
}

bool IsHexLetter(char AChar) {
    return (AChar >= 'A' && AChar <= 'F') || (AChar >= 'a' && AChar <= 'f');
}

// Records every separator; false on a character that cannot stand in an IPv6 text, a fourth
// dot, an eighth colon, or a hexadecimal letter in the dotted tail.
bool ScanIPv6Text(const std::string& AText, TIPv6Shape& VShape) {
    for (std::size_t i = 0; i < AText.size(); ++i) {
        char c = AText[i];
        if (c == '.') {
            if (VShape.Dots.size() == 3) return false;
            VShape.Dots.push_back(i);
        } else if (c == ':') {
            if (VShape.Colons.size() == 7) return false;
            VShape.Colons.push_back(i);
        } else if (IsHexLetter(c)) {
            if (!VShape.Dots.empty()) return false;
        } else if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

bool HasValidShape(const TIPv6Shape& AShape) {
    std::size_t colons = AShape.Colons.size();
    if (AShape.Dots.empty()) return colons >= 2 && colons <= 7;
    if (AShape.Dots.size() != 3) return false;
    return colons >= 2 && colons <= 6 && AShape.Dots.front() > AShape.Colons.back();
}

// The group of AText from Start to End (exclusive) as an upper-case hexadecimal number with
// its ":", or "" when it is not a number from 0 to FFFF.
std::string CanonicalGroup(const std::string& AText, std::size_t AStart, std::size_t AEnd) {
    std::int32_t value = HexValue(AText, AStart, AEnd - AStart, -1);
    if (value < 0 || value > 0xFFFF) return "";
    return IntToHexText(static_cast<std::uint32_t>(value), 1) + ":";
}

// One decimal byte of a dotted tail as two hexadecimal digits, or "" when outside 0 to 255.
std::string DottedByte(const std::string& AText, std::size_t AStart, std::size_t ALength) {
    std::int32_t value = ParseIntDef(AText.substr(AStart, ALength), -1);
    if (value < 0 || value > 255) return "";
    return IntToHexText(static_cast<std::uint32_t>(value), 2);
}

// The dotted tail as two four-digit groups, each with its ":", or "" when a byte is invalid;
// only three characters after the last dot are read.
std::string CanonicalDottedTail(const std::string& AText, const TIPv6Shape& AShape) {
    const std::vector<std::size_t>& dots = AShape.Dots;
    std::size_t start = AShape.Colons.back() + 1;
    std::string bytes[4] = {
        DottedByte(AText, start, dots[0] - start),
        DottedByte(AText, dots[0] + 1, dots[1] - dots[0] - 1),
        DottedByte(AText, dots[1] + 1, dots[2] - dots[1] - 1),
        DottedByte(AText, dots[2] + 1, 3),
    };
    for (const std::string& byte : bytes)
        if (byte.empty()) return "";
    return bytes[0] + bytes[1] + ":" + bytes[2] + bytes[3] + ":";
}

// The groups between the colons, with the zeros a "::" stands for; "" when a group is invalid
// or a second "::" appears.
std::string CanonicalColonGroups(const std::string& AText, const TIPv6Shape& AShape) {
    const std::vector<std::size_t>& colons = AShape.Colons;
    std::string result = CanonicalGroup(AText, 0, colons[0]);
    if (result.empty()) return "";
    std::size_t groupsInAll = AShape.Dots.empty() ? 8 : 7;
    bool compressed = false;
    for (std::size_t i = 1; i < colons.size(); ++i) {
        if (colons[i] == colons[i - 1] + 1) {
            if (compressed) return "";
            compressed = true;
            for (std::size_t n = colons.size(); n < groupsInAll; ++n) result += "0:";
            continue;
        }
        std::string group = CanonicalGroup(AText, colons[i - 1] + 1, colons[i]);
        if (group.empty()) return "";
        result += group;
    }
    return result;
}

[[noreturn]] void RaiseIntegerOverflow() {
    throw EIntOverflow(IntegerOverflowMessage);
}

}  // namespace

bool IsOctalDigit(char AChar) {
    return AChar >= '0' && AChar <= '7';
}

bool AllOctalDigits(const std::string& AText) {
    return std::all_of(AText.begin(), AText.end(), IsOctalDigit);
}

bool IsHexDigit(char AChar) {
    return (AChar >= '0' && AChar <= '9') || IsHexLetter(AChar);
}

bool AllHexDigits(const std::string& AText) {
    return std::all_of(AText.begin(), AText.end(), IsHexDigit);
}

bool IsWholeNumber(const std::string& AText) {
    std::size_t start = AText.find_first_not_of(' ');
    std::int64_t value = 0;
    return start != std::string::npos && TryStrToInt64(AText.substr(start), value);
}

std::string CanonicalIPv6Text(const std::string& AText) {
    if (AText.empty()) return "";
    std::string text = AText;
    if (text.front() == ':') text.insert(text.begin(), '0');
    if (text.back() == ':') text.push_back('0');
    TIPv6Shape shape;
    if (!ScanIPv6Text(text, shape) || !HasValidShape(shape)) return "";
    std::string result = CanonicalColonGroups(text, shape);
    if (result.empty()) return "";
    std::string tail = shape.Dots.empty()
                           ? CanonicalGroup(text, shape.Colons.back() + 1, text.size())
                           : CanonicalDottedTail(text, shape);
    if (tail.empty()) return "";
    result += tail;
    result.pop_back();
    return result;
}

void ParseIPv6Words(const std::string& AText, TKoIPv6Address& VWords) {
    bool error = false;
    ParseIPv6Words(AText, VWords, error);
    EKoInvalidIPv6Address::RaiseIf(error, FormatText(RSInvalidIPv6Address, AText));
}

void ParseIPv6Words(const std::string& AText, TKoIPv6Address& VWords, bool& VError) {
    std::string canonical = CanonicalIPv6Text(AText);
    VError = canonical.empty();
    if (VError) return;
    for (std::uint16_t& word : VWords) {
        std::string group = TakeToken(canonical, ":");
        word = static_cast<std::uint16_t>(HexValue(group, 0, group.size(), 0));
    }
}

std::string IPv6WordsToText(const TKoIPv6Address& AWords) {
    std::string result;
    for (std::uint16_t word : AWords) {
        if (!result.empty()) result += ':';
        result += IntToHexText(word, 4);
    }
    return result;
}

std::int64_t OctalTextValue(const std::string& AText) {
    std::int64_t value = 0;
    for (char c : AText) {
        std::int64_t digit = c >= '0' && c <= '9' ? c - '0' : 0;
        if (__builtin_mul_overflow(value, 8, &value) ||
            __builtin_add_overflow(value, digit, &value))
            RaiseIntegerOverflow();
    }
    return value;
}

std::uint32_t MaskToParts(std::int64_t AValue, int AParts) {
    std::uint64_t bits = static_cast<std::uint64_t>(AValue);
    switch (AParts) {
        case 2:
            return static_cast<std::uint32_t>(bits & 0xFFFFu);
        case 3:
            return static_cast<std::uint32_t>(bits & 0xFFFFFFu);
        case 4:
            return static_cast<std::uint32_t>(bits & 0xFFFFFFFFu);
        default:
            return static_cast<std::uint32_t>(bits & 0xFFu);
    }
}

namespace {

// The value of one dotted part; false when the part is not a number.
bool IPv4PartValue(const std::string& APart, int AParts, std::uint32_t& VValue) {
    if (APart.compare(0, 2, "0x") == 0) {
        if (!AllHexDigits(APart.substr(2))) return false;
        VValue = MaskToParts(ParseInt64Def(APart, 0), AParts);
        return true;
    }
    if (!IsWholeNumber(APart)) return false;
    bool octal = APart[0] == '0' && AllOctalDigits(APart);
    VValue = MaskToParts(octal ? OctalTextValue(APart) : ParseInt64Def(APart, 0), AParts);
    return true;
}

}  // namespace

std::uint32_t ParseIPv4Number(const std::string& AText, bool& VError) {
    VError = true;
    std::uint32_t value = 0;
    std::string rest = AText;
    for (int n = 4;; --n) {
        std::string part = TakeToken(rest, ".");
        if (part.empty()) {
            VError = false;
            return value;
        }
        // The last part fills every byte that is left; 64 bits keep the shift by 32 defined.
        int parts = rest.empty() && n > 1 ? n : 1;
        value = static_cast<std::uint32_t>(std::uint64_t{value} << (8 * parts));
        std::uint32_t partValue = 0;
        if (!IPv4PartValue(part, parts, partValue)) return value;
        value += partValue;
    }
}

std::unique_ptr<TKoIPAddress> TKoIPAddress::FromText(const std::string& AText) {
    auto address = std::make_unique<TKoIPAddress>();
    bool error = false;
    ParseIPv6Words(AText, address->V6Words, error);
    if (!error) {
        address->Family = Ko_IPv6;
        return address;
    }
    address->V4Value = ParseIPv4Number(AText, error);
    if (error) return nullptr;
    address->Family = Ko_IPv4;
    return address;
}

TBytes TKoIPAddress::NetworkOrderBytes() const {
    TBytes bytes;
    if (Family == Ko_IPv4) {
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<std::uint8_t>(V4Value >> shift));
    } else if (Family == Ko_IPv6) {
        for (std::uint16_t word : V6Words) {
            bytes.push_back(static_cast<std::uint8_t>(word >> 8));
            bytes.push_back(static_cast<std::uint8_t>(word));
        }
    }
    return bytes;
}

}  // namespace ko
