#include "ko/platform/Streams.h"

#include <algorithm>
#include <cstring>

namespace ko {

namespace {

constexpr std::int64_t CopyChunkSize = 64 * 1024;

// Position arithmetic shared by the in-memory streams; a position before the start is refused.
std::int64_t SeekWithin(std::int64_t Position, std::int64_t Size, std::int64_t Offset,
                        TSeekOrigin Origin) {
    std::int64_t base = Origin == soBeginning ? 0 : Origin == soCurrent ? Position : Size;
    if (Offset < -base) throw EStreamError("Stream seek error");
    return base + Offset;
}

template <class Bytes>
std::int64_t ReadFrom(const Bytes& Data, std::int64_t& Position, void* Buffer, std::int64_t Count) {
    std::int64_t available = static_cast<std::int64_t>(Data.size()) - Position;
    std::int64_t count = std::min(Count, available);
    if (count <= 0) return 0;
    std::memcpy(Buffer, Data.data() + Position, static_cast<std::size_t>(count));
    Position += count;
    return count;
}

template <class Bytes>
std::int64_t WriteTo(Bytes& Data, std::int64_t& Position, const void* Buffer, std::int64_t Count) {
    if (Count <= 0) return 0;
    std::size_t end = static_cast<std::size_t>(Position + Count);
    if (end > Data.size()) Data.resize(end);
    std::memcpy(Data.data() + Position, Buffer, static_cast<std::size_t>(Count));
    Position += Count;
    return Count;
}

template <class Bytes>
void Resize(Bytes& Data, std::int64_t& Position, std::int64_t NewSize) {
    if (NewSize < 0) throw EStreamError("Invalid stream size");
    Data.resize(static_cast<std::size_t>(NewSize));
    Position = std::min(Position, NewSize);
}

TOsFileRequest RequestOf(TFileMode Mode, TOsFileSharing Sharing) {
    TOsFileRequest request;
    request.Access = Mode == fmOpenRead ? ofaRead : Mode == fmOpenWrite ? ofaWrite : ofaReadWrite;
    request.Sharing = Mode == fmOpenRead ? Sharing : ofsWriter;
    request.Create = Mode == fmCreate;
    request.Truncate = Mode == fmCreate;
    return request;
}

[[noreturn]] void RaiseOpenError(TFileMode Mode, const std::string& FileName,
                                 const std::string& Reason) {
    std::string reason = "\"" + FileName + "\". " + Reason;
    if (Mode == fmCreate) throw EFCreateError("Cannot create file " + reason);
    throw EFOpenError("Cannot open file " + reason);
}

}  // namespace

// ---- TStream

std::int64_t TStream::Size() {
    std::int64_t position = Seek(0, soCurrent);
    std::int64_t size = Seek(0, soEnd);
    Seek(position, soBeginning);
    return size;
}

void TStream::SetSize(std::int64_t) {
    throw EStreamError("Stream cannot change its size");
}

void TStream::ReadBuffer(void* Buffer, std::int64_t Count) {
    if (Count < 0) throw EReadError("Stream read error");
    auto* bytes = static_cast<std::uint8_t*>(Buffer);
    std::int64_t done = 0;
    while (done < Count) {
        std::int64_t read = Read(bytes + done, Count - done);
        if (read <= 0) throw EReadError("Stream read error");
        done += read;
    }
}

void TStream::WriteBuffer(const void* Buffer, std::int64_t Count) {
    if (Count < 0) throw EWriteError("Stream write error");
    auto* bytes = static_cast<const std::uint8_t*>(Buffer);
    std::int64_t done = 0;
    while (done < Count) {
        std::int64_t written = Write(bytes + done, Count - done);
        if (written <= 0) throw EWriteError("Stream write error");
        done += written;
    }
}

std::int64_t TStream::CopyFrom(TStream* Source, std::int64_t Count) {
    if (!Source || Count < 0) throw EReadError("Stream read error");
    if (Count == 0) {
        Source->SetPosition(0);
        Count = Source->Size();
    }
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min(Count, CopyChunkSize)));
    for (std::int64_t left = Count; left > 0;) {
        std::int64_t chunk = std::min(left, CopyChunkSize);
        Source->ReadBuffer(buffer.data(), chunk);
        WriteBuffer(buffer.data(), chunk);
        left -= chunk;
    }
    return Count;
}

