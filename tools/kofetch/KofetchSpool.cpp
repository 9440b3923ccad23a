// Making private temporary folders and copying standard input into them.
#include "KofetchSpool.h"

#include <filesystem>
#include <random>
#include <system_error>
#include <vector>

#include "KofetchConsole.h"
#include "ko/platform/Exception.h"
#include "ko/platform/Streams.h"

namespace ko::kofetch {

namespace {

constexpr std::size_t CopyChunkSize = 64 * 1024;

[[noreturn]] void RaiseNoTemporaryFolder(const std::error_code& AFailure) {
    throw EFCreateError("Cannot create a temporary folder for standard input" +
                        (AFailure ? ". " + AFailure.message() : std::string()));
}

}  // namespace

std::string RandomAlphanumerics(std::size_t ACount) {
    static constexpr char Alphabet[] =
        "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::random_device random;
    // Both bounds are inclusive and sizeof counts the closing zero: 63 bytes give indexes 0 to 61,
    // one for each of the 62 characters.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof(Alphabet) - 2);
    std::string text;
    for (std::size_t i = 0; i < ACount; ++i) text += Alphabet[pick(random)];
    return text;
}

TPrivateFolder::TPrivateFolder() {
    namespace fs = std::filesystem;
    std::error_code failure;
    const fs::path temporary = fs::temp_directory_path(failure);
    // create_directory answers false without a failure when the name is taken.
    for (int attempt = 0; attempt < 10 && path_.empty() && !failure; ++attempt) {
        const fs::path candidate = temporary / ("kofetch-" + RandomAlphanumerics(24));
        // path_ is set only when this call made the folder, so one that already existed is neither
        // used nor removed.
        if (fs::create_directory(candidate, failure)) path_ = candidate.string();
    }
    // After ten taken names failure is still clear, and the message then carries no reason.
    if (path_.empty()) RaiseNoTemporaryFolder(failure);
    // The folder was made with default permissions; they are narrowed here, before the constructor
    // returns and a file can be put in.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::replace, failure);
    if (!failure) return;
    // A constructor that throws gets no destructor call, so the folder must be removed by hand.
    Remove();
    RaiseNoTemporaryFolder(failure);
}

TPrivateFolder::~TPrivateFolder() {
    Remove();
}

void TPrivateFolder::Remove() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

// If the copying throws, folder_ is already complete, so its destructor removes the partial copy.
TStandardInputCopy::TStandardInputCopy() : fileName_(folder_.File("stdin")) {
    TFileStream file(fileName_, fmCreate);
    std::vector<char> buffer(CopyChunkSize);
    try {
        while (const std::int64_t read = ReadStandardInput(
                   buffer.data(), static_cast<std::int64_t>(buffer.size())))
            file.WriteBuffer(buffer.data(), read);
    } catch (const EWriteError&) {
        // Only write failures are reworded to name the file; read failures pass through unchanged.
        throw EWriteError("Cannot write standard input to \"" + fileName_ + "\"");
    }
}

}  // namespace ko::kofetch
