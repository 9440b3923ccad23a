// Base64 without line breaks: encoders that turn bytes from a stream into text over a replaceable
// 64-character coding table and fill character, the standard-alphabet (MIME) encoder, and the
// matching decoders, which refuse malformed input.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "ko/core/KoBaseComponent.h"
#include "ko/platform/Streams.h"

namespace ko {

/// The standard Base64 alphabet.
inline constexpr char KoBase64StandardTable[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

/// Turns bytes read from a stream into text.
class TKoEncoder : public TKoBaseComponent {
public:
    explicit TKoEncoder(TComponent* AOwner) : TKoBaseComponent(AOwner) {}

    /// Encodes the next AByteCount bytes of AStream (fewer when the stream ends first), moving
    /// its position past them. Empty text for a null stream or nothing to read.
    virtual std::string EncodeStream(TStream* AStream, std::int64_t AByteCount) = 0;
    /// Encodes the text's characters, one byte each.
    std::string EncodeText(const std::string& AText);
};

/// Base64 grouping: every 3 bytes become 4 characters of CodingTable, and a short last group is
/// filled up with FillChar.
class TKoEncoder3to4 : public TKoEncoder {
public:
    /// The character for each 6-bit value 0 to 63.
    const std::string& CodingTable() const { return codingTable_; }
    char FillChar() const { return fillChar_; }
    void SetFillChar(char AFillChar) { fillChar_ = AFillChar; }

    /// Raises EKoException RSBase64InvalidCodingTable when no 64-character table is set.
    std::string EncodeStream(TStream* AStream, std::int64_t AByteCount) override;

protected:
    explicit TKoEncoder3to4(TComponent* AOwner) : TKoEncoder(AOwner) {}
    /// Raises EKoException RSBase64InvalidCodingTable unless ATable holds 64 characters.
    void SetCodingTable(const std::string& ATable);

private:
    void EncodeBlock(const std::uint8_t* AInput, std::size_t ACount, char* AOutput) const;

    std::string codingTable_;
    char fillChar_ = '=';
    // The two characters of every 12-bit value, as they lie in the output: a whole group of 3
    // bytes is written with two lookups.
    std::array<std::uint16_t, 4096> pairs_{};
};

/// The standard Base64 encoder: KoBase64StandardTable with "=" as fill character.
class TKoEncoderMIME : public TKoEncoder3to4 {
public:
    explicit TKoEncoderMIME(TComponent* AOwner);

protected:
    void SetUpComponent();
};

/// Turns text back into the bytes it encodes.
class TKoDecoder : public TKoBaseComponent {
public:
    explicit TKoDecoder(TComponent* AOwner) : TKoBaseComponent(AOwner) {}

    /// The bytes AText encodes, as text; raises EKoException for malformed input.
    virtual std::string DecodeText(const std::string& AText) = 0;
    /// Decodes the next AByteCount characters of AStream (fewer when the stream ends first).
    std::string DecodeStream(TStream* AStream, std::int64_t AByteCount);
};

/// Base64 decoding over CodingTable and FillChar. Input must be whole groups of 4 characters,
/// the last one possibly filled up with 1 or 2 FillChar; CR, LF and space are skipped anywhere.
/// Anything else raises EKoException with RSBase64InvalidCharacter or RSBase64InvalidLength.
class TKoDecoder3to4 : public TKoDecoder {
public:
    const std::string& CodingTable() const { return codingTable_; }
    char FillChar() const { return fillChar_; }
    /// The fill character must not be one of the table's characters.
    void SetFillChar(char AFillChar) { fillChar_ = AFillChar; }

    std::string DecodeText(const std::string& AText) override;

protected:
    explicit TKoDecoder3to4(TComponent* AOwner) : TKoDecoder(AOwner) { values_.fill(kInvalid); }
    /// Raises EKoException RSBase64InvalidCodingTable unless ATable holds 64 distinct characters.
    void SetCodingTable(const std::string& ATable);

private:
    static constexpr std::int8_t kInvalid = -1;

    std::string codingTable_;
    char fillChar_ = '=';
    std::array<std::int8_t, 256> values_;  // 6-bit value of each character, or kInvalid
};

/// The standard Base64 decoder: KoBase64StandardTable with "=" as fill character.
class TKoDecoderMIME : public TKoDecoder3to4 {
public:
    explicit TKoDecoderMIME(TComponent* AOwner);

protected:
    void SetUpComponent();
};

}  // namespace ko