// ---- TMemoryStream

std::int64_t TMemoryStream::Read(void* Buffer, std::int64_t Count) {
    return ReadFrom(data_, position_, Buffer, Count);
}

std::int64_t TMemoryStream::Write(const void* Buffer, std::int64_t Count) {
    return WriteTo(data_, position_, Buffer, Count);
}

std::int64_t TMemoryStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
    position_ = SeekWithin(position_, Size(), Offset, Origin);
    return position_;
}

void TMemoryStream::SetSize(std::int64_t NewSize) {
    Resize(data_, position_, NewSize);
}

void TMemoryStream::Clear() {
    data_.clear();
    position_ = 0;
}

void TMemoryStream::LoadFromFile(const std::string& FileName) {
    TFileStream file(FileName, fmOpenRead);
    std::vector<std::uint8_t> content(static_cast<std::size_t>(file.Size()));
    file.ReadBuffer(content.data(), static_cast<std::int64_t>(content.size()));
    data_ = std::move(content);
    position_ = 0;
}

void TMemoryStream::SaveToFile(const std::string& FileName) const {
    TFileStream file(FileName, fmCreate);
    file.WriteBuffer(data_.data(), static_cast<std::int64_t>(data_.size()));
}

// ---- TStringStream

std::int64_t TStringStream::Read(void* Buffer, std::int64_t Count) {
    return ReadFrom(data_, position_, Buffer, Count);
}

std::int64_t TStringStream::Write(const void* Buffer, std::int64_t Count) {
    return WriteTo(data_, position_, Buffer, Count);
}

std::int64_t TStringStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
    position_ = SeekWithin(position_, Size(), Offset, Origin);
    return position_;
}

void TStringStream::SetSize(std::int64_t NewSize) {
    Resize(data_, position_, NewSize);
}

// ---- TNullStream

std::int64_t TNullStream::Read(void*, std::int64_t) {
    return 0;
}

std::int64_t TNullStream::Write(const void*, std::int64_t Count) {
    if (Count <= 0) return 0;
    position_ += Count;
    size_ = std::max(size_, position_);
    return Count;
}

std::int64_t TNullStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
    position_ = SeekWithin(position_, size_, Offset, Origin);
    return position_;
}

void TNullStream::SetSize(std::int64_t NewSize) {
    if (NewSize < 0) throw EStreamError("Invalid stream size");
    size_ = NewSize;
    position_ = std::min(position_, size_);
}

// ---- TFileStream

TFileStream::TFileStream(const std::string& FileName, TFileMode Mode)
    : TFileStream(FileName, Mode, ofsPlainReader) {}

TFileStream::TFileStream(const std::string& FileName, TFileMode Mode, TOsFileSharing ReaderSharing)
    : fileName_(FileName) {
    std::string reason;
    file_ = OsOpenFile(FileName, RequestOf(Mode, ReaderSharing), reason);
    if (file_ == NoOsFile) RaiseOpenError(Mode, FileName, reason);
}

TFileStream::~TFileStream() {
    OsCloseFile(file_);
}

std::int64_t TFileStream::Read(void* Buffer, std::int64_t Count) {
    if (Count <= 0) return 0;
    const std::int64_t read = OsReadFile(file_, Buffer, Count);
    if (read < 0) throw EReadError("Stream read error");
    return read;
}

std::int64_t TFileStream::Write(const void* Buffer, std::int64_t Count) {
    if (Count <= 0) return 0;
    const std::int64_t written = OsWriteFile(file_, Buffer, Count);
    if (written < 0) throw EWriteError("Stream write error");
    return written;
}

std::int64_t TFileStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
    const std::int64_t position = OsSeekFile(file_, Offset, Origin);
    if (position < 0) throw EStreamError("Stream seek error");
    return position;
}

void TFileStream::SetSize(std::int64_t NewSize) {
    if (NewSize < 0 || !OsTruncateFile(file_, NewSize)) throw EStreamError("Invalid stream size");
}

// ---- TReadFileExclusiveStream

TReadFileExclusiveStream::TReadFileExclusiveStream(const std::string& FileName)
    : TFileStream(FileName, fmOpenRead, ofsGuardedReader) {}

}  // namespace ko
