// A fresh folder for the files one test makes, removed with everything in it afterwards. Made
// with std::filesystem alone, so every system's tests get one the same way.
//
//     TTempFolder folder("ko-streams");
//     ASSERT_TRUE(folder.Ready());
//     TFileStream stream(folder.File("saved"), fmCreate);
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace ko::test {

class TTempFolder {
public:
    /// A new folder named APrefix plus a random part, in the system's folder for temporary
    /// files; Ready() is false when none could be made.
    explicit TTempFolder(const std::string& APrefix) {
        std::random_device random;
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            const std::filesystem::path candidate =
                std::filesystem::temp_directory_path() / (APrefix + "-" + std::to_string(random()));
            std::error_code failed;
            // False, without an error, when the name is taken: then another name is tried.
            if (std::filesystem::create_directory(candidate, failed)) path_ = candidate.string();
        }
    }
    ~TTempFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;

    bool Ready() const { return !path_.empty(); }
    const std::string& Path() const { return path_; }
    /// The name of AName inside the folder.
    std::string File(const std::string& AName) const { return path_ + "/" + AName; }

private:
    std::string path_;
};

}  // namespace ko::test
