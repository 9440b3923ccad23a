// Where a response body goes: a string, a file or a caller's sink, counted and reported to the
// progress callback as it arrives. The HTTP client sees a stream that only grows.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ko/fetch/Request.h"
#include "ko/platform/Streams.h"

namespace ko {

class BodyTarget : public TStream {
public:
    /// Appends to `text`.
    static std::unique_ptr<BodyTarget> IntoString(std::string& text, ProgressCallback progress);
    /// Hands each piece to `sink`.
    static std::unique_ptr<BodyTarget> IntoSink(BodySink sink, ProgressCallback progress);
    /// Writes into a temporary file beside `file`, which Commit renames to `file`: a failed
    /// request leaves an earlier file of that name as it was. Raises FetchError
    /// (FetchFailure::WriteFailed) naming the file when it cannot be made.
    static std::unique_ptr<BodyTarget> IntoFile(const std::filesystem::path& file,
                                                ProgressCallback progress);
    ~BodyTarget() override;

    /// The body is written only; raises EReadError.
    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    /// Takes all Count bytes; raises FetchError: Cancelled when the sink or the progress
    /// callback says so, WriteFailed when the file cannot take them.
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    /// Answers the count of bytes written; any other position raises EStreamError.
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    std::int64_t Size() override { return static_cast<std::int64_t>(written_); }
    /// A larger size is a hint and ignored; a smaller one raises EStreamError.
    void SetSize(std::int64_t NewSize) override;

    /// The size the body will have (0: unknown), for the progress callback.
    void ExpectSize(std::uint64_t total) { total_ = total; }
    /// After the whole body: the last progress call, and the file moved into place.
    void Commit();

private:
    using Writer = std::function<void(std::string_view)>;
    BodyTarget(Writer writer, ProgressCallback progress);
    void Report(bool last);

    Writer writer_;
    ProgressCallback progress_;
    std::uint64_t written_ = 0;
    std::uint64_t total_ = 0;
    std::chrono::steady_clock::time_point lastReport_{};
    // A file's: the temporary file and the name it takes at the end.
    std::unique_ptr<std::ofstream> file_;
    std::filesystem::path temporary_{};
    std::filesystem::path final_{};
};

}  // namespace ko
