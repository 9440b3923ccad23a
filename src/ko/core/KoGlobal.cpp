// Byte arrays, text helpers and ticks; at start-up it picks the text search for the system code
// page and names the main thread.
#include "ko/core/KoGlobal.h"


#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "ko/core/KoException.h"
#include "ko/core/KoResourceStrings.h"
#include "ko/platform/OSServices.h"

namespace ko {

namespace {

char AsciiUpper(char C) {
    return (C >= 'a' && C <= 'z') ? static_cast<char>(C - 'a' + 'A') : C;
}

bool MatchesAt(std::string_view Haystack, std::size_t At, std::string_view Needle,
               bool IgnoreCase) {
    for (std::size_t i = 0; i < Needle.size(); ++i) {
        const char h = Haystack[At + i];
        const char n = Needle[i];
        if (h != n && !(IgnoreCase && AsciiUpper(h) == AsciiUpper(n))) return false;
    }
    return true;
}

/// A search answers the 1-based position of Needle in Haystack, 0 when absent.
using TSearchRoutine = std::size_t (*)(std::string_view Needle, std::string_view Haystack,
                                       bool IgnoreCase);

std::size_t PlainSearch(std::string_view Needle, std::string_view Haystack, bool IgnoreCase) {
    if (Needle.empty() || Needle.size() > Haystack.size()) return 0;
    if (!IgnoreCase) {
        const std::size_t at = Haystack.find(Needle);
        return at == std::string_view::npos ? 0 : at + 1;
    }
    for (std::size_t at = 0; at + Needle.size() <= Haystack.size(); ++at) {
        if (MatchesAt(Haystack, at, Needle, true)) return at + 1;
    }
    return 0;
}

std::size_t MultiByteSearch(std::string_view Needle, std::string_view Haystack, bool IgnoreCase,
                            const std::array<bool, 256>& LeadBytes) {
    if (Needle.empty()) return 0;
    // Step over whole characters so a match can only start on a character boundary.
    for (std::size_t at = 0; at + Needle.size() <= Haystack.size();
         at += LeadBytes[static_cast<std::uint8_t>(Haystack[at])] ? 2 : 1) {
        if (MatchesAt(Haystack, at, Needle, IgnoreCase)) return at + 1;
    }
    return 0;
}

std::size_t SystemCodePageSearch(std::string_view Needle, std::string_view Haystack,
                                 bool IgnoreCase) {
    return MultiByteSearch(Needle, Haystack, IgnoreCase, SystemLeadBytes());
}

// Constant-initialised, so a TextPos from another unit's start-up code already has a search.
TSearchRoutine textSearch = PlainSearch;

TSearchRoutine ChooseTextSearch() {
    const auto& leadBytes = SystemLeadBytes();
    const bool hasLeadBytes =
        std::find(leadBytes.begin(), leadBytes.end(), true) != leadBytes.end();
    return hasLeadBytes ? SystemCodePageSearch : PlainSearch;
}

/// Process start-up: fixes the text search before any other thread exists. The main thread is
/// not renamed: on Linux its name is the process name that ps, top and killall show, and a
/// library must not change that. Threads the stack starts itself are named.
struct TStartUp {
    TStartUp() { textSearch = ChooseTextSearch(); }
};
const TStartUp startUp;

template <class T>
TBytes BytesOf(T Value) {
    TBytes result(sizeof(T));
    std::memcpy(result.data(), &Value, sizeof(T));
    return result;
}

template <class T>
T ValueAt(const TBytes& Bytes, std::size_t Index) {
    T value;
    std::memcpy(&value, Bytes.data() + Index, sizeof(T));
    return value;
}

template <class T>
void PutValue(T Value, TBytes& Dest, std::size_t Index) {
    std::memcpy(Dest.data() + Index, &Value, sizeof(T));
}

bool IsNulDelimiter(const std::string& Delimiter) {
    return Delimiter.size() == 1 && Delimiter[0] == '\0';
}

}  // namespace

void CopyBytes(const TBytes& Source, std::size_t SourceIndex, TBytes& Dest, std::size_t DestIndex,
               std::size_t Length) {
    if (Length == 0) return;
    std::memmove(Dest.data() + DestIndex, Source.data() + SourceIndex, Length);
}

void CopyWordBytes(std::uint16_t Value, TBytes& Dest, std::size_t Index) {
    PutValue(Value, Dest, Index);
}
void CopyLongWordBytes(std::uint32_t Value, TBytes& Dest, std::size_t Index) {
    PutValue(Value, Dest, Index);
}
void SetFirstLongWord(TBytes& Dest, std::uint32_t Value) {
    PutValue(Value, Dest, 0);
}

TBytes ValueToBytes(std::uint8_t Value) {
    return BytesOf(Value);
}
TBytes ValueToBytes(char Value) {
    return BytesOf(Value);
}
TBytes ValueToBytes(std::uint16_t Value) {
    return BytesOf(Value);
}
TBytes ValueToBytes(std::int16_t Value) {
    return BytesOf(Value);
}
TBytes ValueToBytes(std::uint32_t Value) {
    return BytesOf(Value);
}
TBytes ValueToBytes(std::int32_t Value) {
    return BytesOf(Value);
}
TBytes ValueToBytes(std::int64_t Value) {
    return BytesOf(Value);
}
TBytes ValueToBytes(std::uint64_t Value) {
    return BytesOf(Value);
}
TBytes ValueToBytes(const void* Buffer, std::size_t Length) {
    if (Length == 0) return {};
    const auto* first = static_cast<const std::uint8_t*>(Buffer);
    return TBytes(first, first + Length);
}

std::uint8_t ByteAt(const TBytes& Bytes, std::size_t Index) {
    return Bytes[Index];
}
std::uint16_t WordAt(const TBytes& Bytes, std::size_t Index) {
    return ValueAt<std::uint16_t>(Bytes, Index);
}
std::int32_t LongIntAt(const TBytes& Bytes, std::size_t Index) {
    return ValueAt<std::int32_t>(Bytes, Index);
}
std::int64_t Int64At(const TBytes& Bytes, std::size_t Index) {
    return ValueAt<std::int64_t>(Bytes, Index);
}
void IPv6At(const TBytes& Bytes, std::size_t Index, TKoIPv6Address& Address) {
    std::memcpy(Address.data(), Bytes.data() + Index, sizeof(Address));
}

TBytes TextToBytes(const std::string& Text, TKoTextEncoding Encoding) {
    EKoException::RaiseIf(Encoding == enUnspecified, RSNoEncodingSpecified);
    return TBytes(Text.begin(), Text.end());
}

std::string BytesToText(const TBytes& Bytes, std::int64_t StartIndex, std::int64_t MaxCount) {
    if (Bytes.empty() && StartIndex == 0) return {};
    const auto length = static_cast<std::int64_t>(Bytes.size());
    EKoRangeException::RaiseIfOutside(StartIndex, 0, length - 1, RSIndexOutOfBounds);
    std::int64_t count = length - StartIndex;
    if (MaxCount >= 0) count = std::min(count, MaxCount);
    const auto* first = reinterpret_cast<const char*>(Bytes.data()) + StartIndex;
    return std::string(first, static_cast<std::size_t>(count));
}

std::int64_t ReadBytesFromStream(TStream* Stream, TBytes& Bytes, std::int64_t Count,
                                 std::size_t Offset) {
    if (Count < 0) Count = std::max<std::int64_t>(Stream->Size() - Stream->Position(), 0);
    if (Count == 0) return 0;
    EKoRangeException::RaiseIf(static_cast<std::uint64_t>(Count) > SIZE_MAX - Offset,
                               RSIndexOutOfBounds);
    const std::size_t needed = Offset + static_cast<std::size_t>(Count);
    if (Bytes.size() < needed) Bytes.resize(needed);
    return Stream->Read(Bytes.data() + Offset, Count);
}

void WriteBytesToStream(TStream* Stream, const TBytes& Bytes, std::int64_t Size) {
    const auto length = static_cast<std::int64_t>(Bytes.size());
    const std::int64_t count = Size < 0 ? length : std::min(Size, length);
    if (count > 0) Stream->WriteBuffer(Bytes.data(), count);
}

std::string ReadTextFromStream(TStream* Stream, std::int64_t Count) {
    TBytes bytes;
    const std::int64_t delivered = ReadBytesFromStream(Stream, bytes, Count);
    return std::string(bytes.begin(), bytes.begin() + std::max<std::int64_t>(delivered, 0));
}

void WriteTextToStream(TStream* Stream, const std::string& Text) {
    if (!Text.empty()) Stream->WriteBuffer(Text.data(), static_cast<std::int64_t>(Text.size()));
}

std::string TakeToken(std::string& Input, const std::string& Delimiter, bool Remove,
                      bool CaseSensitive) {
    std::size_t position;
    if (IsNulDelimiter(Delimiter)) {
        // A NUL marks the end of a field in binary replies; never let a code page skip it.
        position = PlainSearch(Delimiter, Input, false);
    } else {
        position = textSearch(Delimiter, Input, !CaseSensitive);
    }
    if (position == 0) {
        std::string token;
        if (Remove)
            token.swap(Input);
        else
            token = Input;
        return token;
    }
    std::string token = Input.substr(0, position - 1);
    if (Remove) Input.erase(0, position - 1 + Delimiter.size());
    return token;
}

std::string TakeTokenNoCase(std::string& Input, const std::string& Delimiter, bool Remove) {
    return TakeToken(Input, Delimiter, Remove, false);
}

std::size_t TextPos(const std::string& Needle, const std::string& Haystack) {
    return textSearch(Needle, Haystack, false);
}

std::size_t TextPosMultiByte(const std::string& Needle, const std::string& Haystack,
                             const std::array<bool, 256>& LeadBytes) {
    return MultiByteSearch(Needle, Haystack, false, LeadBytes);
}

int IndexOfText(const std::string& Text, const std::vector<std::string>& List, bool CaseSensitive) {
    for (std::size_t i = 0; i < List.size(); ++i) {
        if (CaseSensitive ? List[i] == Text : TextEquals(List[i], Text)) return static_cast<int>(i);
    }
    return -1;
}

bool TextEquals(const std::string& A, const std::string& B) {
    return SameText(A, B);
}

bool CharAtIsOneOf(const std::string& Text, std::int64_t CharPos, const std::string& Set) {
    EKoException::RaiseIf(CharPos < 1, RSInvalidCharPosInCharIsInSet);
    if (CharPos > static_cast<std::int64_t>(Text.size())) return false;
    return TextPos(std::string(1, Text[CharPos - 1]), Set) > 0;
}

std::uint32_t MillisecondTicks() {
    std::int64_t counter = 0;
    std::int64_t frequency = 0;
    if (!QueryHighResolutionCounter(counter, frequency) || frequency <= 0) return TickCount();
    // Whole seconds and the remainder apart, so neither the product overflows nor a double
    // rounds: this is exactly trunc(counter / frequency * 1000).
    const std::int64_t milliseconds =
        counter / frequency * 1000 + counter % frequency * 1000 / frequency;
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(milliseconds));
}

std::uint32_t TickSpan(std::uint32_t OldTicks, std::uint32_t NewTicks) {
    if (NewTicks >= OldTicks) return NewTicks - OldTicks;
    // Across the wrap the span is one short of the modular difference; callers rely on it.
    return (4294967295u - OldTicks) + NewTicks;
}

void PauseMilliseconds(std::uint32_t Milliseconds) {
    SleepMilliseconds(Milliseconds);
}

void NameCurrentThread(const std::string& Name) {
    NameThread(Name);
}

}  // namespace ko
