// The byte queue behind every I/O handler: bytes are appended at the back and taken from the
// front. Taking only moves a read offset; the storage is compacted once the offset passes the
// growth step with at most one growth step left to move, and then keeps at most one growth step
// of slack, so a long-lived connection neither copies on every read nor keeps a large array
// after a burst. Storage the buffer allocates is never cleared: a byte becomes readable only by
// being appended or committed, so clearing would only cost a pass over every receive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ko/core/KoGlobal.h"
#include "ko/platform/Streams.h"
#include "ko/sockets/KoStack.h"

namespace ko {

class TKoBuffer;

/// Told about every removal from the front of a buffer, with the count as requested.
using TKoBufferConsumedEvent = std::function<void(TKoBuffer& ABuffer, std::int64_t ACount)>;

/// Positions taken and answered count from the first unread byte. A buffer belongs to one
/// thread at a time. Every buffer holds a reference on the process-wide socket stack.
class TKoBuffer {
public:
    /// The most bytes a buffer holds.
    static constexpr std::int64_t MaxByteCount = 2147483647;
    /// An allocation of up to this many bytes outlives compacting and trimming, so a steady
    /// stream of receives and reads does not allocate; a larger one is kept only while it is at
    /// most twice the storage length. An emptied buffer keeps an allocation of up to this size,
    /// or up to twice the last ReserveTail minimum, for the next receive.
    static constexpr std::size_t RetainedAllocation = 64 * 1024;

    /// An empty buffer without storage; acquires the socket stack (its creation errors
    /// propagate).
    explicit TKoBuffer(TKoBufferConsumedEvent AOnConsumed = nullptr);
    /// Releases the socket stack.
    ~TKoBuffer();

    TKoBuffer(const TKoBuffer&) = delete;
    TKoBuffer& operator=(const TKoBuffer&) = delete;

    /// Drops every byte and the storage itself, its allocation included.
    void MakeEmpty();
    /// The length of the storage (the capacity), unread bytes and slack included.
    std::int32_t StorageSize() const { return static_cast<std::int32_t>(length_); }
    /// The number of unread bytes.
    std::int32_t ByteCount() const { return byteCount_; }
    /// The index in the storage of the first unread byte.
    std::int32_t ReadOffset() const { return readOffset_; }
    std::int32_t GrowthStep() const { return growthStep_; }

    const TKoBufferConsumedEvent& OnConsumed() const { return onConsumed_; }
    void SetOnConsumed(TKoBufferConsumedEvent AHandler) { onConsumed_ = std::move(AHandler); }

    /// Appends the first ACount bytes of ABytes (-1: all of them). An empty buffer takes the
    /// array over as its storage without copying. Raises EKoTooMuchDataInBuffer when the buffer
    /// would hold more than MaxByteCount bytes, EKoRangeException for a count beyond the array.
    void Append(TBytes&& ABytes, std::int64_t ACount = -1);
    /// Appends a copy of the first ACount bytes of ABytes (-1: all of them); errors as above.
    void Append(const TBytes& ABytes, std::int64_t ACount = -1);

    /// Makes room for at least AMinimum bytes behind the unread bytes, for a producer that
    /// writes there directly, and answers where that room starts. Room already there is used as
    /// it is; otherwise the unread bytes are compacted to the front, or the storage grows to
    /// them plus AMinimum plus a growth step (exactly AMinimum when nothing is unread). The room
    /// holds no defined values until it is written.
    std::uint8_t* ReserveTail(std::size_t AMinimum);
    /// The bytes of storage behind the unread bytes.
    std::size_t TailRoom() const {
        return length_ - static_cast<std::size_t>(readOffset_ + byteCount_);
    }
    /// Makes the first ACount bytes of the tail room (-1: all of it) unread bytes. Raises
    /// EKoRangeException for a count beyond TailRoom and EKoTooMuchDataInBuffer beyond
    /// MaxByteCount, adding nothing.
    void CommitTail(std::int64_t ACount);

    /// Removes ACount bytes from the front; a count of ByteCount or more empties the buffer and
    /// releases its storage (StorageSize 0; the allocation is kept as RetainedAllocation says).
    /// OnConsumed hears of ACount as requested. A negative count does nothing.
    void Consume(std::int64_t ACount);
    /// Consume without telling OnConsumed, for an owner that counts the removal itself.
    void ConsumeUnreported(std::int64_t ACount) {
        // A short take that leaves the offset within the growth step only moves the offset.
        if (ACount >= 0 && ACount < byteCount_ && readOffset_ + ACount <= growthStep_) {
            readOffset_ += static_cast<std::int32_t>(ACount);
            byteCount_ -= static_cast<std::int32_t>(ACount);
            return;
        }
        ConsumeAndCompact(ACount);
    }
    /// Moves the unread bytes to the start of the storage; with AShrink, also trims the slack
    /// to one growth step. Does nothing when the unread bytes already start the storage.
    void CompactFront(bool AShrink);

