// Byte arrays, their conversions to numbers, text and streams, the text helpers the protocol
// code cuts its lines with, and the millisecond tick counter.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ko/core/KoSys.h"
#include "ko/platform/Streams.h"

namespace ko {

using TBytes = std::vector<std::uint8_t>;

/// An IPv6 address as eight 16-bit groups, as they lie in memory.
using TKoIPv6Address = std::array<std::uint16_t, 8>;

/// The IP version of an address or host: address families 2 (IPv4) and 23 (IPv6).
enum TKoIPVersion { Ko_IPv4 = 0, Ko_IPv6 = 1 };

enum TKoTextEncoding { enUnspecified, en8Bit };

/// Copies Length bytes from Source[SourceIndex] to Dest[DestIndex]; the caller guarantees both
/// ranges exist. Overlapping ranges of one array copy as a memory move.
void CopyBytes(const TBytes& Source, std::size_t SourceIndex, TBytes& Dest, std::size_t DestIndex,
               std::size_t Length);
/// Write 2 or 4 bytes in host order at Index (which must exist).
void CopyWordBytes(std::uint16_t Value, TBytes& Dest, std::size_t Index);
void CopyLongWordBytes(std::uint32_t Value, TBytes& Dest, std::size_t Index);
void SetFirstLongWord(TBytes& Dest, std::uint32_t Value);

/// A new array holding the value's bytes in host order (1, 2, 4 or 8 bytes).
TBytes ValueToBytes(std::uint8_t Value);
TBytes ValueToBytes(char Value);
TBytes ValueToBytes(std::uint16_t Value);
TBytes ValueToBytes(std::int16_t Value);
TBytes ValueToBytes(std::uint32_t Value);
TBytes ValueToBytes(std::int32_t Value);
TBytes ValueToBytes(std::int64_t Value);
TBytes ValueToBytes(std::uint64_t Value);
/// A copy of Length bytes from Buffer.
TBytes ValueToBytes(const void* Buffer, std::size_t Length);

/// Read 1, 2, 4 or 8 bytes in host order at Index (which must exist).
std::uint8_t ByteAt(const TBytes& Bytes, std::size_t Index);
std::uint16_t WordAt(const TBytes& Bytes, std::size_t Index);
std::int32_t LongIntAt(const TBytes& Bytes, std::size_t Index);
std::int64_t Int64At(const TBytes& Bytes, std::size_t Index);
void IPv6At(const TBytes& Bytes, std::size_t Index, TKoIPv6Address& Address);

/// The text's characters as bytes. Raises EKoException "No encoding specified." for enUnspecified.
TBytes TextToBytes(const std::string& Text, TKoTextEncoding Encoding = en8Bit);
/// Up to MaxCount characters from StartIndex (negative: no limit). Raises EKoRangeException
/// "Index out of bounds." for a start outside the array (except index 0 of an empty one).
std::string BytesToText(const TBytes& Bytes, std::int64_t StartIndex = 0,
                        std::int64_t MaxCount = -1);

/// Reads up to Count bytes (-1: to the end) into Bytes at Offset, growing it to Offset + Count
/// when shorter; answers the count the stream delivered. Count 0 reads nothing.
std::int64_t ReadBytesFromStream(TStream* Stream, TBytes& Bytes, std::int64_t Count = -1,
                                 std::size_t Offset = 0);
/// Writes min(Size, length) bytes (-1: all); nothing for an empty array.
void WriteBytesToStream(TStream* Stream, const TBytes& Bytes, std::int64_t Size = -1);
std::string ReadTextFromStream(TStream* Stream, std::int64_t Count = -1);
void WriteTextToStream(TStream* Stream, const std::string& Text);

/// Cuts Input at the first Delimiter: answers the text before it and, with Remove, leaves the
/// text after it in Input (all of Input and an empty Input when the delimiter is absent). A
/// single NUL delimiter is always found by a plain byte search.
std::string TakeToken(std::string& Input, const std::string& Delimiter = " ", bool Remove = true,
                      bool CaseSensitive = true);
/// TakeToken with the delimiter matched regardless of ASCII letter case.
std::string TakeTokenNoCase(std::string& Input, const std::string& Delimiter = " ",
                            bool Remove = true);
/// 1-based position of Needle in Haystack, 0 when absent (and for an empty Needle). The search
/// is chosen at start-up: a plain byte search, or TextPosMultiByte over the system's lead bytes
/// when its code page has two-byte characters.
std::size_t TextPos(const std::string& Needle, const std::string& Haystack);
/// TextPos for a code page with two-byte characters: a match never starts on the second byte of
/// a character. LeadBytes marks the byte values that begin a two-byte character.
std::size_t TextPosMultiByte(const std::string& Needle, const std::string& Haystack,
                             const std::array<bool, 256>& LeadBytes);
/// Zero-based index of the first entry equal to Text (TextEquals unless CaseSensitive), or -1.
int IndexOfText(const std::string& Text, const std::vector<std::string>& List,
                bool CaseSensitive = true);
/// Equal ignoring ASCII letter case. No locale is consulted: bytes of 128 and above only match
/// themselves, as every protocol text the stack compares is ASCII.
bool TextEquals(const std::string& A, const std::string& B);
/// Whether the character at 1-based CharPos occurs in Set; false past the end. Raises
/// EKoException "Invalid ACharPos in CharIsInSet." for a position below 1.
bool CharAtIsOneOf(const std::string& Text, std::int64_t CharPos, const std::string& Set);
inline const std::string& ChooseText(bool Condition, const std::string& A, const std::string& B) {
    return Condition ? A : B;
}

/// Milliseconds from the high-resolution counter (or the system tick count), wrapping at 2^32.
std::uint32_t MillisecondTicks();
/// New - Old; across a wrap, (4294967295 - Old) + New.
std::uint32_t TickSpan(std::uint32_t OldTicks, std::uint32_t NewTicks);
void PauseMilliseconds(std::uint32_t Milliseconds);
/// Names the calling thread for debuggers; failures are ignored.
void NameCurrentThread(const std::string& Name);

}  // namespace ko
