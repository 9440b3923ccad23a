#include "ko/http/KoCoderMIME.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "ko/core/KoException.h"
#include "ko/core/KoResourceStrings.h"

namespace ko {

namespace {

// Bytes encoded per stream read: a multiple of 3, so only the last block can end in a short
// group, and large enough that the read calls cost nothing next to the encoding.
constexpr std::int64_t kEncodeBlockSize = 3 * 64 * 1024;

/// How many bytes to take from AStream: at most AByteCount, at most what is left after the
/// position, none for a missing stream.
std::int64_t BytesToTake(TStream* AStream, std::int64_t AByteCount) {
    if (AStream == nullptr || AByteCount < 1) return 0;
    const std::int64_t left = AStream->Size() - AStream->Position();
    return std::clamp<std::int64_t>(left, 0, AByteCount);
}

std::size_t EncodedLength(std::size_t AByteCount) {
    return (AByteCount + 2) / 3 * 4;
}

bool IsIgnorable(char AChar) {
    return AChar == '\r' || AChar == '\n' || AChar == ' ';
}

/// Appends the first ACount of the three bytes held in the 24-bit AGroup.
void AppendGroup(std::string& AOutput, std::uint32_t AGroup, int ACount) {
    const char bytes[3] = {static_cast<char>(AGroup >> 16), static_cast<char>(AGroup >> 8),
                           static_cast<char>(AGroup)};
    AOutput.append(bytes, static_cast<std::size_t>(ACount));
}

// Kept out of the decoding loop, so the message text is only built on failure.
[[noreturn]] void RaiseMalformed(const char* AMessage) {
    EKoException::RaiseNew(AMessage);
}

}  // namespace

std::string TKoEncoder::EncodeText(const std::string& AText) {
    TStringStream stream(AText);
    return EncodeStream(&stream, static_cast<std::int64_t>(AText.size()));
}

void TKoEncoder3to4::SetCodingTable(const std::string& ATable) {
    EKoException::RaiseIf(ATable.size() != 64, RSBase64InvalidCodingTable);
    codingTable_ = ATable;
    for (std::size_t value = 0; value < pairs_.size(); ++value) {
        const char pair[2] = {ATable[value >> 6], ATable[value & 63]};
        std::memcpy(&pairs_[value], pair, sizeof pair);
    }
}

std::string TKoEncoder3to4::EncodeStream(TStream* AStream, std::int64_t AByteCount) {
    EKoException::RaiseIf(codingTable_.size() != 64, RSBase64InvalidCodingTable);
    const std::int64_t count = BytesToTake(AStream, AByteCount);
    if (count < 1) return {};
    // The output is sized once and written in place; only the block buffer is extra.
    std::string output(EncodedLength(static_cast<std::size_t>(count)), '\0');
    std::vector<std::uint8_t> block(static_cast<std::size_t>(std::min(count, kEncodeBlockSize)));
    char* out = output.data();
    for (std::int64_t left = count; left > 0;) {
        const auto size = static_cast<std::size_t>(std::min(left, kEncodeBlockSize));
        AStream->ReadBuffer(block.data(), static_cast<std::int64_t>(size));
        EncodeBlock(block.data(), size, out);
        out += EncodedLength(size);
        left -= static_cast<std::int64_t>(size);
    }
    return output;
}

void TKoEncoder3to4::EncodeBlock(const std::uint8_t* AInput, std::size_t ACount,
                                 char* AOutput) const {
    const char* table = codingTable_.data();
    std::size_t i = 0;
    for (; i + 3 <= ACount; i += 3, AOutput += 4) {
        const std::uint32_t group = AInput[i] << 16 | AInput[i + 1] << 8 | AInput[i + 2];
        std::memcpy(AOutput, &pairs_[group >> 12], 2);
        std::memcpy(AOutput + 2, &pairs_[group & 4095], 2);
    }
    const std::size_t rest = ACount - i;
    if (rest == 0) return;
    const std::uint32_t group = AInput[i] << 16 | (rest == 2 ? AInput[i + 1] << 8 : 0);
    AOutput[0] = table[group >> 18];
    AOutput[1] = table[(group >> 12) & 63];
    AOutput[2] = rest == 2 ? table[(group >> 6) & 63] : fillChar_;
    AOutput[3] = fillChar_;
}

TKoEncoderMIME::TKoEncoderMIME(TComponent* AOwner) : TKoEncoder3to4(AOwner) {
    SetUpComponent();
}

void TKoEncoderMIME::SetUpComponent() {
    SetCodingTable(KoBase64StandardTable);
    SetFillChar('=');
}

std::string TKoDecoder::DecodeStream(TStream* AStream, std::int64_t AByteCount) {
    const std::int64_t count = BytesToTake(AStream, AByteCount);
    std::string text(static_cast<std::size_t>(count), '\0');
    if (count > 0) AStream->ReadBuffer(text.data(), count);
    return DecodeText(text);
}

void TKoDecoder3to4::SetCodingTable(const std::string& ATable) {
    EKoException::RaiseIf(ATable.size() != 64, RSBase64InvalidCodingTable);
    std::array<std::int8_t, 256> values;
    values.fill(kInvalid);
    for (std::size_t i = 0; i < ATable.size(); ++i) {
        std::int8_t& value = values[static_cast<unsigned char>(ATable[i])];
        EKoException::RaiseIf(value != kInvalid, RSBase64InvalidCodingTable);
        value = static_cast<std::int8_t>(i);
    }
    codingTable_ = ATable;
    values_ = values;
}

std::string TKoDecoder3to4::DecodeText(const std::string& AText) {
    EKoException::RaiseIf(codingTable_.size() != 64, RSBase64InvalidCodingTable);
    std::string output;
    output.reserve(AText.size() / 4 * 3);
    std::uint32_t group = 0;
    int sextets = 0;  // table characters of the current group
    int fills = 0;    // fill characters closing the last group
    for (const char ch : AText) {
        const int value = values_[static_cast<unsigned char>(ch)];
        if (value != kInvalid) {
            if (fills > 0) RaiseMalformed(RSBase64InvalidLength);
            group = group << 6 | static_cast<std::uint32_t>(value);
            if (++sextets == 4) {
                AppendGroup(output, group, 3);
                group = 0;
                sextets = 0;
            }
        } else if (ch == fillChar_) {
            ++fills;
            if (sextets < 2 || sextets + fills > 4) RaiseMalformed(RSBase64InvalidLength);
            if (sextets + fills == 4) AppendGroup(output, group << (6 * fills), sextets - 1);
        } else if (!IsIgnorable(ch)) {
            RaiseMalformed(RSBase64InvalidCharacter);
        }
    }
    if (sextets != 0 && sextets + fills != 4) RaiseMalformed(RSBase64InvalidLength);
    return output;
}

TKoDecoderMIME::TKoDecoderMIME(TComponent* AOwner) : TKoDecoder3to4(AOwner) {
    SetUpComponent();
}

void TKoDecoderMIME::SetUpComponent() {
    SetCodingTable(KoBase64StandardTable);
    SetFillChar('=');
}

}  // namespace ko
