// IP address texts under arbitrary bytes: the canonical IPv6 text is stable and reads back into
// the same words, nothing but the documented failures is raised, and TKoIPAddress agrees with the
// two readers it is built from.
//
// Input: the address text, as it is.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "ko/core/KoException.h"
#include "ko/platform/Exception.h"
#include "ko/sockets/KoIPAddress.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

bool OnlyCanonicalCharacters(const std::string& text) {
    return text.find_first_not_of("0123456789ABCDEF:") == std::string::npos;
}

std::size_t GroupCount(const std::string& text) {
    std::size_t count = 1;
    for (char c : text) count += c == ':';
    return count;
}

// A second pass only drops the leading zeros of a dotted tail's four-digit groups, so the
// canonical text of a text without dots, and the second pass of any, is its own canonical text.
void CheckCanonicalText(const std::string& text, const std::string& canonical) {
    Require(OnlyCanonicalCharacters(canonical));
    Require(GroupCount(canonical) >= 3 && GroupCount(canonical) <= 8);
    const std::string again = ko::CanonicalIPv6Text(canonical);
    Require(again.size() <= canonical.size() && GroupCount(again) == GroupCount(canonical));
    Require(ko::CanonicalIPv6Text(again) == again);
    if (text.find('.') == std::string::npos) Require(again == canonical);
}

void CheckIPv6Words(const std::string& text, const std::string& canonical) {
    const ko::TKoIPv6Address before{1, 2, 3, 4, 5, 6, 7, 8};
    ko::TKoIPv6Address words = before;
    bool error = false;
    ko::ParseIPv6Words(text, words, error);
    Require(error == canonical.empty());
    if (error) {
        Require(words == before);
        try {
            ko::ParseIPv6Words(text, words);
            Require(false);
        } catch (const ko::EKoInvalidIPv6Address& e) {
            Require(e.Message() == text + " is not a valid IPv6 address");
        }
        return;
    }
    const std::string written = ko::IPv6WordsToText(words);
    Require(written.size() == 39);
    if (GroupCount(canonical) == 8)
        Require(ko::CanonicalIPv6Text(written) == ko::CanonicalIPv6Text(canonical));
}

std::string DottedDecimal(std::uint32_t value) {
    return std::to_string(value >> 24) + "." + std::to_string((value >> 16) & 255) + "." +
           std::to_string((value >> 8) & 255) + "." + std::to_string(value & 255);
}

void CheckFromText(const std::string& text, bool isIPv6) {
    bool v4Error = false;
    const std::uint32_t v4Value = ko::ParseIPv4Number(text, v4Error);
    if (!v4Error) {
        bool error = true;
        Require(ko::ParseIPv4Number(DottedDecimal(v4Value), error) == v4Value && !error);
    }
    const std::unique_ptr<ko::TKoIPAddress> address = ko::TKoIPAddress::FromText(text);
    if (isIPv6) {
        Require(address && address->Family == ko::Ko_IPv6);
        Require(address->NetworkOrderBytes().size() == 16);
    } else if (v4Error) {
        Require(address == nullptr);
    } else {
        Require(address && address->Family == ko::Ko_IPv4 && address->V4Value == v4Value);
        Require(address->NetworkOrderBytes().size() == 4);
    }
}

// Only a value beyond 64 bits may fail, and texts of up to 21 octal digits never reach it.
void CheckOctalValue(const std::string& text) {
    try {
        std::int64_t value = ko::OctalTextValue(text);
        Require(value >= 0);
    } catch (const ko::EIntOverflow&) {
        Require(!(ko::AllOctalDigits(text) && text.size() <= 21));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string canonical = ko::CanonicalIPv6Text(text);
    if (!canonical.empty()) CheckCanonicalText(text, canonical);
    CheckIPv6Words(text, canonical);
    CheckFromText(text, !canonical.empty());
    CheckOctalValue(text);
    return 0;
}
