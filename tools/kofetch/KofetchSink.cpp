// Writing bodies straight to the output, one write per piece the client hands over.
#include "KofetchSink.h"

namespace ko::kofetch {

TKofetchSink::TKofetchSink() = default;

TKofetchSink::TKofetchSink(const std::string& AFileName) : output_(AFileName) {}

TKofetchSink::~TKofetchSink() = default;

std::int64_t TKofetchSink::Read(void*, std::int64_t) {
    throw EReadError("The output " + output_.Name() + " cannot be read");
}

std::int64_t TKofetchSink::Write(const void* Buffer, std::int64_t Count) {
    output_.WriteAll(static_cast<const char*>(Buffer), Count);
    bodyBytes_ += Count;
    return Count;
}

std::int64_t TKofetchSink::Seek(std::int64_t Offset, TSeekOrigin Origin) {
    const std::int64_t target = Origin == soBeginning ? Offset : bodyBytes_ + Offset;
    if (target != bodyBytes_)
        throw EStreamError("The output " + output_.Name() + " cannot take back what was written");
    return bodyBytes_;
}

void TKofetchSink::SetSize(std::int64_t NewSize) {
    if (NewSize < bodyBytes_)
        throw EStreamError("The output " + output_.Name() + " cannot take back what was written");
}

void TKofetchSink::WriteText(const std::string& AText) {
    output_.WriteAll(AText.data(), static_cast<std::int64_t>(AText.size()));
}

}  // namespace ko::kofetch
