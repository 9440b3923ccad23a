// The few things kofetch asks of the operating system beyond the library: writing to standard
// output and error, telling whether standard error is a terminal, writing an output file, and
// asking for a line on the terminal without showing it. posix/KofetchConsole.cpp and
// windows/KofetchConsole.cpp answer them; the build takes the one of its system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ko::kofetch {

enum TConsoleStream { csOutput, csError };

/// Writes AText to standard output or error at once, unbuffered, byte for byte (on Windows too
/// no "\n" becomes "\r\n" on standard output, which carries bodies). A failed write is not
/// reported: there is nowhere left to report it.
void WriteToConsole(TConsoleStream AStream, std::string_view AText);

/// Whether standard error is a terminal (a console on Windows), where a progress bar belongs.
bool IsErrorTerminal();

/// Sends what goes to standard error from now on to AFile instead ("-": standard output), as
/// --stderr does. Raises EFCreateError naming the file.
void RedirectErrors(const std::string& AFile);

/// Reads standard input to its end, in binary (a -d @- body, a -K - file). Later calls get "".
std::string ReadStandardInput();

/// Reads up to ACount bytes of standard input into ABuffer; 0 at its end.
std::int64_t ReadStandardInput(char* ABuffer, std::int64_t ACount);

/// The longest line AskOnTerminal reads; the rest of a longer one is left unread.
inline constexpr std::size_t LongestTerminalLine = 1024;

/// Shows APrompt on the process's terminal (not on standard input or error, where a body or a
/// pipe may be) and reads one line there without echo, without its line break. Nothing when
/// the process has no terminal.
std::optional<std::string> AskOnTerminal(const std::string& APrompt);

/// Where bodies go: standard output, or a file created for the run. Written through, each
/// write in full or not at all; bytes go as they are.
/// How an output file is opened.
enum TOutputMode {
    omReplace,   // created, or emptied when it exists
    omAppend,    // created, or written after what it holds (-C)
    omCreateNew  // created; one that exists is a failure (-J never overwrites)
};

class TOutputChannel {
public:
    /// Standard output.
    TOutputChannel();
    /// Opens AFileName as AMode says; raises EFCreateError naming it and the system's reason.
    explicit TOutputChannel(const std::string& AFileName, TOutputMode AMode = omReplace);
    ~TOutputChannel();
    TOutputChannel(const TOutputChannel&) = delete;
    TOutputChannel& operator=(const TOutputChannel&) = delete;

    /// Writes all ACount bytes of ABytes; raises EWriteError naming the output and the
    /// system's reason.
    void WriteAll(const char* ABytes, std::int64_t ACount);
    /// "standard output" or the file's name, for messages.
    const std::string& Name() const { return name_; }
    /// Whether the channel is a file named on the command line.
    bool IsNamedFile() const { return ownsDescriptor_; }

private:
    int descriptor_;  // the C library's file descriptor, on Windows too
    bool ownsDescriptor_;
    std::string name_;
};

}  // namespace ko::kofetch
