// The byte queue of the I/O handlers.
#include "ko/net/KoBuffer.h"

#include <algorithm>
#include <cstring>

#include "ko/core/KoException.h"
#include "ko/core/KoResourceStrings.h"
#include "ko/sockets/KoStack.h"

namespace ko {

TKoBuffer::TKoBuffer(TKoBufferConsumedEvent AOnConsumed) : onConsumed_(std::move(AOnConsumed)) {}

TKoBuffer::~TKoBuffer() {
    MakeEmpty();
}

void TKoBuffer::MakeEmpty() {
    TakeAllocation(nullptr, 0);
    length_ = 0;
    readOffset_ = 0;
    byteCount_ = 0;
}

void TKoBuffer::EmptyKeepingAllocation() {
    // A receive loop empties the buffer once per receive; the allocation its next reserve would
    // reuse is kept, so the loop allocates once. A burst's larger allocation goes back.
    if (!RetainsAllocationFor(lastReserve_)) {
        MakeEmpty();
        return;
    }
    length_ = 0;
    readOffset_ = 0;
    byteCount_ = 0;
}

void TKoBuffer::TakeAllocation(std::unique_ptr<std::uint8_t[]> AAllocation, std::size_t ASize) {
    ownAllocation_ = std::move(AAllocation);
    adoptedArray_ = TBytes();
    data_ = ownAllocation_.get();
    allocationSize_ = ASize;
}

std::int64_t TKoBuffer::CheckedCount(std::int64_t ACount, std::size_t AAvailable) const {
    const auto available = static_cast<std::int64_t>(AAvailable);
    if (ACount == -1) return available;
    if (ACount < 0 || ACount > available)
        EKoRangeException::RaiseNew(FormatText("%s (%d/%d)", RSIndexOutOfRange, ACount, available));
    return ACount;
}

void TKoBuffer::CheckRoomFor(std::int64_t ACount) const {
    if (MaxByteCount - ACount < byteCount_) EKoTooMuchDataInBuffer::RaiseNew(RSTooMuchDataInBuffer);
}

void TKoBuffer::CheckExtractable(std::int64_t ACount) const {
    if (ACount > byteCount_)
        EKoNotEnoughDataInBuffer::RaiseNew(
            FormatText("%s (%d/%d)", RSNotEnoughDataInBuffer, ACount, byteCount_));
}

void TKoBuffer::Append(TBytes&& ABytes, std::int64_t ACount) {
    const std::int64_t count = CheckedCount(ACount, ABytes.size());
    CheckRoomFor(count);
    if (byteCount_ > 0) {
        AppendCopy(ABytes.data(), static_cast<std::size_t>(count));
        return;
    }
    // Taken over as it is: no copy and no slack; bytes beyond the count are not live.
    TakeAllocation(nullptr, 0);
    adoptedArray_ = std::move(ABytes);
    data_ = adoptedArray_.data();
    allocationSize_ = adoptedArray_.size();
    length_ = allocationSize_;
    readOffset_ = 0;
    byteCount_ = static_cast<std::int32_t>(count);
}

void TKoBuffer::Append(const TBytes& ABytes, std::int64_t ACount) {
    const std::int64_t count = CheckedCount(ACount, ABytes.size());
    CheckRoomFor(count);
    if (byteCount_ > 0) {
        AppendCopy(ABytes.data(), static_cast<std::size_t>(count));
        return;
    }
    Relayout(static_cast<std::size_t>(count));
    if (count > 0) std::memcpy(data_, ABytes.data(), static_cast<std::size_t>(count));
    byteCount_ = static_cast<std::int32_t>(count);
}

void TKoBuffer::AppendCopy(const std::uint8_t* ABytes, std::size_t ACount) {
    const auto live = static_cast<std::size_t>(byteCount_);
    if (length_ - live < ACount)
        Relayout(live + ACount + static_cast<std::size_t>(growthStep_));
    else
        CompactFront(false);
    if (ACount > 0) std::memcpy(data_ + live, ABytes, ACount);
    byteCount_ += static_cast<std::int32_t>(ACount);
}

std::uint8_t* TKoBuffer::ReserveTail(std::size_t AMinimum) {
    const auto live = static_cast<std::size_t>(byteCount_);
    lastReserve_ = AMinimum;
    if (TailRoom() < AMinimum) {
        if (length_ - live >= AMinimum)
            CompactFront(false);
        else
            Relayout(live + AMinimum + (live > 0 ? static_cast<std::size_t>(growthStep_) : 0));
    }
    return data_ + readOffset_ + live;
}

void TKoBuffer::CommitTail(std::int64_t ACount) {
    const std::int64_t count = CheckedCount(ACount, TailRoom());
    CheckRoomFor(count);
    byteCount_ += static_cast<std::int32_t>(count);
}

bool TKoBuffer::RetainsAllocationFor(std::size_t ALength) const {
    return allocationSize_ <= RetainedAllocation || allocationSize_ / 2 <= ALength;
}

bool TKoBuffer::KeepsAllocationFor(std::size_t ALength) const {
    return allocationSize_ >= ALength && RetainsAllocationFor(ALength);
}

void TKoBuffer::Relayout(std::size_t ALength) {
    const auto live = static_cast<std::size_t>(byteCount_);
    // A kept allocation makes compacting a move within it; otherwise a fresh one of ALength
    // bytes gives the memory of a burst back.
    if (!KeepsAllocationFor(ALength)) {
        // Growing doubles the allocation at least, so a run of appends copies each byte a
        // bounded number of times instead of once per append.
        const std::size_t size =
            ALength > allocationSize_ ? std::max(ALength, 2 * allocationSize_) : ALength;
        auto fresh = std::make_unique_for_overwrite<std::uint8_t[]>(size);
        if (live > 0) std::memcpy(fresh.get(), UnreadBytes(), live);
        TakeAllocation(std::move(fresh), size);
    } else if (live > 0 && readOffset_ > 0) {
        std::memmove(data_, UnreadBytes(), live);
    }
    length_ = ALength;
    readOffset_ = 0;
}

void TKoBuffer::Consume(std::int64_t ACount) {
    if (ACount < 0) return;
    ConsumeUnreported(ACount);
    if (onConsumed_) onConsumed_(*this, ACount);
}

void TKoBuffer::ConsumeAndCompact(std::int64_t ACount) {
    if (ACount < 0) return;
    if (ACount >= byteCount_) {
        EmptyKeepingAllocation();
        return;
    }
    readOffset_ += static_cast<std::int32_t>(ACount);
    byteCount_ -= static_cast<std::int32_t>(ACount);
    // Moving a long rest would copy it once per take (a chunk that ends inside a large
    // receive leaves most of it); it moves later, when little is left or room is needed.
    if (readOffset_ > growthStep_ && byteCount_ <= growthStep_) CompactFront(true);
}

void TKoBuffer::CompactFront(bool AShrink) {
    if (readOffset_ <= 0) return;
    const auto live = static_cast<std::size_t>(byteCount_);
    const std::size_t trimmed = live + static_cast<std::size_t>(growthStep_);
    if (AShrink && length_ - live > static_cast<std::size_t>(growthStep_)) {
        Relayout(trimmed);
        return;
    }
    if (live > 0) std::memmove(data_, UnreadBytes(), live);
    readOffset_ = 0;
}

void TKoBuffer::ExtractBytes(TBytes& ABytes, std::int64_t ACount, bool AAppend) {
    const std::int64_t count = ACount == -1 ? byteCount_ : ACount;
    if (count <= 0) return;
    CheckExtractable(count);
    const auto size = static_cast<std::size_t>(count);
    if (AAppend)
        ABytes.insert(ABytes.end(), UnreadBytes(), UnreadBytes() + size);
    else {
        if (ABytes.size() < size) ABytes.resize(size);
        std::memcpy(ABytes.data(), UnreadBytes(), size);
    }
    Consume(count);
}

std::string TKoBuffer::ExtractText(std::int64_t ACount) {
    const std::int64_t count = ACount == -1 ? byteCount_ : ACount;
    if (count <= 0) return std::string();
    CheckExtractable(count);
    std::string text(reinterpret_cast<const char*>(UnreadBytes()), static_cast<std::size_t>(count));
    Consume(count);
    return text;
}

void TKoBuffer::ExtractToBuffer(TKoBuffer& AOther, std::int64_t ACount) {
    const std::int64_t count = ACount == -1 ? byteCount_ : ACount;
    // Both checks come first: bytes taken out here must not be lost to a full target.
    if (count > 0) CheckExtractable(count);
    AOther.CheckRoomFor(std::max<std::int64_t>(count, 0));
    TBytes bytes;
    ExtractBytes(bytes, count, true);
    AOther.Append(std::move(bytes));
}

void TKoBuffer::MoveBytesToStream(TStream* AStream, std::int64_t ACount) {
    const std::int64_t count = ACount == -1 ? byteCount_ : ACount;
    if (count < 0) return;
    CheckExtractable(count);
    // Written from where the bytes lie: compacting first would copy them once more.
    if (count > 0) AStream->WriteBuffer(UnreadBytes(), count);
    Consume(count);
}

std::int32_t TKoBuffer::FindBytes(const TBytes& ABytes, std::int32_t AStart) const {
    return Find(ABytes.data(), ABytes.size(), AStart);
}

std::int32_t TKoBuffer::FindText(std::string_view AText, std::int32_t AStart) const {
    return Find(reinterpret_cast<const std::uint8_t*>(AText.data()), AText.size(), AStart);
}

std::int32_t TKoBuffer::Find(const std::uint8_t* ABytes, std::size_t ALength,
                             std::int32_t AStart) const {
    if (byteCount_ == 0) return -1;
    if (ALength == 0) EKoException::RaiseNew(RSBufferTerminatorRequired);
    if (AStart < 0 || AStart >= byteCount_) EKoException::RaiseNew(RSBufferStartPositionInvalid);
    const std::uint8_t* const begin = UnreadBytes();
    const std::uint8_t* const end = begin + byteCount_;
    if (static_cast<std::size_t>(end - (begin + AStart)) < ALength) return -1;
    // The last position where the whole pattern still fits among the unread bytes.
    const std::uint8_t* const lastStart = end - ALength;
    const std::uint8_t* candidate = begin + AStart;
    if (ALength == 1) {
        const void* hit =
            std::memchr(candidate, ABytes[0], static_cast<std::size_t>(end - candidate));
        return hit ? static_cast<std::int32_t>(static_cast<const std::uint8_t*>(hit) - begin) : -1;
    }
    while (candidate <= lastStart) {
        const void* hit =
            std::memchr(candidate, ABytes[0], static_cast<std::size_t>(lastStart - candidate) + 1);
        if (!hit) return -1;
        candidate = static_cast<const std::uint8_t*>(hit);
        if (std::memcmp(candidate + 1, ABytes + 1, ALength - 1) == 0)
            return static_cast<std::int32_t>(candidate - begin);
        ++candidate;
    }
    return -1;
}

}  // namespace ko
