// Number and text conversions of the general class library, with fixed English conventions.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace ko {

/// Parses an integer: an optional sign, then decimal digits, or hexadecimal digits after one of
/// the prefixes "$", "x", "X", "0x", "0X". Nothing else may stand around it (no spaces). A
/// hexadecimal value may use the full unsigned width and is then taken as its two's complement
/// ("$FFFFFFFF" is -1); a decimal value beyond the range, or an empty text, does not parse.
bool TryStrToInt(const std::string& S, std::int32_t& Value);
bool TryStrToInt64(const std::string& S, std::int64_t& Value);
/// As TryStrToInt; raises EConvertError "'%s' is not a valid integer value" with S.
std::int32_t StrToInt(const std::string& S);
std::int64_t StrToInt64(const std::string& S);

std::string IntToStr(std::int64_t Value);
/// Upper-case hexadecimal with at least Digits digits.
std::string IntToHex(std::uint64_t Value, int Digits);

/// Remove characters of value 32 and below at both ends, the start, the end.
std::string Trim(const std::string& S);
std::string TrimLeft(const std::string& S);
std::string TrimRight(const std::string& S);

/// ASCII letters only; every other byte stays as it is.
std::string UpperCase(const std::string& S);
std::string LowerCase(std::string_view S);
bool SameText(std::string_view A, std::string_view B);
/// <0, 0, >0 comparing ASCII-upper-cased A and B.
int CompareText(std::string_view A, std::string_view B);

/// 1-based position of the last character of S that is one of Delimiters, 0 when none.
std::size_t LastDelimiter(const std::string& Delimiters, const std::string& S);

bool FileExists(const std::string& FileName);
std::string IncludeTrailingPathDelimiter(const std::string& Path);

/// One argument of Format: integers, texts, characters and floating-point numbers.
using TFormatArg = std::variant<std::int64_t, std::uint64_t, std::string, char, double>;

/// printf-style formatting with English conventions whatever the locale. Directives:
/// %[-][width][.precision](d|u|x|X|s|c|f|e|g|%); %.4d pads with zeros to four digits; %s takes the
/// whole text, NUL bytes included. A directive whose argument is missing or of the wrong kind
/// raises EConvertError "Format '%s' invalid or incompatible with argument".
std::string FormatArgs(const std::string& Format, std::initializer_list<TFormatArg> Args);

namespace detail {
inline TFormatArg ToFormatArg(const std::string& S) {
    return S;
}
inline TFormatArg ToFormatArg(const char* S) {
    return std::string(S ? S : "");
}
inline TFormatArg ToFormatArg(char C) {
    return C;
}
inline TFormatArg ToFormatArg(double D) {
    return D;
}
inline TFormatArg ToFormatArg(float D) {
    return static_cast<double>(D);
}
inline TFormatArg ToFormatArg(bool B) {
    return static_cast<std::int64_t>(B);
}
template <class T>
TFormatArg ToFormatArg(T Value) requires std::is_integral_v<T> {
    if constexpr (std::is_signed_v<T>)
        return static_cast<std::int64_t>(Value);
    else
        return static_cast<std::uint64_t>(Value);
}
}  // namespace detail

/// Format("%s:%d", host, port).
template <class... Args>
std::string Format(const std::string& Pattern, const Args&... Arguments) {
    return FormatArgs(Pattern, {detail::ToFormatArg(Arguments)...});
}

}  // namespace ko
