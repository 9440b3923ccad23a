// Running the built kofetch binary from a test: its exit code, output and messages, in a
// session of its own (no controlling terminal unless the test hands it one), killed by its
// process id when it outlasts its time.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "support/PeerServer.h"
#include "support/TempFolder.h"

namespace ko::test {

struct TRunResult {
    int ExitCode = -1;
    std::string Out;
    std::string Err;
};

struct TRunSetup {
    int ErrorFd = -1;     // standard error goes here instead of into Err
    int TerminalFd = -1;  // a pseudo-terminal's side that becomes the controlling terminal
    int TimeoutMs = 30000;
    std::string Stdin;       // what kofetch reads on standard input (nothing by default)
    std::string WorkingDir;  // where it runs; empty: the test's own folder
    // Set for kofetch alone. The proxy variables of the test's own environment are never
    // passed on: a run goes through a proxy only when its test names one here.
    std::vector<std::pair<std::string, std::string>> Environment;
};

// A temporary folder for one test's files, removed with everything in it.
class TempFolder : public TTempFolder {
public:
    TempFolder() : TTempFolder("ko-kofetch") {
        if (!Ready()) throw std::runtime_error("no temporary folder could be made");
    }
};

inline std::string KofetchPath() {
#ifdef KOFETCH_PATH
    return KOFETCH_PATH;
#else
    return {};
#endif
}

#define KOFETCH_OR_SKIP()                                               \
    if (::ko::test::KofetchPath().empty()) {                            \
        GTEST_SKIP() << "kofetch is not built (KO_BUILD_PROGRAMS off)"; \
    }

namespace detail {

// In the child, before exec: a new session, so kofetch can never reach the terminal the tests
// run in (a pass-phrase prompt would wait there for ever), or the test's terminal instead.
inline void SetChildEnvironment(
    const std::vector<std::pair<std::string, std::string>>& AEnvironment) {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                             "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
        ::unsetenv(name);
    for (const auto& [name, value] : AEnvironment) ::setenv(name.c_str(), value.c_str(), 1);
}

[[noreturn]] inline void ExecKofetch(std::vector<char*>& AArgv, int AIn, int AOut, int AErr,
                                     int ATerminal, const std::string& AWorkingDir,
                                     const std::vector<std::pair<std::string, std::string>>&
                                         AEnvironment = {}) {
    ::setsid();
    SetChildEnvironment(AEnvironment);
    if (!AWorkingDir.empty() && ::chdir(AWorkingDir.c_str()) != 0) ::_exit(126);
    if (ATerminal >= 0) ::ioctl(ATerminal, TIOCSCTTY, 0);
    ::dup2(AIn, STDIN_FILENO);
    ::dup2(AOut, STDOUT_FILENO);
    ::dup2(AErr, STDERR_FILENO);
    ::execv(AArgv[0], AArgv.data());
    ::_exit(127);
}

inline int AwaitExit(pid_t APid, int ATimeoutMs) {
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
    while (::waitpid(APid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(APid, SIGKILL);
            ::waitpid(APid, &status, 0);
            ADD_FAILURE() << "kofetch did not end within " << ATimeoutMs << " ms";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace detail

// Runs the program at AProgram with AArguments; its output and errors land in temporary files
// (its errors on ASetup.ErrorFd instead when that is given, and Err stays empty).
inline TRunResult RunProgram(const std::string& AProgram,
                             const std::vector<std::string>& AArguments,
                             const TRunSetup& ASetup = {}) {
    TempFolder folder;
    const std::string outFile = folder.File("out"), errFile = folder.File("err");
    std::vector<std::string> words{AProgram};
    words.insert(words.end(), AArguments.begin(), AArguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = ASetup.ErrorFd >= 0
                        ? ::fcntl(ASetup.ErrorFd, F_DUPFD_CLOEXEC, 0)
                        : ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const std::string inFile = folder.File("in");
    WriteWholeFile(inFile, ASetup.Stdin);
    const int in = ::open(inFile.c_str(), O_RDONLY | O_CLOEXEC);
    const pid_t pid = ::fork();
    if (pid == 0)
        detail::ExecKofetch(argv, in, out, err, ASetup.TerminalFd, ASetup.WorkingDir,
                            ASetup.Environment);
    ::close(out);
    ::close(err);
    ::close(in);
    TRunResult result;
    result.ExitCode = detail::AwaitExit(pid, ASetup.TimeoutMs);
    result.Out = ReadWholeFile(outFile);
    result.Err = ReadWholeFile(errFile);
    return result;
}

// Runs kofetch as RunProgram runs a program.
inline TRunResult RunKofetch(const std::vector<std::string>& AArguments,
                             const TRunSetup& ASetup = {}) {
    return RunProgram(KofetchPath(), AArguments, ASetup);
}

// How often APart occurs in AText, overlaps counted.
inline std::size_t CountOf(const std::string& AText, const std::string& APart) {
    std::size_t count = 0;
    for (std::size_t at = AText.find(APart); at != std::string::npos;
         at = AText.find(APart, at + 1))
        ++count;
    return count;
}

// Appends AUrls to AArguments.
inline std::vector<std::string> WithUrls(std::vector<std::string> AArguments,
                                         const std::vector<std::string>& AUrls) {
    AArguments.insert(AArguments.end(), AUrls.begin(), AUrls.end());
    return AArguments;
}

}  // namespace ko::test
