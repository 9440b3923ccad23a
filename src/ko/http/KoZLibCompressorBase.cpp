#include "ko/http/KoZLibCompressorBase.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "ko/core/KoException.h"
#include "ko/core/KoResourceStrings.h"
#include "ko/core/KoSys.h"
#include "ko/platform/Streams.h"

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
constexpr std::size_t GzipTrailerSize = 8;
// The zlib header of deflate data at the default level, put in front of what has none.
constexpr std::array<std::uint8_t, 2> DefaultZLibHeader = {0x78, 0x9C};

[[noreturn]] void RaiseGzipHeaderInvalid() {
    EKoException::RaiseNew(RSZLibGzipHeaderInvalid);
}

void ReadGzipHeaderBytes(TStream* AInput, std::uint8_t* ABytes, std::int64_t ACount) {
    for (std::int64_t done = 0; done < ACount;) {
        const std::int64_t read = AInput->Read(ABytes + done, ACount - done);
        if (read <= 0) RaiseGzipHeaderInvalid();
        done += read;
    }
}

// Read and dropped rather than skipped: the body may arrive as it is decoded, unseekable.
void SkipGzipHeaderBytes(TStream* AInput, std::int64_t ACount) {
    std::array<std::uint8_t, 256> skipped{};
    for (std::int64_t left = ACount; left > 0;) {
        const std::int64_t piece = std::min<std::int64_t>(left, skipped.size());
        ReadGzipHeaderBytes(AInput, skipped.data(), piece);
        left -= piece;
    }
}

void SkipZeroTerminated(TStream* AInput) {
    std::uint8_t byte = 0;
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
    if (flags & GzipFlagExtra) {
        std::array<std::uint8_t, 2> length{};
        ReadGzipHeaderBytes(AInput, length.data(), length.size());
        SkipGzipHeaderBytes(AInput, length[0] | (length[1] << 8));
    }
    if (flags & GzipFlagName) SkipZeroTerminated(AInput);
    if (flags & GzipFlagComment) SkipZeroTerminated(AInput);
    if (flags & GzipFlagHeaderCrc) SkipGzipHeaderBytes(AInput, 2);
}

std::uint32_t LittleEndian32(const std::uint8_t* ABytes) {
    return static_cast<std::uint32_t>(ABytes[0]) | (static_cast<std::uint32_t>(ABytes[1]) << 8) |
           (static_cast<std::uint32_t>(ABytes[2]) << 16) |
           (static_cast<std::uint32_t>(ABytes[3]) << 24);
}

// Bytes already taken from a stream put back in front of the rest of it, so that a stream read
// as it arrives needs no seeking.
class TPrefixedStream : public TStream {
public:
    TPrefixedStream(std::vector<std::uint8_t> APrefix, TStream* ARest)
        : prefix_(std::move(APrefix)), rest_(ARest) {}

    std::int64_t Read(void* ABuffer, std::int64_t ACount) override {
        if (ACount <= 0) return 0;
        if (taken_ == prefix_.size()) return rest_->Read(ABuffer, ACount);
        const auto count = std::min<std::size_t>(prefix_.size() - taken_, ACount);
        std::copy_n(prefix_.begin() + static_cast<std::ptrdiff_t>(taken_), count,
                    static_cast<std::uint8_t*>(ABuffer));
        taken_ += count;
        return static_cast<std::int64_t>(count);
    }
    std::int64_t Write(const void*, std::int64_t) override { return 0; }
    std::int64_t Seek(std::int64_t, TSeekOrigin) override { return 0; }

private:
    std::vector<std::uint8_t> prefix_;
    std::size_t taken_ = 0;
    TStream* rest_;
};

// A stream without its last bytes, which are kept back for whoever reads the stream's end: the
// deflate data of a gzip member without the trailer, read before the member's end is known.
class THeldBackTailStream : public TStream {
public:
    THeldBackTailStream(TStream* AData, std::size_t ATailSize)
        : data_(AData), tailSize_(ATailSize) {}

    std::int64_t Read(void* ABuffer, std::int64_t ACount) override {
        if (ACount <= 0) return 0;
        const auto wanted = static_cast<std::size_t>(ACount);
        while (!ended_ && Held() < wanted + tailSize_) Refill();
        const std::size_t count = std::min(wanted, Held() - std::min(Held(), tailSize_));
        std::copy_n(held_.data() + start_, count, static_cast<std::uint8_t*>(ABuffer));
        start_ += count;
        return static_cast<std::int64_t>(count);
    }
    std::int64_t Write(const void*, std::int64_t) override { return 0; }
    std::int64_t Seek(std::int64_t, TSeekOrigin) override { return 0; }

