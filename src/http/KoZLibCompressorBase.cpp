/*
 * Turns gzip and HTTP deflate bodies into the one format the virtual Inflate takes, a zlib stream.
 * Deflate input is peeked at and, when it has no zlib header, read through a wrapper that supplies
 * one. Gzip input is rewritten in place: its header is skipped, its trailer saved and cut off, and
 * a zlib header written just before the data. The input must therefore be seekable, and for gzip
 * also writable and resizable. Gzip output passes through a checking stream whose totals are
 * compared with the saved trailer after Inflate returns.
 */
#include "http/KoZLibCompressorBase.h"

#include <zlib.h>

#include <algorithm>
#include <array>

#include "core/KoException.h"
#include "core/KoResourceStrings.h"
#include "core/KoSys.h"
#include "platform/Streams.h"

namespace ko {

namespace {

constexpr std::uint8_t GzipId1 = 0x1F;
constexpr std::uint8_t GzipId2 = 0x8B;
constexpr std::uint8_t DeflateMethod = 8;
constexpr std::uint8_t GzipFlagHeaderCrc = 0x02;
constexpr std::uint8_t GzipFlagExtra = 0x04;
constexpr std::uint8_t GzipFlagName = 0x08;
constexpr std::uint8_t GzipFlagComment = 0x10;
constexpr std::uint8_t GzipFlagsReserved = 0xE0;
constexpr std::int64_t GzipTrailerSize = 8;
// The zlib header of deflate data at the default level, put in front of what has none.
constexpr std::array<std::uint8_t, 2> DefaultZLibHeader = {0x78, 0x9C};

[[noreturn]] void RaiseGzipHeaderInvalid() {
    EKoException::RaiseNew(RSZLibGzipHeaderInvalid);
}

// Read may deliver less than asked, so it is repeated until ACount bytes are in; input that ends
// first is reported as an invalid header.
void ReadGzipHeaderBytes(TStream* AInput, std::uint8_t* ABytes, std::int64_t ACount) {
    for (std::int64_t done = 0; done < ACount;) {
        const std::int64_t read = AInput->Read(ABytes + done, ACount - done);
        if (read <= 0) RaiseGzipHeaderInvalid();
        done += read;
    }
}

void SkipGzipHeaderBytes(TStream* AInput, std::int64_t ACount) {
    // Compared before moving, so a field that claims to reach past the end raises here instead of
    // depending on how Seek treats such a target.
    if (AInput->Size() - AInput->Position() < ACount) RaiseGzipHeaderInvalid();
    AInput->Seek(ACount, soCurrent);
}

void SkipZeroTerminated(TStream* AInput) {
    std::uint8_t byte = 0;
    // The zero is consumed too, so an empty text takes one byte; a text without its zero ends in
    // the invalid-header failure.
    do {
        ReadGzipHeaderBytes(AInput, &byte, 1);
    } while (byte != 0);
}

// Leaves AInput at the first byte of the deflate data.
void SkipGzipHeader(TStream* AInput) {
    std::array<std::uint8_t, 10> fixed{};  // ID1 ID2 CM FLG MTIME(4) XFL OS
    ReadGzipHeaderBytes(AInput, fixed.data(), fixed.size());
    const std::uint8_t flags = fixed[3];
    if (fixed[0] != GzipId1 || fixed[1] != GzipId2 || fixed[2] != DeflateMethod ||
        (flags & GzipFlagsReserved) != 0)
        RaiseGzipHeaderInvalid();
    // The optional fields carry no offsets, so they must be skipped in exactly this order: extra,
    // name, comment, header CRC.
    if (flags & GzipFlagExtra) {
        std::array<std::uint8_t, 2> length{};
        ReadGzipHeaderBytes(AInput, length.data(), length.size());
        // The length is little-endian: bytes 0x02 0x01 skip 2 + 256 = 258 bytes.
        SkipGzipHeaderBytes(AInput, length[0] | (length[1] << 8));
    }
    if (flags & GzipFlagName) SkipZeroTerminated(AInput);
    if (flags & GzipFlagComment) SkipZeroTerminated(AInput);
    if (flags & GzipFlagHeaderCrc) SkipGzipHeaderBytes(AInput, 2);
}

// Each byte is widened before its shift, since a top byte of 0x80 or more would not fit a signed
// int. Bytes 78 56 34 12 (hex) give 0x12345678.
std::uint32_t LittleEndian32(const std::uint8_t* ABytes) {
    return static_cast<std::uint32_t>(ABytes[0]) | (static_cast<std::uint32_t>(ABytes[1]) << 8) |
           (static_cast<std::uint32_t>(ABytes[2]) << 16) |
           (static_cast<std::uint32_t>(ABytes[3]) << 24);
}

// Raw deflate data seen through a zlib header of its own, without copying the data.
class TZLibHeaderedStream : public TStream {
public:
    // Borrows AData, which must outlive this object, and takes its current position as the start
    // of the data. dataSize_ uses dataStart_, so the fields must stay declared in that order.
    explicit TZLibHeaderedStream(TStream* AData)
        : data_(AData), dataStart_(AData->Position()), dataSize_(AData->Size() - dataStart_) {}

