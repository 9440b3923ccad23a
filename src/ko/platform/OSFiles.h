// The operating system's files, as the file streams use them: opening with the sharing rules
// of this code base, reading, writing, seeking, truncating, and whether a file exists. Each
// system answers them in its own folder (posix/, windows/).
#pragma once

#include <cstdint>
#include <string>

namespace ko {

/// An open file of the operating system; NoOsFile stands for none.
using TOsFile = std::intptr_t;
inline constexpr TOsFile NoOsFile = -1;

/// Where a seek counts from (the streams' own origins, see Streams.h).
enum TSeekOrigin { soBeginning, soCurrent, soEnd };

enum TOsFileAccess { ofaRead, ofaWrite, ofaReadWrite };

/// How an open file is shared with other openers. Writers always keep other writers and
/// guarded readers out; a guarded reader keeps writers out, a plain reader keeps nobody out.
enum TOsFileSharing { ofsPlainReader, ofsGuardedReader, ofsWriter };

struct TOsFileRequest {
    TOsFileAccess Access = ofaRead;
    TOsFileSharing Sharing = ofsPlainReader;
    bool Create = false;
    bool Truncate = false;
};

/// Opens AFileName; NoOsFile when it cannot, with the system's reason in VReason.
TOsFile OsOpenFile(const std::string& AFileName, const TOsFileRequest& ARequest,
                   std::string& VReason);
void OsCloseFile(TOsFile AFile);
/// The count read or written (0 at the end of the file), -1 on failure.
std::int64_t OsReadFile(TOsFile AFile, void* ABuffer, std::int64_t ACount);
std::int64_t OsWriteFile(TOsFile AFile, const void* ABuffer, std::int64_t ACount);
/// The new position, -1 on failure.
std::int64_t OsSeekFile(TOsFile AFile, std::int64_t AOffset, TSeekOrigin AOrigin);
/// Sets the file's size; false on failure.
bool OsTruncateFile(TOsFile AFile, std::int64_t ASize);
/// Whether AFileName names a file (not a folder).
bool OsFileExists(const std::string& AFileName);
/// What separates the folders of a list such as PATH: ':' on Linux, ';' on Windows, where a
/// folder starts with a drive letter and its colon.
char PathListSeparator();

}  // namespace ko
