/*
 * Opens, reads, writes, seeks and resizes files through Win32 calls. OsOpenFile turns a request
 * into CreateFile arguments with the small mapping helpers, and the handle it returns goes to the
 * other calls until OsCloseFile ends it. Reading, writing and seeking share the one position the
 * system keeps for the handle, which OsTruncateFile moves and then puts back. Failures come back
 * as NoOsFile, -1 or false, and opening also gives the reason as text.
 */
#include "ko/platform/OSFiles.h"

#include <windows.h>

#include <algorithm>

#include "ko/platform/OSServices.h"

namespace ko {

namespace {

HANDLE Handle(TOsFile AFile) {
    return reinterpret_cast<HANDLE>(AFile);
}

DWORD AccessOf(TOsFileAccess AAccess) {
    return AAccess == ofaRead    ? GENERIC_READ
           : AAccess == ofaWrite ? GENERIC_WRITE
                                 : GENERIC_READ | GENERIC_WRITE;
}

// Sharing modes are the system's own: what others may do while the file is open here.
DWORD SharingOf(TOsFileSharing ASharing) {
    return ASharing == ofsPlainReader ? FILE_SHARE_READ | FILE_SHARE_WRITE : FILE_SHARE_READ;
}

// Create admits a missing file and Truncate empties an existing one, which gives four cases.
// TRUNCATE_EXISTING also needs GENERIC_WRITE, so that case fails with ofaRead.
DWORD DispositionOf(const TOsFileRequest& ARequest) {
    if (ARequest.Create) return ARequest.Truncate ? CREATE_ALWAYS : OPEN_ALWAYS;
    return ARequest.Truncate ? TRUNCATE_EXISTING : OPEN_EXISTING;
}

// ReadFile and WriteFile move at most 4 GiB - 1 per call.
DWORD ChunkOf(std::int64_t ACount) {
    // A request for 3 GiB is cut to 2,147,483,647 bytes, so callers must go by the count returned
    // and ask again for the rest.
    return static_cast<DWORD>(std::min<std::int64_t>(ACount, 0x7FFFFFFF));
}

}  // namespace

TOsFile OsOpenFile(const std::string& AFileName, const TOsFileRequest& ARequest,
                   std::string& VReason) {
    HANDLE file =
        CreateFileA(AFileName.c_str(), AccessOf(ARequest.Access), SharingOf(ARequest.Sharing),
                    nullptr, DispositionOf(ARequest), FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        VReason = SystemErrorText(GetLastError());
        return NoOsFile;
    }
    return reinterpret_cast<TOsFile>(file);
}

void OsCloseFile(TOsFile AFile) {
    if (AFile != NoOsFile) CloseHandle(Handle(AFile));
}

std::int64_t OsReadFile(TOsFile AFile, void* ABuffer, std::int64_t ACount) {
    DWORD read = 0;
    // At the end of a file the call succeeds with read at 0, so 0 means no more data and -1 means
    // failure.
    if (!ReadFile(Handle(AFile), ABuffer, ChunkOf(ACount), &read, nullptr)) return -1;
    return read;
}

std::int64_t OsWriteFile(TOsFile AFile, const void* ABuffer, std::int64_t ACount) {
    DWORD written = 0;
    if (!WriteFile(Handle(AFile), ABuffer, ChunkOf(ACount), &written, nullptr)) return -1;
    return written;
}

std::int64_t OsSeekFile(TOsFile AFile, std::int64_t AOffset, TSeekOrigin AOrigin) {
    LARGE_INTEGER distance{};
    distance.QuadPart = AOffset;
    LARGE_INTEGER position{};
    const DWORD method = AOrigin == soBeginning ? FILE_BEGIN
                         : AOrigin == soCurrent ? FILE_CURRENT
                                                : FILE_END;
    if (!SetFilePointerEx(Handle(AFile), distance, &position, method)) return -1;
    return position.QuadPart;
}

bool OsTruncateFile(TOsFile AFile, std::int64_t ASize) {
    const std::int64_t position = OsSeekFile(AFile, 0, soCurrent);
    if (position < 0 || OsSeekFile(AFile, ASize, soBeginning) < 0) return false;
    // SetEndOfFile cuts or extends the file at the current position, which is why the seek to
    // ASize comes first.
    const bool done = SetEndOfFile(Handle(AFile)) != 0;
    // The position stays where it was, as on Linux, even when that is past the new end.
    OsSeekFile(AFile, position, soBeginning);
    return done;
}

bool OsFileExists(const std::string& AFileName) {
    const DWORD attributes = GetFileAttributesA(AFileName.c_str());
    // A folder has attributes too, so its flag must rule it out.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

char PathListSeparator() {
    return ';';
}

}  // namespace ko
