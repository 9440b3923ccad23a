// Where kofetch writes one URL's body: standard output or a file, written through as the body
// arrives. A file is opened at the first byte (or at the end, for an empty body), so a URL that
// fails before its body makes no file; the client sees a stream that only grows.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "KofetchConsole.h"
#include "ko/platform/Exception.h"
#include "ko/platform/Streams.h"

namespace ko::kofetch {

/// A body grew past --max-filesize (exit code 63, as curl's).
KO_PLATFORM_EXCEPTION(EKofetchFileTooLarge, Exception);

class TKofetchSink : public TStream {
public:
    /// Standard output.
    TKofetchSink();
    /// The file AFileName, opened as AMode says when the first byte comes.
    TKofetchSink(std::string AFileName, TOutputMode AMode);
    ~TKofetchSink() override;

    /// The sink is written only; raises EReadError.
    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    /// Writes all Count bytes as body bytes (or counts them only while discarding); raises
    /// EWriteError with the system's reason, EFCreateError when the file cannot be made, and
    /// EKofetchFileTooLarge past the limit.
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    /// Answers the count of body bytes; raises EStreamError for any other position, as what was
    /// written cannot be taken back.
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    std::int64_t Size() override { return bodyBytes_; }
    /// A larger size is a hint and ignored; a smaller one raises EStreamError.
    void SetSize(std::int64_t NewSize) override;

    /// Writes text that is not body (a response head); not counted, and not held back by
    /// discarding.
    void WriteText(const std::string& AText);
    /// Body bytes from now on are counted but not written (the body of an answer -f refuses).
    void SetDiscarding(bool ADiscarding) { discarding_ = ADiscarding; }
    /// Body bytes past ABytes raise EKofetchFileTooLarge; 0 for no limit.
    void SetLimit(std::int64_t ABytes) { limit_ = ABytes; }
    /// Names the file still to be opened (-J's name from the answer); raises EStreamError once
    /// the file is open.
    void Rename(std::string AFileName, TOutputMode AMode);
    /// Makes the file of an empty body, as a body that came whole makes its file.
    void Finish();

    /// Body bytes written (or counted) so far.
    std::int64_t BodyBytes() const { return bodyBytes_; }
    /// Whether the sink is a file named on the command line.
    bool IsNamedFile() const { return fileName_.has_value(); }
    /// The file's name; "" for standard output.
    std::string FileName() const { return fileName_.value_or(""); }

private:
    TOutputChannel& Output();

    std::optional<std::string> fileName_;
    TOutputMode mode_ = omReplace;
    std::unique_ptr<TOutputChannel> output_;
    std::int64_t bodyBytes_ = 0;
    std::int64_t limit_ = 0;
    bool discarding_ = false;
};

}  // namespace ko::kofetch
