// Byte streams with a position and a size: the base, in-memory, text-backed and file streams.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ko/platform/Exception.h"
#include "ko/platform/OSFiles.h"

namespace ko {

class TStream {
public:
    TStream() = default;
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;
    virtual ~TStream() = default;

    /// Reads up to Count bytes at the position; answers how many were read (0 at the end).
    virtual std::int64_t Read(void* Buffer, std::int64_t Count) = 0;
    /// Writes Count bytes at the position; answers how many were written.
    virtual std::int64_t Write(const void* Buffer, std::int64_t Count) = 0;
    /// Moves the position and answers the new one.
    virtual std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) = 0;

    std::int64_t Position() { return Seek(0, soCurrent); }
    void SetPosition(std::int64_t Value) { Seek(Value, soBeginning); }
    /// The stream's length in bytes; the base seeks to the end and back.
    virtual std::int64_t Size();
    /// Changes the length; streams that cannot raise EStreamError.
    virtual void SetSize(std::int64_t NewSize);

    /// Reads exactly Count bytes or raises EReadError "Stream read error".
    void ReadBuffer(void* Buffer, std::int64_t Count);
    /// Writes exactly Count bytes or raises EWriteError "Stream write error".
    void WriteBuffer(const void* Buffer, std::int64_t Count);
    /// Copies Count bytes from Source's position (Count 0: all of Source from its start);
    /// answers the count copied. Raises EReadError when Source ends early.
    std::int64_t CopyFrom(TStream* Source, std::int64_t Count);
};

/// A stream over a growable block of memory.
class TMemoryStream : public TStream {
public:
    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    std::int64_t Size() override { return static_cast<std::int64_t>(data_.size()); }
    void SetSize(std::int64_t NewSize) override;

    /// The bytes, valid until the next write or resize.
    const std::uint8_t* Memory() const { return data_.data(); }
    std::uint8_t* Memory() { return data_.data(); }
    void Clear();
    /// Replaces the content with the whole content of the file (raises EFOpenError).
    void LoadFromFile(const std::string& FileName);
    /// Writes the content to the file (raises EFCreateError).
    void SaveToFile(const std::string& FileName) const;

private:
    std::vector<std::uint8_t> data_;
    std::int64_t position_ = 0;
};

/// A stream over a text, one byte per character.
class TStringStream : public TStream {
public:
    explicit TStringStream(std::string AString = {}) : data_(std::move(AString)) {}

    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    std::int64_t Size() override { return static_cast<std::int64_t>(data_.size()); }
    void SetSize(std::int64_t NewSize) override;

    const std::string& DataString() const { return data_; }

private:
    std::string data_;
    std::int64_t position_ = 0;
};

/// A stream that keeps nothing but its size and position: a sink that counts what is written to
/// it, whatever the amount, without holding any of it. Reads answer nothing.
class TNullStream : public TStream {
public:
    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    std::int64_t Size() override { return size_; }
    void SetSize(std::int64_t NewSize) override;

private:
    std::int64_t size_ = 0;
    std::int64_t position_ = 0;
};

enum TFileMode { fmCreate, fmOpenRead, fmOpenWrite, fmOpenReadWrite };

/// A stream over an operating-system file.
class TFileStream : public TStream {
public:
    /// Opens (or with fmCreate creates or truncates) the file; raises EFOpenError
    /// "Cannot open file \"%s\". <reason>" or EFCreateError "Cannot create file \"%s\". <reason>".
    TFileStream(const std::string& FileName, TFileMode Mode);
    ~TFileStream() override;

    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    void SetSize(std::int64_t NewSize) override;

    const std::string& FileName() const { return fileName_; }

protected:
    /// ReaderSharing: how a file opened with fmOpenRead is shared.
    TFileStream(const std::string& FileName, TFileMode Mode, TOsFileSharing ReaderSharing);

private:
    std::string fileName_;
    TOsFile file_ = NoOsFile;
};

/// A file opened for reading only while other writers are kept out (a shared lock on Linux,
/// the sharing mode on Windows); every writer of this code base respects it.
class TReadFileExclusiveStream : public TFileStream {
public:
    explicit TReadFileExclusiveStream(const std::string& FileName);
};

}  // namespace ko
