// kofetch's console and output file on POSIX systems: file descriptors, and the controlling
// terminal with its echo turned off for a pass phrase.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "KofetchConsole.h"
#include "ko/platform/Exception.h"

namespace ko::kofetch {

namespace {

void WriteTo(int ADescriptor, std::string_view AText) {
    [[maybe_unused]] ssize_t written = ::write(ADescriptor, AText.data(), AText.size());
}

std::string ReadLine(int ADescriptor) {
    std::string line;
    char c = 0;
    while (line.size() < LongestTerminalLine && ::read(ADescriptor, &c, 1) == 1 && c != '\n')
        if (c != '\r') line += c;
    return line;
}

}  // namespace

void WriteToConsole(TConsoleStream AStream, std::string_view AText) {
    WriteTo(AStream == csOutput ? STDOUT_FILENO : STDERR_FILENO, AText);
}

bool IsErrorTerminal() {
    return ::isatty(STDERR_FILENO) != 0;
}

// The controlling terminal, not standard input: the body or a pipe may be there.
std::optional<std::string> AskOnTerminal(const std::string& APrompt) {
    const int terminal = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0) return std::nullopt;
    termios saved{};
    const bool canHideEcho = ::tcgetattr(terminal, &saved) == 0;
    if (canHideEcho) {
        termios hidden = saved;
        hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // Before the prompt, so nothing typed after it is shown.
        ::tcsetattr(terminal, TCSAFLUSH, &hidden);
    }
    WriteTo(terminal, APrompt);
    std::string line = ReadLine(terminal);
    if (canHideEcho) ::tcsetattr(terminal, TCSAFLUSH, &saved);
    WriteTo(terminal, "\n");
    ::close(terminal);
    return line;
}

TOutputChannel::TOutputChannel()
    : descriptor_(STDOUT_FILENO), ownsDescriptor_(false), name_("standard output") {}

namespace {

int OpenFlags(TOutputMode AMode) {
    switch (AMode) {
        case omAppend:
            return O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC;
        case omCreateNew:
            return O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
        default:
            return O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
    }
}

}  // namespace

void RedirectErrors(const std::string& AFile) {
    if (AFile == "-") {
        ::dup2(STDOUT_FILENO, STDERR_FILENO);
        return;
    }
    const int descriptor = ::open(AFile.c_str(), OpenFlags(omReplace), 0666);
    if (descriptor < 0)
        throw EFCreateError("Cannot create file \"" + AFile + "\". " + std::strerror(errno));
    ::dup2(descriptor, STDERR_FILENO);
    ::close(descriptor);
}

std::int64_t ReadStandardInput(char* ABuffer, std::int64_t ACount) {
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, ABuffer, static_cast<std::size_t>(ACount));
        if (got >= 0) return got;
        if (errno != EINTR)
            throw EReadError(std::string("Cannot read standard input. ") + std::strerror(errno));
    }
}

TOutputChannel::TOutputChannel(const std::string& AFileName, TOutputMode AMode)
    : descriptor_(::open(AFileName.c_str(), OpenFlags(AMode), 0666)),
      ownsDescriptor_(true),
      name_(AFileName) {
    if (descriptor_ < 0)
        throw EFCreateError("Cannot create file \"" + AFileName + "\". " + std::strerror(errno));
}

TOutputChannel::~TOutputChannel() {
    if (ownsDescriptor_) ::close(descriptor_);
}

void TOutputChannel::WriteAll(const char* ABytes, std::int64_t ACount) {
    // A count past 4 GiB would not fit a 32-bit size_t, and one call writes at most 2 GiB
    // anyway: long counts go in pieces.
    constexpr std::int64_t LongestWrite = 1 << 30;
    while (ACount > 0) {
        const auto piece = static_cast<std::size_t>(ACount < LongestWrite ? ACount : LongestWrite);
        const ssize_t written = ::write(descriptor_, ABytes, piece);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0)
            throw EWriteError("Cannot write to " + name_ + ". " + std::strerror(errno));
        ABytes += written;
        ACount -= written;
    }
}

}  // namespace ko::kofetch