    /// Takes ACount bytes (-1: all; 0 or less: nothing) from the front into ABytes: behind its
    /// content with AAppend, else from index 0 (growing a shorter array, keeping a longer one's
    /// tail). Raises EKoNotEnoughDataInBuffer "Not enough data in buffer. (count/buffered)"
    /// consuming nothing when fewer bytes are buffered.
    void ExtractBytes(TBytes& ABytes, std::int64_t ACount = -1, bool AAppend = true);
    /// Takes ACount bytes (-1: all; 0 or less: none) as 8-bit text; errors as ExtractBytes.
    std::string ExtractText(std::int64_t ACount = -1);
    /// Takes ACount bytes (-1: all) and appends them to AOther; errors as ExtractBytes and
    /// Append, raised before anything is taken.
    void ExtractToBuffer(TKoBuffer& AOther, std::int64_t ACount = -1);
    /// Writes ACount bytes (-1: all) from the front straight to AStream, then consumes them;
    /// errors as ExtractBytes. AStream must not be nullptr. A failing write consumes nothing.
    void MoveBytesToStream(TStream* AStream, std::int64_t ACount = -1);

    /// The smallest position from AStart at which ABytes lie entirely among the unread bytes,
    /// or -1. An empty buffer answers -1 at once. Raises EKoException "Buffer terminator must
    /// be specified." for empty ABytes and "Buffer start position is invalid." for a start
    /// outside 0..ByteCount-1.
    std::int32_t FindBytes(const TBytes& ABytes, std::int32_t AStart = 0) const;
    /// FindBytes of the text's 8-bit bytes.
    std::int32_t FindText(std::string_view AText, std::int32_t AStart = 0) const;

    /// The unread byte at APosition (0..ByteCount-1, unchecked).
    std::uint8_t PeekByte(std::int32_t APosition) const {
        return data_[static_cast<std::size_t>(readOffset_ + APosition)];
    }
    /// The ByteCount unread bytes where they lie, valid until the buffer next changes (nullptr
    /// while the buffer holds no allocation).
    const std::uint8_t* UnreadBytes() const { return data_ + readOffset_; }

private:
    std::int64_t CheckedCount(std::int64_t ACount, std::size_t AAvailable) const;
    void CheckRoomFor(std::int64_t ACount) const;
    void CheckExtractable(std::int64_t ACount) const;
    void AppendCopy(const std::uint8_t* ABytes, std::size_t ACount);
    /// ConsumeUnreported beyond its inline case: emptying, or compacting past the growth step.
    void ConsumeAndCompact(std::int64_t ACount);
    /// Drops every byte, keeping the allocation for the next receive unless a burst made it
    /// larger than receives need.
    void EmptyKeepingAllocation();
    /// Moves the unread bytes to index 0 and makes the storage ALength bytes long, in the same
    /// allocation when that may be kept.
    void Relayout(std::size_t ALength);
    /// Whether the allocation is small enough to keep for a storage of ALength bytes.
    bool RetainsAllocationFor(std::size_t ALength) const;
    /// Whether a storage of ALength bytes fits the allocation, and it may be kept for it.
    bool KeepsAllocationFor(std::size_t ALength) const;
    /// Makes AAllocation, of ASize bytes, the storage's allocation, freeing the one before.
    void TakeAllocation(std::unique_ptr<std::uint8_t[]> AAllocation, std::size_t ASize);
    std::int32_t Find(const std::uint8_t* ABytes, std::size_t ALength, std::int32_t AStart) const;

    // The first member, so the stack is acquired before and released after everything else.
    TKoStackUse stackUse_;
    // The storage lies in one allocation: either one of the buffer's own, which is never
    // cleared, or an array Append adopted. data_ is its first byte, allocationSize_ its usable
    // bytes and length_ how many of them the storage spans.
    std::unique_ptr<std::uint8_t[]> ownAllocation_;
    TBytes adoptedArray_;
    std::uint8_t* data_ = nullptr;
    std::size_t allocationSize_ = 0;
    std::size_t length_ = 0;
    // The room the latest ReserveTail asked for: the size of the receives, which an emptied
    // buffer keeps an allocation for.
    std::size_t lastReserve_ = 0;
    std::int32_t growthStep_ = 2048;
    std::int32_t readOffset_ = 0;
    TKoBufferConsumedEvent onConsumed_;
    std::int32_t byteCount_ = 0;
};

}  // namespace ko
