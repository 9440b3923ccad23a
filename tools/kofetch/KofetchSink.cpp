// Writing bodies straight to the output, one write per piece the client hands over.
#include "KofetchSink.h"

namespace ko::kofetch {

TKofetchSink::TKofetchSink() : output_(std::make_unique<TOutputChannel>()) {}

TKofetchSink::TKofetchSink(std::string AFileName, TOutputMode AMode)
    : fileName_(std::move(AFileName)), mode_(AMode) {}

TKofetchSink::~TKofetchSink() = default;

TOutputChannel& TKofetchSink::Output() {
    // A null output_ implies a file name: the constructor for standard output fills output_ at
    // once, so only a named file is opened here.
    if (!output_) output_ = std::make_unique<TOutputChannel>(*fileName_, mode_);
    return *output_;
}

std::int64_t TKofetchSink::Read(void*, std::int64_t) {
    throw EReadError("The output " + FileName() + " cannot be read");
}

std::int64_t TKofetchSink::Write(const void* Buffer, std::int64_t Count) {
    // Checked before writing, and while discarding too: with a limit of 10 and 8 bytes counted, a
    // piece of 3 raises, writes nothing and leaves the count at 8.
    if (limit_ > 0 && bodyBytes_ + Count > limit_)
        throw EKofetchFileTooLarge("Maximum file size exceeded: the body is larger than " +
                                   std::to_string(limit_) + " bytes");
    if (!discarding_) Output().WriteAll(static_cast<const char*>(Buffer), Count);
    // Counted only after WriteAll returns, so a failed write leaves the count as it was.
    bodyBytes_ += Count;
    return Count;
}

std::int64_t TKofetchSink::Seek(std::int64_t Offset, TSeekOrigin Origin) {
    // The position is always the end, so soCurrent and soEnd both start from bodyBytes_.
    const std::int64_t target = Origin == soBeginning ? Offset : bodyBytes_ + Offset;
    if (target != bodyBytes_)
        throw EStreamError("The output " + FileName() + " cannot take back what was written");
    return bodyBytes_;
}

void TKofetchSink::SetSize(std::int64_t NewSize) {
    if (NewSize < bodyBytes_)
        throw EStreamError("The output " + FileName() + " cannot take back what was written");
}

void TKofetchSink::WriteText(const std::string& AText) {
    Output().WriteAll(AText.data(), static_cast<std::int64_t>(AText.size()));
}

void TKofetchSink::Rename(std::string AFileName, TOutputMode AMode) {
    // Standard output is open from construction, so renaming it always raises.
    if (output_) throw EStreamError("The output " + FileName() + " is already open");
    fileName_ = std::move(AFileName);
    mode_ = AMode;
}

void TKofetchSink::Finish() {
    // Asking for the channel opens the file if no write has; a discarded body opens none here.
    if (!discarding_) Output();
}

}  // namespace ko::kofetch
