/*
 * Passes the pieces of a response body to a writer function chosen by the factory, counting the
 * bytes and reporting progress on the way. Write calls the writer, then adds to the count, then
 * lets Report decide whether the callback is due. For a file, the pieces go to a temporary one,
 * and Commit must be called once after the last piece to give it its final name; destroying the
 * target before that discards it. Failures and cancellations leave as exceptions.
 */
#include "ko/fetch/BodyTarget.h"

#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>
#include <utility>

#include "ko/fetch/FetchError.h"
#include "ko/platform/Exception.h"

namespace ko {

namespace {

// About 20 calls a second, whatever the pace of the pieces.
constexpr std::chrono::milliseconds ReportInterval{50};

// Staying in the target's folder lets the final rename work within one file system, and the random
// tag keeps simultaneous downloads of the same file apart.
std::filesystem::path TemporaryBeside(const std::filesystem::path& AFile) {
    std::random_device random;
    const auto tag = std::to_string(random()) + std::to_string(random());
    std::filesystem::path temporary = AFile;
    temporary += ".ko-" + tag + ".part";
    return temporary;
}

[[noreturn]] void RaiseWriteFailed(const std::filesystem::path& AFile, const std::string& AWhat) {
    throw FetchError(FetchFailure::WriteFailed, "cannot write " + AFile.string() + ": " + AWhat);
}

}  // namespace

BodyTarget::BodyTarget(Writer writer, ProgressCallback progress)
    : writer_(std::move(writer)), progress_(std::move(progress)) {}

BodyTarget::~BodyTarget() {
    if (!file_) return;
    // Not committed: the request failed, and the part it wrote goes.
    file_.reset();
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove(temporary_, ignored);
}

std::unique_ptr<BodyTarget> BodyTarget::IntoString(std::string& text, ProgressCallback progress) {
    // The string is captured by reference, so it must outlive the target.
    return std::unique_ptr<BodyTarget>(new BodyTarget(
        [&text](std::string_view piece) { text.append(piece); }, std::move(progress)));
}

std::unique_ptr<BodyTarget> BodyTarget::IntoSink(BodySink sink, ProgressCallback progress) {
    return std::unique_ptr<BodyTarget>(new BodyTarget(
        [sink = std::move(sink)](std::string_view piece) {
            if (!sink(piece))
                throw FetchError(FetchFailure::Cancelled, "the body's sink cancelled the request");
        },
        std::move(progress)));
}

std::unique_ptr<BodyTarget> BodyTarget::IntoFile(const std::filesystem::path& file,
                                                 ProgressCallback progress) {
    std::unique_ptr<BodyTarget> target(new BodyTarget({}, std::move(progress)));
    target->final_ = file;
    target->temporary_ = TemporaryBeside(file);
    target->file_ =
        std::make_unique<std::ofstream>(target->temporary_, std::ios::binary | std::ios::trunc);
    if (!*target->file_) RaiseWriteFailed(file, std::strerror(errno));
    // The writer borrows the stream that file_ owns, so nothing may be written once Commit has
    // released it.
    std::ofstream* stream = target->file_.get();
    target->writer_ = [stream, file](std::string_view piece) {
        stream->write(piece.data(), static_cast<std::streamsize>(piece.size()));
        if (!*stream) RaiseWriteFailed(file, std::strerror(errno));
    };
    return target;
}

std::int64_t BodyTarget::Read(void*, std::int64_t) {
    throw EReadError("Stream read error");
}

std::int64_t BodyTarget::Write(const void* Buffer, std::int64_t Count) {
    if (Count <= 0) return 0;
    writer_(std::string_view(static_cast<const char*>(Buffer), static_cast<std::size_t>(Count)));
    // Reached only if the writer did not throw, so a refused piece is not counted.
    written_ += static_cast<std::uint64_t>(Count);
    Report(false);
    return Count;
}

std::int64_t BodyTarget::Seek(std::int64_t Offset, TSeekOrigin Origin) {
    const auto written = static_cast<std::int64_t>(written_);
    // Only spellings of the current end pass: after 100 bytes, soBeginning with 100 is accepted
    // and with 0 raises.
    const bool here = (Origin == soCurrent && Offset == 0) ||
                      (Origin == soBeginning && Offset == written) ||
                      (Origin == soEnd && Offset == 0);
    if (!here) throw EStreamError("a body being received cannot be rewound");
    return written;
}

void BodyTarget::SetSize(std::int64_t NewSize) {
    if (NewSize < static_cast<std::int64_t>(written_))
        throw EStreamError("a body being received cannot be cut short");
}

void BodyTarget::Commit() {
    // This comes before the rename, so a callback that cancels here still leaves the earlier file
    // untouched.
    Report(true);
    if (!file_) return;
    // Closing flushes buffered bytes, so a write error may first show in the check that follows.
    file_->close();
    if (!*file_) RaiseWriteFailed(final_, std::strerror(errno));
    file_.reset();
    std::error_code failure;
    std::filesystem::rename(temporary_, final_, failure);
    if (failure) {
        std::filesystem::remove(temporary_, failure);
        RaiseWriteFailed(final_, failure.message());
    }
}

void BodyTarget::Report(bool last) {
    if (!progress_) return;
    const auto now = std::chrono::steady_clock::now();
    // After a report, pieces arriving 20 or 49 ms later are skipped and one at 50 ms is reported;
    // the last call skips this test so the final count gets through.
    if (!last && now - lastReport_ < ReportInterval) return;
    lastReport_ = now;
    if (!progress_(written_, total_))
        throw FetchError(FetchFailure::Cancelled, "the progress callback cancelled the request");
}

}  // namespace ko
