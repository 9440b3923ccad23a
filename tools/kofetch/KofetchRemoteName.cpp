// The names -O and -J give the output file: the URL's last path segment as curl takes it, and
// the file name of a Content-Disposition answer, which comes from the server and so is cut down
// to a bare name before it can reach the file system.
#include "KofetchRemoteName.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "ko/platform/SysUtils.h"

namespace ko::kofetch {

namespace {

// "", "." and ".." name no file of their own; a name of dots and spaces alone is one of them
// on Windows, which drops the trailing ones.
bool NamesNoFile(const std::string& AName) {
    return AName.find_first_not_of(". ") == std::string::npos;
}

// What follows the last '/' or '\' of APath; curl cuts at both on every system.
std::string LastSegment(const std::string& APath) {
    const std::size_t separator = APath.find_last_of("/\\");
    return separator == std::string::npos ? APath : APath.substr(separator + 1);
}

// ---- Reading Content-Disposition

using TParameter = std::pair<std::string, std::string>;

bool IsSpaceOrTab(char ACharacter) {
    return ACharacter == ' ' || ACharacter == '\t';
}

std::size_t SkipSpaces(const std::string& AText, std::size_t AAt) {
    while (AAt < AText.size() && IsSpaceOrTab(AText[AAt])) ++AAt;
    return AAt;
}

std::string WithoutSpacesAround(const std::string& AText) {
    const std::size_t first = SkipSpaces(AText, 0);
    std::size_t end = AText.size();
    while (end > first && IsSpaceOrTab(AText[end - 1])) --end;
    return AText.substr(first, end - first);
}

// The quoted string opening at AAt, its backslash escapes resolved; VNext gets the position
// after the closing quote. False when the quotes never close.
bool ReadQuoted(const std::string& AText, std::size_t AAt, std::string& VValue,
                std::size_t& VNext) {
    VValue.clear();
    for (std::size_t at = AAt + 1; at < AText.size(); ++at) {
        if (AText[at] == '"') {
            VNext = at + 1;
            return true;
        }
        if (AText[at] == '\\' && at + 1 < AText.size()) ++at;
        VValue += AText[at];
    }
    return false;
}

// A parameter's value from AAt on: a quoted string, or the text up to the next ';'. VNext gets
// the position after the ';' that ends the parameter. False for a quote that never closes.
bool ReadValue(const std::string& AText, std::size_t AAt, std::string& VValue, std::size_t& VNext) {
    std::size_t valueEnd = 0;
    if (AAt < AText.size() && AText[AAt] == '"') {
        if (!ReadQuoted(AText, AAt, VValue, valueEnd)) return false;
    } else {
        valueEnd = std::min(AText.find(';', AAt), AText.size());
        VValue = WithoutSpacesAround(AText.substr(AAt, valueEnd - AAt));
    }
    VNext = std::min(AText.find(';', valueEnd), AText.size()) + 1;
    return true;
}

// The NAME=VALUE parameters of AValue in their order, names as written. Parts without '=' (the
// disposition type) are passed over; an unclosed quote ends the reading, as nothing after it
// can be told apart.
std::vector<TParameter> DispositionParameters(const std::string& AValue) {
    std::vector<TParameter> parameters;
    std::size_t at = 0;
    while (at < AValue.size()) {
        const std::size_t end = std::min(AValue.find_first_of("=;", at), AValue.size());
        const std::string name = WithoutSpacesAround(AValue.substr(at, end - at));
        if (end == AValue.size() || AValue[end] == ';') {
            at = end + 1;
            continue;
        }
        std::string value;
        if (!ReadValue(AValue, SkipSpaces(AValue, end + 1), value, at)) break;
        parameters.emplace_back(name, value);
    }
    return parameters;
}

// The first parameter named AName in any case; a repeated one is a server's fault and the first
// is as good as any.
std::optional<std::string> ParameterNamed(const std::vector<TParameter>& AParameters,
                                          const char* AName) {
    for (const auto& [name, value] : AParameters)
        if (SameText(name, AName)) return value;
    return std::nullopt;
}

int HexDigitValue(char ACharacter) {
    if (ACharacter >= '0' && ACharacter <= '9') return ACharacter - '0';
    if (ACharacter >= 'a' && ACharacter <= 'f') return ACharacter - 'a' + 10;
    if (ACharacter >= 'A' && ACharacter <= 'F') return ACharacter - 'A' + 10;
    return -1;
}

// Strict: a '%' not followed by two hexadecimal digits makes the whole value unreadable.
std::optional<std::string> PercentDecodedStrictly(const std::string& AText) {
    std::string decoded;
    for (std::size_t at = 0; at < AText.size(); ++at) {
        if (AText[at] != '%') {
            decoded += AText[at];
            continue;
        }
        const int high = at + 2 < AText.size() ? HexDigitValue(AText[at + 1]) : -1;
        const int low = high >= 0 ? HexDigitValue(AText[at + 2]) : -1;
        if (low < 0) return std::nullopt;
        decoded += static_cast<char>(high * 16 + low);
        at += 2;
    }
    return decoded;
}

std::string Latin1AsUtf8(const std::string& AText) {
    std::string utf8;
    for (const char character : AText) {
        const auto byte = static_cast<unsigned char>(character);
        if (byte < 0x80) {
            utf8 += character;
        } else {
            utf8 += static_cast<char>(0xC0 | (byte >> 6));
            utf8 += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return utf8;
}

// RFC 5987's CHARSET'LANGUAGE'PERCENT-ENCODED, in UTF-8 or ISO-8859-1 (the two every reader
// must know); nullopt for another charset or a malformed value, which RFC 6266 says to ignore.
std::optional<std::string> DecodedExtendedValue(const std::string& AValue) {
    const std::size_t charsetEnd = AValue.find('\'');
    if (charsetEnd == std::string::npos) return std::nullopt;
    const std::size_t languageEnd = AValue.find('\'', charsetEnd + 1);
    if (languageEnd == std::string::npos) return std::nullopt;
    const std::string charset = AValue.substr(0, charsetEnd);
    const bool latin1 = SameText(charset, "ISO-8859-1");
    if (!latin1 && !SameText(charset, "UTF-8")) return std::nullopt;
    std::optional<std::string> decoded = PercentDecodedStrictly(AValue.substr(languageEnd + 1));
    if (decoded && latin1) decoded = Latin1AsUtf8(*decoded);
    return decoded;
}

bool HasControlCharacter(const std::string& AText) {
    for (const char character : AText) {
        const auto byte = static_cast<unsigned char>(character);
        if (byte < 0x20 || byte == 0x7F) return true;
    }
    return false;
}

// A name the server offers, as a bare name in the output folder or nothing. Control characters
// (a NUL, a line break that would split the messages naming the file) and ':' (a drive or an
// alternate stream on Windows) refuse the whole name rather than change it into another.
std::optional<std::string> SafeFileName(const std::string& AOffered) {
    if (HasControlCharacter(AOffered)) return std::nullopt;
    const std::string name = LastSegment(AOffered);
    if (NamesNoFile(name) || name.find(':') != std::string::npos) return std::nullopt;
    return name;
}

}  // namespace

std::optional<std::string> RemoteNameOfUrl(const std::string& AUrl) {
    std::size_t authority = 0;
    const std::size_t schemeEnd = AUrl.find("://");
    if (schemeEnd != std::string::npos && schemeEnd < AUrl.find_first_of("/?#"))
        authority = schemeEnd + 3;
    // A query or fragment right after the authority leaves an empty path, and so no name.
    const std::size_t pathStart = AUrl.find_first_of("/?#", authority);
    if (pathStart == std::string::npos) return std::nullopt;
    const std::size_t pathEnd = std::min(AUrl.find_first_of("?#", pathStart), AUrl.size());
    const std::string name = LastSegment(AUrl.substr(pathStart, pathEnd - pathStart));
    if (NamesNoFile(name)) return std::nullopt;
    return name;
}

std::optional<std::string> FileNameFromDisposition(const std::string& AValue) {
    const std::vector<TParameter> parameters = DispositionParameters(AValue);
    std::optional<std::string> offered;
    if (const auto extended = ParameterNamed(parameters, "filename*"))
        offered = DecodedExtendedValue(*extended);
    if (!offered) offered = ParameterNamed(parameters, "filename");
    if (!offered) return std::nullopt;
    return SafeFileName(*offered);
}

}  // namespace ko::kofetch
