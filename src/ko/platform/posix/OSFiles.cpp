#include "ko/platform/OSFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace ko {

namespace {

// A system call interrupted by a signal is simply made again.
template <class TCall>
auto RetryOnInterrupt(TCall ASystemCall) {
    decltype(ASystemCall()) result;
    do {
        result = ASystemCall();
    } while (result < 0 && errno == EINTR);
    return result;
}

int OpenFlags(const TOsFileRequest& ARequest) {
    int flags = ARequest.Access == ofaRead    ? O_RDONLY
                : ARequest.Access == ofaWrite ? O_WRONLY
                                              : O_RDWR;
    if (ARequest.Create) flags |= O_CREAT;
    return flags | O_CLOEXEC;
}

// The sharing rules are advisory locks here: writers hold an exclusive lock, guarded readers a
// shared one, so each keeps the other out.
int LockOf(TOsFileSharing ASharing) {
    return ASharing == ofsWriter ? LOCK_EX : ASharing == ofsGuardedReader ? LOCK_SH : 0;
}

int Fd(TOsFile AFile) {
    return static_cast<int>(AFile);
}

}  // namespace

TOsFile OsOpenFile(const std::string& AFileName, const TOsFileRequest& ARequest,
                   std::string& VReason) {
    const int fd = ::open(AFileName.c_str(), OpenFlags(ARequest), 0666);
    int error = errno;
    if (fd >= 0) {
        const int lock = LockOf(ARequest.Sharing);
        // Truncation waits until the lock is held, so a guarded reader never sees it.
        const bool ready = (lock == 0 || ::flock(fd, lock | LOCK_NB) == 0) &&
                           (!ARequest.Truncate || ::ftruncate(fd, 0) == 0);
        if (ready) return fd;
        error = errno;
        ::close(fd);
    }
    VReason = std::generic_category().message(error);
    return NoOsFile;
}

void OsCloseFile(TOsFile AFile) {
    if (AFile != NoOsFile) ::close(Fd(AFile));
}

std::int64_t OsReadFile(TOsFile AFile, void* ABuffer, std::int64_t ACount) {
    return RetryOnInterrupt(
        [&] { return ::read(Fd(AFile), ABuffer, static_cast<std::size_t>(ACount)); });
}

std::int64_t OsWriteFile(TOsFile AFile, const void* ABuffer, std::int64_t ACount) {
    return RetryOnInterrupt(
        [&] { return ::write(Fd(AFile), ABuffer, static_cast<std::size_t>(ACount)); });
}

std::int64_t OsSeekFile(TOsFile AFile, std::int64_t AOffset, TSeekOrigin AOrigin) {
    const int whence = AOrigin == soBeginning ? SEEK_SET
                       : AOrigin == soCurrent ? SEEK_CUR
                                              : SEEK_END;
    return ::lseek(Fd(AFile), static_cast<off_t>(AOffset), whence);
}

bool OsTruncateFile(TOsFile AFile, std::int64_t ASize) {
    return ::ftruncate(Fd(AFile), static_cast<off_t>(ASize)) == 0;
}

bool OsFileExists(const std::string& AFileName) {
    struct stat info {};
    return ::stat(AFileName.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

char PathListSeparator() {
    return ':';
}

}  // namespace ko
