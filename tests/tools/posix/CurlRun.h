// Running the system's curl and the built kofetch the same way, each in a fresh working folder
// whose files are read back afterwards, so that a test can hold kofetch to what curl does.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "support/ChildProcess.h"
#include "tools/KofetchRun.h"

namespace ko::test {

/// The installed curl, "" when there is none.
inline std::string CurlPath() {
    return FindProgram("curl");
}

/// The regular files in AFolder and below: names relative to it ("d/x/y"), mapped to their bytes.
inline std::map<std::string, std::string> FilesBelow(const std::string& AFolder) {
    std::map<std::string, std::string> files;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator entry(AFolder, error), end;
         !error && entry != end; entry.increment(error)) {
        if (!entry->is_regular_file()) continue;
        const std::string name = std::filesystem::relative(entry->path(), AFolder).generic_string();
        files[name] = ReadWholeFile(entry->path());
    }
    return files;
}

enum class TProgram { Curl, Kofetch };

inline const char* NameOf(TProgram AProgram) {
    return AProgram == TProgram::Curl ? "curl" : "kofetch";
}

/// One run of a program and what it left behind in its working folder.
struct TFolderRun {
    TRunResult Run;
    std::map<std::string, std::string> Files;  // every file of the folder after the run
};

/// Runs AProgram with AArguments in a fresh folder that holds AFiles (relative name → bytes)
/// first, feeding it AStdin; answers how it ended and the folder's files afterwards.
inline TFolderRun RunInFreshFolder(TProgram AProgram, const std::vector<std::string>& AArguments,
                                   const std::map<std::string, std::string>& AFiles,
                                   const std::string& AStdin) {
    TempFolder folder;
    for (const auto& [name, bytes] : AFiles) WriteWholeFile(folder.File(name), bytes);
    const TRunSetup setup{.Stdin = AStdin, .WorkingDir = folder.Path()};
    TFolderRun result;
    result.Run = AProgram == TProgram::Curl ? RunProgram(CurlPath(), AArguments, setup)
                                            : RunKofetch(AArguments, setup);
    result.Files = FilesBelow(folder.Path());
    return result;
}

}  // namespace ko::test
