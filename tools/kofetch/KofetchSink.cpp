// Writing bodies straight to a file descriptor, one write per piece the client hands over.
#include "KofetchSink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ko::kofetch {

TKofetchSink::TKofetchSink() : fd_(STDOUT_FILENO), ownsFd_(false), name_("standard output") {}

TKofetchSink::TKofetchSink(const std::string& AFileName)
    : fd_(::open(AFileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)),
      ownsFd_(true),
      name_(AFileName) {
    // A throw here leaves the object unconstructed, so the destructor does not run and never sees
    // the negative descriptor.
    if (fd_ < 0)
        throw EFCreateError("Cannot create file \"" + AFileName + "\". " + std::strerror(errno));
}

TKofetchSink::~TKofetchSink() {
    // Standard output belongs to the process and stays open after the sink is gone.
    if (ownsFd_) ::close(fd_);
}

std::int64_t TKofetchSink::Read(void*, std::int64_t) {
    throw EReadError("The output " + name_ + " cannot be read");
}

std::int64_t TKofetchSink::Write(const void* Buffer, std::int64_t Count) {
    WriteAll(static_cast<const char*>(Buffer), Count);
    // Counted only once WriteAll has returned: a write that raises leaves the count as it was,
    // even if part of the piece went out.
    bodyBytes_ += Count;
    return Count;
}

std::int64_t TKofetchSink::Seek(std::int64_t Offset, TSeekOrigin Origin) {
    // The position is always the end, so every origin but soBeginning counts from bodyBytes_.
    // After 500 bytes, Seek(0, soEnd) and Seek(500, soBeginning) both answer 500, while Seek(-1,
    // soCurrent) aims at 499 and raises.
    const std::int64_t target = Origin == soBeginning ? Offset : bodyBytes_ + Offset;
    if (target != bodyBytes_)
        throw EStreamError("The output " + name_ + " cannot take back what was written");
    return bodyBytes_;
}

void TKofetchSink::SetSize(std::int64_t NewSize) {
    if (NewSize < bodyBytes_)
        throw EStreamError("The output " + name_ + " cannot take back what was written");
}

void TKofetchSink::WriteText(const std::string& AText) {
    WriteAll(AText.data(), static_cast<std::int64_t>(AText.size()));
}

void TKofetchSink::WriteAll(const char* ABytes, std::int64_t ACount) {
    while (ACount > 0) {
        const ssize_t written = ::write(fd_, ABytes, static_cast<std::size_t>(ACount));
        // A signal came before any byte was taken, so the same piece is tried again.
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0)
            throw EWriteError("Cannot write to " + name_ + ". " + std::strerror(errno));
        // The system may take less than asked: of 1000 bytes with 600 taken, the next round writes
        // the last 400.
        ABytes += written;
        ACount -= written;
    }
}

}  // namespace ko::kofetch