    /// The last bytes of the stream once Read has answered 0: the tail, or fewer when the
    /// stream was shorter.
    std::vector<std::uint8_t> Tail() const {
        return {held_.begin() + static_cast<std::ptrdiff_t>(start_),
                held_.begin() + static_cast<std::ptrdiff_t>(end_)};
    }

private:
    static constexpr std::size_t PieceSize = 64 * 1024;

    std::size_t Held() const { return end_ - start_; }
    // Reads the next piece straight behind the bytes held, which move to the front first: once
    // per piece, not once per read, and into storage that is kept.
    void Refill() {
        std::copy(held_.begin() + static_cast<std::ptrdiff_t>(start_),
                  held_.begin() + static_cast<std::ptrdiff_t>(end_), held_.begin());
        end_ -= start_;
        start_ = 0;
        if (held_.size() < end_ + PieceSize) held_.resize(end_ + PieceSize);
        const std::int64_t read = data_->Read(held_.data() + end_, PieceSize);
        if (read <= 0)
            ended_ = true;
        else
            end_ += static_cast<std::size_t>(read);
    }

    TStream* data_;
    std::size_t tailSize_;
    std::vector<std::uint8_t> held_;
    std::size_t start_ = 0;  // held_[start_, end_) is held: read, not yet handed out
    std::size_t end_ = 0;
    bool ended_ = false;
};

// As many of ACount bytes as AInput holds.
std::vector<std::uint8_t> ReadUpTo(TStream* AInput, std::size_t ACount) {
    std::vector<std::uint8_t> bytes(ACount);
    std::size_t done = 0;
    for (std::int64_t read = 1; done < ACount && read > 0; done += read > 0 ? read : 0)
        read = AInput->Read(bytes.data() + done, static_cast<std::int64_t>(ACount - done));
    bytes.resize(done);
    return bytes;
}

// Passes the decoded bytes on to the caller's stream, keeping the CRC-32 and length of the
// gzip trailer.
class TGzipCheckedStream : public TStream {
public:
    explicit TGzipCheckedStream(TStream* ATarget) : target_(ATarget) {}

    std::int64_t Read(void*, std::int64_t) override { return 0; }
    std::int64_t Write(const void* ABuffer, std::int64_t ACount) override {
        target_->WriteBuffer(ABuffer, ACount);
        for (std::int64_t done = 0; done < ACount;) {
            const auto piece = static_cast<uInt>(std::min<std::int64_t>(ACount - done, 1 << 30));
            crc_ = crc32(crc_, static_cast<const Bytef*>(ABuffer) + done, piece);
            done += piece;
        }
        length_ += static_cast<std::uint32_t>(ACount);  // ISIZE counts modulo 2^32
        return ACount;
    }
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

bool TKoZLibCompressorBase::IsZLibHeader(std::uint8_t ACmf, std::uint8_t AFlg) {
    constexpr std::uint8_t PresetDictionary = 0x20;
    return (ACmf & 0x0F) == DeflateMethod && (ACmf >> 4) <= 7 && (AFlg & PresetDictionary) == 0 &&
           ((ACmf << 8) | AFlg) % 31 == 0;
}

void TKoZLibCompressorBase::DecompressDeflate(TStream* AInput, TStream* AOutput) {
    // HTTP says a zlib stream; some servers send the raw deflate data. A zlib header is not a
    // plausible start of raw data (it would be a stored block with padding bits set).
    std::vector<std::uint8_t> head = ReadUpTo(AInput, 2);
    if (head.size() != 2 || !IsZLibHeader(head[0], head[1]))
        head.insert(head.begin(), DefaultZLibHeader.begin(), DefaultZLibHeader.end());
    TPrefixedStream stream(std::move(head), AInput);
    Inflate(&stream, AOutput);
}

void TKoZLibCompressorBase::DecompressGzip(TStream* AInput, TStream* AOutput) {
    SkipGzipHeader(AInput);
    // The deflate data becomes a zlib stream without its check value, as Inflate expects; the
    // trailer is the input's last bytes, known only once the input has ended.
    THeldBackTailStream data(AInput, GzipTrailerSize);
    TPrefixedStream stream({DefaultZLibHeader.begin(), DefaultZLibHeader.end()}, &data);
    TGzipCheckedStream checked(AOutput);
    Inflate(&stream, &checked);
    std::uint8_t after = 0;
    const bool bytesBeforeTrailer = data.Read(&after, 1) > 0;
    const std::vector<std::uint8_t> trailer = data.Tail();
    if (trailer.size() < GzipTrailerSize)
        EKoException::RaiseNew(FormatText(RSZLibInflateFailed, RSZLibDataEndsEarly));
    if (bytesBeforeTrailer ||
        !checked.Matches(LittleEndian32(trailer.data()), LittleEndian32(trailer.data() + 4)))
        EKoException::RaiseNew(RSZLibGzipTrailerMismatch);
}

}  // namespace ko
