// Private temporary files: a folder only its owner may enter, and standard input copied into
// it, so that a body read from standard input has a length to announce and can be sent again
// (after a redirect or a challenge) without being held in memory.
#pragma once

#include <cstddef>
#include <string>

namespace ko::kofetch {

/// ACount letters and digits from the system's random source.
std::string RandomAlphanumerics(std::size_t ACount);

/// A folder in the system's folder for temporary files that only its owner may enter, as
/// standard input may carry secrets; removed with everything in it when the object goes.
class TPrivateFolder {
public:
    /// Raises EFCreateError when no such folder can be made.
    TPrivateFolder();
    ~TPrivateFolder();
    TPrivateFolder(const TPrivateFolder&) = delete;
    TPrivateFolder& operator=(const TPrivateFolder&) = delete;

    std::string File(const std::string& AName) const { return path_ + "/" + AName; }

private:
    void Remove();

    std::string path_;
};

/// Standard input copied to its end into a file of a private folder.
class TStandardInputCopy {
public:
    /// Raises EReadError for standard input, EWriteError for the copy.
    TStandardInputCopy();

    const std::string& FileName() const { return fileName_; }

private:
    TPrivateFolder folder_;  // made first and removed last
    std::string fileName_;
};

}  // namespace ko::kofetch
