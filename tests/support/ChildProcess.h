// A program started by a test with fork and exec, and stopped by its process id: SIGTERM first,
// SIGKILL after a bounded wait, then reaped with waitpid. Nothing here signals by name.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ko::test {

/// The full path of an installed program: each folder of PATH is tried, then /usr/sbin and /sbin
/// (where servers live, outside an ordinary user's PATH). "" when it is not installed.
inline std::string FindProgram(const std::string& Name) {
    const char* path = std::getenv("PATH");
    std::string folders = std::string(path != nullptr ? path : "") + ":/usr/sbin:/sbin";
    std::istringstream list(folders);
    std::string folder;
    while (std::getline(list, folder, ':')) {
        if (folder.empty()) continue;
        std::string candidate = folder + "/" + Name;
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

class ChildProcess {
public:
    /// Starts Program (a path) with Arguments (argv[1] onwards). Its standard input is
    /// /dev/null; its output and errors are appended to OutputFile, or stay the test's when
    /// OutputFile is "". The program is killed when the thread that started it ends, so a
    /// crashed test leaves nothing running. Raises std::runtime_error when it cannot be started.
    ChildProcess(const std::string& Program, const std::vector<std::string>& Arguments,
                 const std::string& OutputFile = {}) {
        std::vector<std::string> words{Program};
        words.insert(words.end(), Arguments.begin(), Arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);

        int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        int output = OutputFile.empty() ? -1
                                        : ::open(OutputFile.c_str(),
                                                 O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        int report[2] = {-1, -1};
        if (input < 0 || (!OutputFile.empty() && output < 0) || ::pipe2(report, O_CLOEXEC) != 0) {
            std::string text = Failure("cannot prepare " + Program);
            CloseAll({input, output, report[0], report[1]});
            throw std::runtime_error(text);
        }
        pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) RunChild(argv, input, output, report[1], parent);
        int forkError = errno;
        CloseAll({input, output, report[1]});
        if (pid_ < 0) {
            CloseAll({report[0]});
            throw std::runtime_error("fork " + Program + ": " + std::strerror(forkError));
        }
        AwaitExec(Program, report[0]);
    }

    ~ChildProcess() { Stop(); }

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return pid_; }

    /// True while the program runs; reaps it once it has ended.
    bool Running() {
        if (reaped_ || pid_ <= 0) return false;
        pid_t result = ::waitpid(pid_, &status_, WNOHANG);
        if (result == pid_ || (result < 0 && errno == ECHILD)) reaped_ = true;
        return !reaped_;
    }

    /// Waits up to Milliseconds for the program to end by itself, then stops it as Stop does.
    /// Answers how it ended, e.g. "exit code 0".
    std::string WaitForExit(int Milliseconds) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Milliseconds);
        while (Running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return Stop();
    }

    /// Ends the program: SIGTERM, up to GraceMilliseconds for it to exit, then SIGKILL; reaps
    /// it. Answers how it ended, e.g. "exit code 0" or "signal 9". Stopping again only answers.
    std::string Stop(int GraceMilliseconds = 5000) {
        if (Running()) {
            ::kill(pid_, SIGTERM);
            auto deadline =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(GraceMilliseconds);
            while (Running() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (Running()) {
                ::kill(pid_, SIGKILL);
                while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
                }
                reaped_ = true;
            }
        }
        return EndText();
    }

private:
    // Between fork and exec only async-signal-safe calls: the parent may run other threads.
    [[noreturn]] static void RunChild(const std::vector<char*>& Argv, int Input, int Output,
                                      int Report, pid_t Parent) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != Parent) ::_exit(127);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::dup2(Input, STDIN_FILENO);
        if (Output >= 0) {
            ::dup2(Output, STDOUT_FILENO);
            ::dup2(Output, STDERR_FILENO);
        }
        ::execv(Argv[0], Argv.data());
        int error = errno;
        [[maybe_unused]] ssize_t written = ::write(Report, &error, sizeof error);
        ::_exit(127);
    }

    // The report pipe closes on a successful exec; an errno arrives through it when exec failed.
    void AwaitExec(const std::string& Program, int Report) {
        int error = 0;
        ssize_t got;
        while ((got = ::read(Report, &error, sizeof error)) < 0 && errno == EINTR) {
        }
        ::close(Report);
        if (got == static_cast<ssize_t>(sizeof error)) {
            while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
            }
            reaped_ = true;
            throw std::runtime_error("exec " + Program + ": " + std::strerror(error));
        }
    }

    std::string EndText() const {
        if (WIFEXITED(status_)) return "exit code " + std::to_string(WEXITSTATUS(status_));
        if (WIFSIGNALED(status_)) return "signal " + std::to_string(WTERMSIG(status_));
        return "unknown end";
    }

    static std::string Failure(const std::string& What) {
        return What + ": " + std::strerror(errno);
    }

    static void CloseAll(std::initializer_list<int> Fds) {
        for (int fd : Fds)
            if (fd >= 0) ::close(fd);
    }

    pid_t pid_ = -1;
    int status_ = 0;
    bool reaped_ = false;
};

}  // namespace ko::test
