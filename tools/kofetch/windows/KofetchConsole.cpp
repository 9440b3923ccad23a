// kofetch's console and output file on Windows: the C library's descriptors in binary mode for
// bodies, and the console's own input with its echo turned off for a pass phrase.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "KofetchConsole.h"
#include "ko/platform/Exception.h"

namespace ko::kofetch {

namespace {

// The C library opens standard output in text mode, where each "\n" of a body would become
// "\r\n". Standard error stays in text mode: it carries only lines meant for people.
int StandardOutputDescriptor() {
    static const int descriptor = [] {
        const int standardOutput = _fileno(stdout);
        _setmode(standardOutput, _O_BINARY);
        return standardOutput;
    }();
    return descriptor;
}

void WriteTo(int ADescriptor, std::string_view AText) {
    [[maybe_unused]] int written =
        _write(ADescriptor, AText.data(), static_cast<unsigned int>(AText.size()));
}

// A console handle closed when it goes out of use.
class TConsoleHandle {
public:
    explicit TConsoleHandle(const char* AName)
        : handle_(CreateFileA(AName, GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                              nullptr)) {}
    ~TConsoleHandle() {
        if (IsOpen()) CloseHandle(handle_);
    }
    TConsoleHandle(const TConsoleHandle&) = delete;
    TConsoleHandle& operator=(const TConsoleHandle&) = delete;

    bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE Handle() const { return handle_; }

private:
    HANDLE handle_;
};

void WriteToHandle(const TConsoleHandle& AConsole, std::string_view AText) {
    DWORD written = 0;
    if (AConsole.IsOpen())
        WriteFile(AConsole.Handle(), AText.data(), static_cast<DWORD>(AText.size()), &written,
                  nullptr);
}

std::string ReadLine(const TConsoleHandle& AConsole) {
    std::string line;
    char c = 0;
    DWORD read = 0;
    while (line.size() < LongestTerminalLine &&
           ReadFile(AConsole.Handle(), &c, 1, &read, nullptr) && read == 1 && c != '\n')
        if (c != '\r') line += c;
    return line;
}

}  // namespace

void WriteToConsole(TConsoleStream AStream, std::string_view AText) {
    WriteTo(AStream == csOutput ? StandardOutputDescriptor() : _fileno(stderr), AText);
}

// Asked of the console itself: _isatty also answers yes for the NUL device.
bool IsErrorTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

// The console, not standard input: the body or a pipe may be there.
std::optional<std::string> AskOnTerminal(const std::string& APrompt) {
    const TConsoleHandle input("CONIN$");
    if (!input.IsOpen()) return std::nullopt;
    const TConsoleHandle output("CONOUT$");
    DWORD saved = 0;
    const bool canHideEcho = GetConsoleMode(input.Handle(), &saved) != 0;
    if (canHideEcho) {
        // Keys typed before the prompt are not taken for the pass phrase; the echo goes before
        // the prompt, so nothing typed after it is shown. Echo needs line input.
        FlushConsoleInputBuffer(input.Handle());
        SetConsoleMode(input.Handle(),
                       (saved | ENABLE_LINE_INPUT) & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    }
    WriteToHandle(output, APrompt);
    std::string line = ReadLine(input);
    if (canHideEcho) SetConsoleMode(input.Handle(), saved);
    WriteToHandle(output, "\r\n");
    return line;
}

TOutputChannel::TOutputChannel()
    : descriptor_(StandardOutputDescriptor()), ownsDescriptor_(false), name_("standard output") {}

namespace {

int OpenFlags(TOutputMode AMode) {
    const int common = _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT;
    switch (AMode) {
        case omAppend:
            return common | _O_APPEND;
        case omCreateNew:
            return common | _O_EXCL;
        default:
            return common | _O_TRUNC;
    }
}

int StandardInputDescriptor() {
    static const int descriptor = [] {
        const int standardInput = _fileno(stdin);
        _setmode(standardInput, _O_BINARY);
        return standardInput;
    }();
    return descriptor;
}

}  // namespace

void RedirectErrors(const std::string& AFile) {
    if (AFile == "-") {
        _dup2(StandardOutputDescriptor(), _fileno(stderr));
        return;
    }
    const int descriptor = _open(AFile.c_str(), OpenFlags(omReplace), _S_IREAD | _S_IWRITE);
    if (descriptor < 0)
        throw EFCreateError("Cannot create file \"" + AFile + "\". " + std::strerror(errno));
    _dup2(descriptor, _fileno(stderr));
    _close(descriptor);
}

std::int64_t ReadStandardInput(char* ABuffer, std::int64_t ACount) {
    const int got = _read(StandardInputDescriptor(), ABuffer,
                          static_cast<unsigned int>(std::min<std::int64_t>(ACount, 1 << 30)));
    if (got < 0)
        throw EReadError(std::string("Cannot read standard input. ") + std::strerror(errno));
    return got;
}

TOutputChannel::TOutputChannel(const std::string& AFileName, TOutputMode AMode)
    : descriptor_(_open(AFileName.c_str(), OpenFlags(AMode), _S_IREAD | _S_IWRITE)),
      ownsDescriptor_(true),
      name_(AFileName) {
    if (descriptor_ < 0)
        throw EFCreateError("Cannot create file \"" + AFileName + "\". " + std::strerror(errno));
}

TOutputChannel::~TOutputChannel() {
    if (ownsDescriptor_) _close(descriptor_);
}

void TOutputChannel::WriteAll(const char* ABytes, std::int64_t ACount) {
    // One call takes an unsigned int and answers an int: long counts go in pieces.
    constexpr std::int64_t LongestWrite = 1 << 30;
    while (ACount > 0) {
        const auto piece = static_cast<unsigned int>(ACount < LongestWrite ? ACount : LongestWrite);
        const int written = _write(descriptor_, ABytes, piece);
        if (written <= 0)
            throw EWriteError("Cannot write to " + name_ + ". " + std::strerror(errno));
        ABytes += written;
        ACount -= written;
    }
}

}  // namespace ko::kofetch