    std::int64_t Read(void* ABuffer, std::int64_t ACount) override {
        auto* bytes = static_cast<std::uint8_t*>(ABuffer);
        std::int64_t done = 0;
        while (position_ < HeaderSize && done < ACount)
            bytes[done++] = DefaultZLibHeader[static_cast<std::size_t>(position_++)];
        if (done == ACount) return done;
        // The source is repositioned on every read because position_ alone says where this stream
        // stands. With the 2-byte header, position 5 is data byte 3.
        data_->SetPosition(dataStart_ + position_ - HeaderSize);
        const std::int64_t read = data_->Read(bytes + done, ACount - done);
        position_ += read;
        return done + read;
    }
    std::int64_t Write(const void*, std::int64_t) override { return 0; }
    std::int64_t Seek(std::int64_t AOffset, TSeekOrigin AOrigin) override {
        const std::int64_t base = AOrigin == soBeginning ? 0
                                  : AOrigin == soCurrent ? position_
                                                         : HeaderSize + dataSize_;
        // Positions count the header too: 10 data bytes make a size of 12, and a seek to 20 stops
        // at 12.
        position_ = std::clamp<std::int64_t>(base + AOffset, 0, HeaderSize + dataSize_);
        return position_;
    }

private:
    static constexpr std::int64_t HeaderSize = DefaultZLibHeader.size();
    TStream* data_;
    std::int64_t dataStart_;
    std::int64_t dataSize_;
    std::int64_t position_ = 0;
};

// Passes the decoded bytes on to the caller's stream, keeping the CRC-32 and length of the
// gzip trailer.
class TGzipCheckedStream : public TStream {
public:
    explicit TGzipCheckedStream(TStream* ATarget) : target_(ATarget) {}

    std::int64_t Read(void*, std::int64_t) override { return 0; }
    std::int64_t Write(const void* ABuffer, std::int64_t ACount) override {
        target_->WriteBuffer(ABuffer, ACount);
        for (std::int64_t done = 0; done < ACount;) {
            // zlib's crc32 takes its length as a uInt, so a larger count is fed in pieces of at
            // most 1 GiB.
            const auto piece = static_cast<uInt>(std::min<std::int64_t>(ACount - done, 1 << 30));
            crc_ = crc32(crc_, static_cast<const Bytef*>(ABuffer) + done, piece);
            done += piece;
        }
        length_ += static_cast<std::uint32_t>(ACount);  // ISIZE counts modulo 2^32
        return ACount;
    }
    // Moves the target but not the totals, which follow the bytes in the order written; Matches
    // holds only for output written straight through.
    std::int64_t Seek(std::int64_t AOffset, TSeekOrigin AOrigin) override {
        return target_->Seek(AOffset, AOrigin);
    }

    bool Matches(std::uint32_t ACrc, std::uint32_t ALength) const {
        return crc_ == ACrc && length_ == ALength;
    }

private:
    TStream* target_;
    uLong crc_ = crc32(0, Z_NULL, 0);
    std::uint32_t length_ = 0;
};

}  // namespace

// Checks method, window size and the divisibility by 31 that zlib demands: 0x78 0x9C is 30876 = 31
// * 996. A preset dictionary is refused, as none is at hand.
bool TKoZLibCompressorBase::IsZLibHeader(std::uint8_t ACmf, std::uint8_t AFlg) {
    constexpr std::uint8_t PresetDictionary = 0x20;
    return (ACmf & 0x0F) == DeflateMethod && (ACmf >> 4) <= 7 && (AFlg & PresetDictionary) == 0 &&
           ((ACmf << 8) | AFlg) % 31 == 0;
}

void TKoZLibCompressorBase::DecompressDeflate(TStream* AInput, TStream* AOutput) {
    // HTTP says a zlib stream; some servers send the raw deflate data. A zlib header is not a
    // plausible start of raw data (it would be a stored block with padding bits set).
    const std::int64_t start = AInput->Position();
    std::array<std::uint8_t, 2> head{};
    const bool zlibStream = AInput->Read(head.data(), 2) == 2 && IsZLibHeader(head[0], head[1]);
    // Undoes the peek, since both branches read from the start; the wrapper records this position
    // when constructed.
    AInput->SetPosition(start);
    if (zlibStream) {
        Inflate(AInput, AOutput);
        return;
    }
    TZLibHeaderedStream headered(AInput);
    Inflate(&headered, AOutput);
}

void TKoZLibCompressorBase::DecompressGzip(TStream* AInput, TStream* AOutput) {
    SkipGzipHeader(AInput);
    const std::int64_t dataStart = AInput->Position();
    const std::int64_t size = AInput->Size();
    if (size - dataStart < GzipTrailerSize)
        EKoException::RaiseNew(FormatText(RSZLibInflateFailed, RSZLibDataEndsEarly));
    std::array<std::uint8_t, GzipTrailerSize> trailer{};
    // The trailer has to be read before SetSize below cuts it off.
    AInput->SetPosition(size - GzipTrailerSize);
    AInput->ReadBuffer(trailer.data(), GzipTrailerSize);

    // The deflate data becomes a zlib stream without its check value, as Inflate expects.
    AInput->SetPosition(dataStart - 2);
    // The gzip header is at least 10 bytes long, so these two bytes overwrite header already
    // parsed, not data.
    AInput->WriteBuffer(DefaultZLibHeader.data(), DefaultZLibHeader.size());
    AInput->SetPosition(dataStart - 2);
    // With size 100 and dataStart 10, the zlib header sits at 8 and 9, the data at 10 to 91, and
    // the new size is 92.
    AInput->SetSize(size - GzipTrailerSize);

    TGzipCheckedStream checked(AOutput);
    Inflate(AInput, &checked);
    // CRC first, then length. By now the decoded bytes are already in AOutput, so a mismatch
    // raises but does not take them back.
    if (!checked.Matches(LittleEndian32(trailer.data()), LittleEndian32(trailer.data() + 4)))
        EKoException::RaiseNew(RSZLibGzipTrailerMismatch);
}

}  // namespace ko
