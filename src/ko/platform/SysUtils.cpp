#include "ko/platform/SysUtils.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <type_traits>

#include "ko/platform/Exception.h"
#include "ko/platform/OSFiles.h"

namespace ko {

namespace {

int DigitValue(char C, int Base) {
    int digit = C >= '0' && C <= '9'   ? C - '0'
                : C >= 'a' && C <= 'f' ? C - 'a' + 10
                : C >= 'A' && C <= 'F' ? C - 'A' + 10
                                       : 99;
    return digit < Base ? digit : -1;
}

// Length of the hexadecimal prefix at Start, 0 when there is none.
std::size_t HexPrefixLength(const std::string& S, std::size_t Start) {
    if (Start >= S.size()) return 0;
    if (S[Start] == '$' || S[Start] == 'x' || S[Start] == 'X') return 1;
    if (S[Start] == '0' && Start + 1 < S.size() && (S[Start + 1] == 'x' || S[Start + 1] == 'X'))
        return 2;
    return 0;
}

template <class T>
bool ParseInteger(const std::string& S, T& Value) {
    using U = std::make_unsigned_t<T>;
    std::size_t i = 0;
    bool negative = false;
    if (i < S.size() && (S[i] == '+' || S[i] == '-')) negative = S[i++] == '-';
    std::size_t prefix = HexPrefixLength(S, i);
    int base = prefix ? 16 : 10;
    i += prefix;
    if (i == S.size()) return false;
    // Hexadecimal may fill the unsigned width; decimal stops at the signed range.
    U limit = prefix     ? std::numeric_limits<U>::max()
              : negative ? static_cast<U>(std::numeric_limits<T>::max()) + 1
                         : static_cast<U>(std::numeric_limits<T>::max());
    U magnitude = 0;
    for (; i < S.size(); ++i) {
        int digit = DigitValue(S[i], base);
        if (digit < 0) return false;
        if (magnitude > (limit - static_cast<U>(digit)) / static_cast<U>(base)) return false;
        magnitude = magnitude * static_cast<U>(base) + static_cast<U>(digit);
    }
    Value = static_cast<T>(negative ? U(0) - magnitude : magnitude);
    return true;
}

[[noreturn]] void RaiseNotInteger(const std::string& S) {
    throw EConvertError("'" + S + "' is not a valid integer value");
}

char ToUpperAscii(char C) {
    return C >= 'a' && C <= 'z' ? static_cast<char>(C - 32) : C;
}
char ToLowerAscii(char C) {
    return C >= 'A' && C <= 'Z' ? static_cast<char>(C + 32) : C;
}
bool IsSpaceOrControl(char C) {
    return static_cast<unsigned char>(C) <= 32;
}

}  // namespace

bool TryStrToInt(const std::string& S, std::int32_t& Value) {
    return ParseInteger(S, Value);
}

bool TryStrToInt64(const std::string& S, std::int64_t& Value) {
    return ParseInteger(S, Value);
}

std::int32_t StrToInt(const std::string& S) {
    std::int32_t value;
    if (!TryStrToInt(S, value)) RaiseNotInteger(S);
    return value;
}

std::int64_t StrToInt64(const std::string& S) {
    std::int64_t value;
    if (!TryStrToInt64(S, value)) RaiseNotInteger(S);
    return value;
}

std::string IntToStr(std::int64_t Value) {
    return std::to_string(Value);
}

std::string IntToHex(std::uint64_t Value, int Digits) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    do {
        text.insert(text.begin(), digits[Value & 15]);
        Value >>= 4;
    } while (Value != 0);
    if (static_cast<int>(text.size()) < Digits)
        text.insert(0, static_cast<std::size_t>(Digits) - text.size(), '0');
    return text;
}

std::string Trim(const std::string& S) {
    return TrimLeft(TrimRight(S));
}

