// Where kofetch writes: standard output or a file, written through as the body arrives. The
// client sees a stream that only grows; its position is the count of body bytes written.
#pragma once

#include <cstdint>
#include <string>

#include "KofetchConsole.h"
#include "ko/platform/Streams.h"

namespace ko::kofetch {

class TKofetchSink : public TStream {
public:
    /// Standard output.
    TKofetchSink();
    /// Creates or empties AFileName; raises EFCreateError naming the file and the reason.
    explicit TKofetchSink(const std::string& AFileName);
    ~TKofetchSink() override;

    /// The sink is written only; raises EReadError.
    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    /// Writes all Count bytes as body bytes; raises EWriteError with the system's reason.
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    /// Answers the count of body bytes; raises EStreamError for any other position, as what was
    /// written cannot be taken back.
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    std::int64_t Size() override { return bodyBytes_; }
    /// A larger size is a hint and ignored; a smaller one raises EStreamError.
    void SetSize(std::int64_t NewSize) override;

    /// Writes text that is not body (a response head, the -w text); not counted.
    void WriteText(const std::string& AText);
    /// Body bytes written so far, over all URLs.
    std::int64_t BodyBytes() const { return bodyBytes_; }
    /// Whether the sink is a file named on the command line.
    bool IsNamedFile() const { return output_.IsNamedFile(); }

private:
    TOutputChannel output_;
    std::int64_t bodyBytes_ = 0;
};

}  // namespace ko::kofetch
