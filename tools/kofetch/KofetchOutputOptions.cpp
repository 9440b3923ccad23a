// The output options: where each body goes, which heads are shown, what a refused answer
// writes, and what is said on standard error.
#include "KofetchOptionTable.h"

namespace ko::kofetch {

namespace {

void SetOutput(TKofetchOptions& AOptions, const std::string& AName, const std::string& AValue) {
    if (AValue.empty()) RaiseUsage(AName + " needs a file name");
    AttachOutput(AOptions, AValue);
}

void SetRemoteName(TKofetchOptions& AOptions, const std::string&, const std::string&) {
    AttachOutput(AOptions, std::nullopt);
}

void SetDumpHeader(TKofetchOptions& AOptions, const std::string& AName,
                   const std::string& AValue) {
    if (AValue.empty()) RaiseUsage(AName + " needs a file name (\"-\" for standard output)");
    AOptions.DumpHeader = AValue;
}

void SetErrorFile(TKofetchOptions& AOptions, const std::string& AName, const std::string& AValue) {
    if (AValue.empty()) RaiseUsage(AName + " needs a file name (\"-\" for standard output)");
    AOptions.ErrorFile = AValue;
}

const TOptionEntry Entries[] = {
    {'o', "--output", "FILE", hsOutput,
     "write the body of a URL to FILE instead of standard output (\"-o -\" keeps standard "
     "output); each -o (and -O) takes the next URL without one, in order, and URLs without one "
     "go to standard output. A glob's #1, #2 in FILE are the text each {…} or […] matched",
     SetOutput},
    {'O', "--remote-name", nullptr, hsOutput,
     "write the body into a file named as the URL's last path segment (without its query), in "
     "the current folder or --output-dir; a URL whose path ends in \"/\" has no name and fails "
     "(exit code 23)",
     SetRemoteName},
    {0, "--remote-name-all", nullptr, hsOutput, "as -O for every URL that has no -o",
     SetFlag<&TKofetchOptions::RemoteNameAll>},
    {'J', "--remote-header-name", nullptr, hsOutput,
     "with -O, take the file name from the answer's Content-Disposition (filename*= or "
     "filename=) when it gives one: only its last path segment counts, so it never leaves the "
     "output folder, and a file of that name already there is never overwritten (exit code 23)",
     SetFlag<&TKofetchOptions::RemoteHeaderName>},
    {0, "--output-dir", "DIR", hsOutput, "the folder -o and -O files are made in",
     SetText<&TKofetchOptions::OutputDir>},
    {0, "--create-dirs", nullptr, hsOutput,
     "make the folders an -o file (or --output-dir) names when they are missing",
     SetFlag<&TKofetchOptions::CreateDirs>},
    {'i', "--include", nullptr, hsOutput,
     "write the status line and the response head before each body (also of each redirect "
     "answer followed, and of a refused answer)",
     SetFlag<&TKofetchOptions::IncludeHead>},
    {'I', "--head", nullptr, hsOutput,
     "send HEAD and write the response head only",
     SetFlag<&TKofetchOptions::HeadOnly>},
    {'D', "--dump-header", "FILE", hsOutput,
     "write every response head (those of redirects and of CONNECT answers too) to FILE "
     "(\"-\" for standard output)",
     SetDumpHeader},
    {'#', "--progress-bar", nullptr, hsOutput,
     "draw the progress as a bar of # signs instead of the figures",
     SetFlag<&TKofetchOptions::ProgressBar>},
    {0, "--no-progress-meter", nullptr, hsOutput,
     "no progress meter, and nothing else changes (failures are still reported)",
     SetFlag<&TKofetchOptions::NoProgressMeter>},
    {'s', "--silent", nullptr, hsOutput,
     "no progress meter and no failure messages (the exit code still tells); -S brings the "
     "failure messages back",
     SetFlag<&TKofetchOptions::Silent>},
    {'S', "--show-error", nullptr, hsOutput, "with -s, still report failures",
     SetFlag<&TKofetchOptions::ShowError>},
    {0, "--stderr", "FILE", hsOutput,
     "write what goes to standard error (messages, -v, the progress) to FILE instead (\"-\" "
     "for standard output)",
     SetErrorFile},
    {'f', "--fail", nullptr, hsOutput,
     "an answer of 400 or more is a failure: its body is not written and the exit code is 22. "
     "Without -f such an answer is written like any other and the exit code is 0",
     SetFlag<&TKofetchOptions::Fail>},
    {0, "--fail-with-body", nullptr, hsOutput,
     "as -f, but the body of the refused answer is written",
     SetFlag<&TKofetchOptions::FailWithBody>},
    {0, "--max-filesize", "BYTES", hsOutput,
     "refuse a body larger than BYTES (suffix k, m or g): when its announced length is, before "
     "anything is written, and otherwise once that many bytes came (exit code 63)",
     SetSize<&TKofetchOptions::MaxFileSize>},
};

}  // namespace

std::span<const TOptionEntry> OutputOptions() {
    return Entries;
}

}  // namespace ko::kofetch