std::string TrimLeft(const std::string& S) {
    std::size_t start = 0;
    while (start < S.size() && IsSpaceOrControl(S[start])) ++start;
    return S.substr(start);
}

std::string TrimRight(const std::string& S) {
    std::size_t end = S.size();
    while (end > 0 && IsSpaceOrControl(S[end - 1])) --end;
    return S.substr(0, end);
}

std::string UpperCase(const std::string& S) {
    std::string result(S);
    for (char& c : result) c = ToUpperAscii(c);
    return result;
}

std::string LowerCase(std::string_view S) {
    std::string result(S);
    for (char& c : result) c = ToLowerAscii(c);
    return result;
}

bool SameText(std::string_view A, std::string_view B) {
    return A.size() == B.size() && CompareText(A, B) == 0;
}

int CompareText(std::string_view A, std::string_view B) {
    std::size_t common = std::min(A.size(), B.size());
    for (std::size_t i = 0; i < common; ++i) {
        int a = static_cast<unsigned char>(ToUpperAscii(A[i]));
        int b = static_cast<unsigned char>(ToUpperAscii(B[i]));
        if (a != b) return a - b;
    }
    return A.size() < B.size() ? -1 : A.size() > B.size() ? 1 : 0;
}

std::size_t LastDelimiter(const std::string& Delimiters, const std::string& S) {
    std::size_t position = S.find_last_of(Delimiters);
    return position == std::string::npos ? 0 : position + 1;
}

bool FileExists(const std::string& FileName) {
    return OsFileExists(FileName);
}

std::string IncludeTrailingPathDelimiter(const std::string& Path) {
    return !Path.empty() && Path.back() == '/' ? Path : Path + '/';
}

// ---- Format

namespace {

// Widths and precisions beyond this are taken as a broken pattern rather than a memory request.
constexpr int MaxFieldLength = 1 << 20;

struct TDirective {
    bool leftAlign = false;
    bool zeroPad = false;
    int width = 0;
    int precision = -1;
    char type = 0;
};

class TFormatter {
public:
    TFormatter(const std::string& Pattern, std::initializer_list<TFormatArg> Args)
        : pattern_(Pattern), args_(Args), next_(Args.begin()) {}

    std::string Run() {
        std::size_t i = 0;
        while (i < pattern_.size()) {
            std::size_t percent = pattern_.find('%', i);
            out_.append(pattern_, i, percent == std::string::npos ? percent : percent - i);
            if (percent == std::string::npos) break;
            i = Directive(percent + 1);
        }
        return out_;
    }

private:
    [[noreturn]] void Fail() const {
        throw EConvertError("Format '" + pattern_ + "' invalid or incompatible with argument");
    }

    // Parses the directive after a '%' and appends its text; answers the index after it.
    std::size_t Directive(std::size_t i) {
        TDirective d;
        for (; i < pattern_.size() && (pattern_[i] == '-' || pattern_[i] == '0'); ++i)
            (pattern_[i] == '-' ? d.leftAlign : d.zeroPad) = true;
        i = Number(i, d.width);
        if (i < pattern_.size() && pattern_[i] == '.') {
            d.precision = 0;
            i = Number(i + 1, d.precision);
        }
        if (i >= pattern_.size()) Fail();
        d.type = pattern_[i];
        if (d.type == '%')
            out_ += '%';
        else
            Pad(d, Convert(d, NextArg()));
        return i + 1;
    }

    std::size_t Number(std::size_t i, int& Value) const {
        for (; i < pattern_.size() && pattern_[i] >= '0' && pattern_[i] <= '9'; ++i) {
            Value = Value * 10 + (pattern_[i] - '0');
            if (Value > MaxFieldLength) Fail();
        }
        return i;
    }

    const TFormatArg& NextArg() {
        if (next_ == args_.end()) Fail();
        return *next_++;
    }

