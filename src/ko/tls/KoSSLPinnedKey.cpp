#include "ko/tls/KoSSLPinnedKey.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>

#include "ko/core/KoResourceStrings.h"
#include "ko/core/KoSys.h"
#include "ko/tls/KoSSLOpenSSLHeaders.h"

namespace ko {

namespace {

constexpr char Base64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char PemBegin[] = "-----BEGIN PUBLIC KEY-----";
constexpr char PemEnd[] = "-----END PUBLIC KEY-----";
// A public key file is a few hundred bytes; reading stops well past any real one, so a device or
// a huge file named by mistake cannot hold the connection up.
constexpr std::size_t MaxKeyFileBytes = 64 * 1024;

int Base64ValueOf(char AChar) {
    for (int value = 0; value < 64; ++value)
        if (Base64Alphabet[value] == AChar) return value;
    return -1;
}

// Whole groups of four, with '=' only as the last one or two characters: a hash written any
// other way is a typing mistake, which must not pass for a pin that never matches.
std::optional<std::string> DecodeBase64(std::string_view AText) {
    if (AText.empty() || AText.size() % 4 != 0) return std::nullopt;
    const std::size_t padding = AText.ends_with("==") ? 2 : AText.ends_with('=') ? 1 : 0;
    std::string bytes;
    unsigned bits = 0;
    int pending = 0;
    for (char c : AText.substr(0, AText.size() - padding)) {
        const int value = Base64ValueOf(c);
        if (value < 0) return std::nullopt;
        bits = ((bits << 6) | static_cast<unsigned>(value)) & 0xFFFFu;
        pending += 6;
        if (pending >= 8) {
            pending -= 8;
            bytes += static_cast<char>((bits >> pending) & 0xFFu);
        }
    }
    return bytes;
}

std::string EncodeBase64(const std::string& ABytes) {
    std::string text;
    for (std::size_t at = 0; at < ABytes.size(); at += 3) {
        const std::size_t present = std::min<std::size_t>(3, ABytes.size() - at);
        std::uint32_t group = 0;
        for (std::size_t i = 0; i < 3; ++i)
            group = (group << 8) |
                    (i < present ? static_cast<std::uint8_t>(ABytes[at + i]) : std::uint32_t{0});
        for (std::size_t i = 0; i < 4; ++i)
            text += i <= present ? Base64Alphabet[(group >> (18 - 6 * i)) & 63] : '=';
    }
    return text;
}

std::string WithoutBlanks(std::string_view AText) {
    std::string kept;
    for (char c : AText)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') kept += c;
    return kept;
}

std::string ReadKeyFile(const std::string& AFileName) {
    std::ifstream file(AFileName, std::ios::binary);
    if (!file) EKoOSSLPinnedKeyError::RaiseNew(FormatText(RSOSSLPinnedKeyUnreadable, AFileName));
    std::string bytes(MaxKeyFileBytes + 1, '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (file.bad())
        EKoOSSLPinnedKeyError::RaiseNew(FormatText(RSOSSLPinnedKeyUnreadable, AFileName));
    bytes.resize(static_cast<std::size_t>(file.gcount()));
    return bytes;
}

// The DER form of the key a file holds: the body of its PEM block, or the file as it is.
std::optional<std::string> KeyFileDer(const std::string& AContent) {
    const std::size_t begin = AContent.find(PemBegin);
    if (begin == std::string::npos) return AContent;
    const std::size_t body = begin + std::string_view(PemBegin).size();
    const std::size_t end = AContent.find(PemEnd, body);
    if (end == std::string::npos) return std::nullopt;
    return DecodeBase64(WithoutBlanks(std::string_view(AContent).substr(body, end - body)));
}

std::string HashOfKey(const ossl::EVP_PKEY* AKey) {
    const ossl::TKoOpenSSLEntries& api = ossl::Api();
    const int length = AKey != nullptr ? api.i2d_PUBKEY(AKey, nullptr) : 0;
    if (length <= 0) return {};
    std::string der(static_cast<std::size_t>(length), '\0');
    auto* out = reinterpret_cast<unsigned char*>(der.data());
    if (api.i2d_PUBKEY(AKey, &out) != length) return {};
    unsigned char digest[64] = {};
    unsigned size = 0;
    if (api.EVP_Digest(der.data(), der.size(), digest, &size, api.EVP_sha256(), nullptr) != 1 ||
        size != ossl::Sha256DigestLength)
        return {};
    return std::string(reinterpret_cast<const char*>(digest), size);
}

// The hash of the key in the file: its SubjectPublicKeyInfo read by the library and written
// again, so that the file's form is the server's.
std::string HashOfKeyFile(const std::string& AFileName) {
    const std::optional<std::string> der = KeyFileDer(ReadKeyFile(AFileName));
    const ossl::TKoOpenSSLEntries& api = ossl::Api();
    std::unique_ptr<ossl::EVP_PKEY, void (*)(ossl::EVP_PKEY*)> key(nullptr, api.EVP_PKEY_free);
    if (der && !der->empty()) {
        const auto* in = reinterpret_cast<const unsigned char*>(der->data());
        key.reset(api.d2i_PUBKEY(nullptr, &in, static_cast<long>(der->size())));
        // Bytes after the key mean the file is something else that happens to start like one.
        if (in != reinterpret_cast<const unsigned char*>(der->data()) + der->size()) key.reset();
    }
    api.ERR_clear_error();
    const std::string hash = HashOfKey(key.get());
    if (hash.empty()) EKoOSSLPinnedKeyError::RaiseNew(FormatText(RSOSSLPinnedKeyNoKey, AFileName));
    return hash;
}

}  // namespace

bool IsPinnedKeyHashList(const std::string& APins) {
    return APins.starts_with(PinnedKeyHashPrefix);
}

std::vector<std::string> ParsePinnedKeyHashes(const std::string& APins) {
    std::vector<std::string> hashes;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = APins.find(';', start);
        const std::string piece = APins.substr(start, end - start);
        std::optional<std::string> hash;
        if (piece.starts_with(PinnedKeyHashPrefix))
            hash = DecodeBase64(
                std::string_view(piece).substr(std::string_view(PinnedKeyHashPrefix).size()));
        if (!hash || hash->size() != ossl::Sha256DigestLength)
            EKoOSSLPinnedKeyError::RaiseNew(FormatText(RSOSSLPinnedKeyMalformed, piece));
        hashes.push_back(*hash);
        if (end == std::string::npos) return hashes;
        start = end + 1;
    }
}

std::vector<std::string> ReadPinnedKeyHashes(const std::string& APins) {
    if (APins.empty()) return {};
    if (IsPinnedKeyHashList(APins)) return ParsePinnedKeyHashes(APins);
    return {HashOfKeyFile(APins)};
}

std::string PublicKeyHashOf(ossl::X509* ACertificate) {
    if (ACertificate == nullptr) return {};
    return HashOfKey(ossl::Api().X509_get0_pubkey(ACertificate));
}

std::string PinTextOf(const std::string& AHash) {
    return PinnedKeyHashPrefix + EncodeBase64(AHash);
}

}  // namespace ko