    std::string Convert(const TDirective& D, const TFormatArg& Arg) const {
        switch (D.type) {
            case 'd':
                return Integer(D, Arg, true);
            case 'u':
            case 'x':
            case 'X':
                return Integer(D, Arg, false);
            case 's':
                return Text(D, Arg);
            case 'c':
                if (auto* c = std::get_if<char>(&Arg)) return std::string(1, *c);
                Fail();
            case 'f':
            case 'e':
            case 'g':
                return Float(D, Arg);
        }
        Fail();
    }

    std::string Integer(const TDirective& D, const TFormatArg& Arg, bool Signed) const {
        std::uint64_t magnitude;
        bool negative = false;
        if (auto* s = std::get_if<std::int64_t>(&Arg)) {
            negative = Signed && *s < 0;
            magnitude = negative ? std::uint64_t(0) - static_cast<std::uint64_t>(*s)
                                 : static_cast<std::uint64_t>(*s);
        } else if (auto* u = std::get_if<std::uint64_t>(&Arg)) {
            magnitude = *u;
        } else {
            Fail();
        }
        int base = D.type == 'x' || D.type == 'X' ? 16 : 10;
        std::string digits = base == 16 ? IntToHex(magnitude, 0) : std::to_string(magnitude);
        if (D.type == 'x') digits = LowerCase(digits);
        if (static_cast<int>(digits.size()) < D.precision)
            digits.insert(0, static_cast<std::size_t>(D.precision) - digits.size(), '0');
        return negative ? "-" + digits : digits;
    }

    std::string Text(const TDirective& D, const TFormatArg& Arg) const {
        std::string text;
        if (auto* s = std::get_if<std::string>(&Arg))
            text = *s;
        else if (auto* c = std::get_if<char>(&Arg))
            text = std::string(1, *c);
        else
            Fail();
        if (D.precision >= 0 && static_cast<std::size_t>(D.precision) < text.size())
            text.resize(static_cast<std::size_t>(D.precision));
        return text;
    }

    std::string Float(const TDirective& D, const TFormatArg& Arg) const {
        auto* value = std::get_if<double>(&Arg);
        if (!value) Fail();
        std::chars_format format = D.type == 'f'   ? std::chars_format::fixed
                                   : D.type == 'e' ? std::chars_format::scientific
                                                   : std::chars_format::general;
        // Fixed notation of the largest double needs 309 digits before the point.
        std::string buffer(static_cast<std::size_t>(400 + std::max(D.precision, 6)), '\0');
        auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), *value, format,
                                    D.precision >= 0 ? D.precision : 6);
        if (result.ec != std::errc()) Fail();
        buffer.resize(static_cast<std::size_t>(result.ptr - buffer.data()));
        return buffer;
    }

    // As printf: '0' pads numbers, but an integer with a precision pads with spaces.
    static bool ZeroPadded(const TDirective& D) {
        bool integer = D.type == 'd' || D.type == 'u' || D.type == 'x' || D.type == 'X';
        bool floating = D.type == 'f' || D.type == 'e' || D.type == 'g';
        return D.zeroPad && (floating || (integer && D.precision < 0));
    }

    void Pad(const TDirective& D, std::string Text) {
        std::size_t width = static_cast<std::size_t>(D.width);
        if (Text.size() >= width) {
            out_ += Text;
        } else if (D.leftAlign) {
            out_.append(Text).append(width - Text.size(), ' ');
        } else if (ZeroPadded(D)) {
            std::size_t sign = !Text.empty() && Text[0] == '-' ? 1 : 0;
            Text.insert(sign, width - Text.size(), '0');
            out_ += Text;
        } else {
            out_.append(width - Text.size(), ' ').append(Text);
        }
    }

    const std::string& pattern_;
    std::initializer_list<TFormatArg> args_;
    const TFormatArg* next_;
    std::string out_;
};

}  // namespace

std::string FormatArgs(const std::string& Format, std::initializer_list<TFormatArg> Args) {
    return TFormatter(Format, Args).Run();
}

}  // namespace ko
