// What the fixtures of real test servers share: a fresh temporary folder for the config, the
// documents and the logs; a free loopback port; the server started in the foreground and waited
// for until it listens; stopped by its process id and the folder removed at the end.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/ChildProcess.h"

namespace ko::test {

/// tests/peers/, where the config templates and the scripts of the test servers live.
inline std::filesystem::path PeersDirectory() {
    return std::filesystem::path(__FILE__).parent_path().parent_path() / "peers";
}

inline std::string ReadWholeFile(const std::filesystem::path& Path) {
    std::ifstream file(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

/// Writes Bytes to Path, making the folders on the way. Raises std::runtime_error on failure.
inline void WriteWholeFile(const std::filesystem::path& Path, const std::string& Bytes) {
    std::filesystem::create_directories(Path.parent_path());
    std::ofstream file(Path, std::ios::binary | std::ios::trunc);
    file.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
    if (!file.flush()) throw std::runtime_error("cannot write " + Path.string());
}

/// The config template tests/peers/AName. Raises std::runtime_error when it is missing.
inline std::string ReadPeerTemplate(const std::string& AName) {
    std::string text = ReadWholeFile(PeersDirectory() / AName);
    if (text.empty()) throw std::runtime_error("missing " + (PeersDirectory() / AName).string());
    return text;
}

/// Replaces every Name in Text (a template's "@PORT@") by Value.
inline void ReplaceAll(std::string& Text, const std::string& Name, const std::string& Value) {
    for (std::size_t at = Text.find(Name); at != std::string::npos;
         at = Text.find(Name, at + Value.size()))
        Text.replace(at, Name.size(), Value);
}

/// ARead() once AIsDone accepts what it answers: a server writes its log line on a thread of
/// its own, often just after the client got its answer. Gives up after ten seconds and answers
/// what there is.
template <class Read, class Done>
auto AwaitRead(Read ARead, Done AIsDone) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto read = ARead();
    while (!AIsDone(read) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        read = ARead();
    }
    return read;
}

/// ARead() once it answers at least ACount entries (AwaitRead).
template <class Read>
auto AwaitEntries(std::size_t ACount, Read ARead) {
    return AwaitRead(ARead, [ACount](const auto& AEntries) { return AEntries.size() >= ACount; });
}

/// A port on 127.0.0.1 that was free a moment ago (the kernel's choice for port 0).
inline std::uint16_t FreeLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
              ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    if (fd >= 0) ::close(fd);
    if (!ok) throw std::runtime_error("no free loopback port");
    return ntohs(address.sin_port);
}

/// True when process Pid holds a socket listening on 127.0.0.1:Port (as /proc tells), so a port
/// that another program took in the meantime is never mistaken for the server's.
inline bool ListensOn(pid_t Pid, std::uint16_t Port) {
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", Port);
    std::set<std::string> sockets;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the column names
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
            timeout >> inode;
        if (local == wanted && state == "0A") sockets.insert("socket:[" + inode + "]");
    }
    std::error_code error;
    std::filesystem::directory_iterator fds("/proc/" + std::to_string(Pid) + "/fd", error);
    for (; !error && fds != std::filesystem::directory_iterator(); fds.increment(error)) {
        std::error_code ignored;
        if (sockets.count(std::filesystem::read_symlink(fds->path(), ignored).string()))
            return true;
    }
    return false;
}

class PeerServer {
public:
    virtual ~PeerServer() {
        if (process_) process_->Stop();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    PeerServer(const PeerServer&) = delete;
    PeerServer& operator=(const PeerServer&) = delete;

    std::uint16_t Port() const { return port_; }
    /// The server's temporary folder: config, logs and the document root.
    const std::string& Folder() const { return folder_; }
    /// The folder the server serves files from (Folder()/www).
    std::string DocRoot() const { return folder_ + "/www"; }
    /// "http://127.0.0.1:<port>" followed by Path (which starts with "/").
    std::string Url(const std::string& Path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + Path;
    }
    /// Puts a document of Bytes at UrlPath ("/a/b.txt" or "a/b.txt") below DocRoot().
    void WriteDocument(const std::string& UrlPath, const std::string& Bytes) const {
        // A leading "/" would make the path absolute and escape the document root.
        std::string relative =
            UrlPath.substr(std::min(UrlPath.find_first_not_of('/'), UrlPath.size()));
        WriteWholeFile(std::filesystem::path(DocRoot()) / relative, Bytes);
    }
    /// What the server wrote on its standard output and error.
    std::string Output() const { return ReadWholeFile(OutputFile()); }
    pid_t Pid() const { return process_ ? process_->Pid() : -1; }

protected:
    /// Makes the folder (named after Name) with an empty document root.
    explicit PeerServer(const std::string& Name) {
        std::filesystem::path base = std::filesystem::temp_directory_path();
        std::string pattern = (base / ("ko-" + Name + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
        folder_ = pattern;
        std::filesystem::create_directories(DocRoot());
    }

    /// Starts Program with the arguments that Arguments gives for a port (Arguments may also
    /// write what the server reads, such as its config) and waits until the program listens on
    /// that port. A server that ends first (a port taken meanwhile) is tried on a new port,
    /// three times. With AFixedPort, that port alone is tried, once. Raises std::runtime_error
    /// with the server's output when it never accepts.
    void Start(const std::string& Program,
               const std::function<std::vector<std::string>(std::uint16_t)>& Arguments,
               std::uint16_t AFixedPort = 0) {
        std::string why;
        for (int attempt = 0; attempt < (AFixedPort != 0 ? 1 : 3); ++attempt) {
            port_ = AFixedPort != 0 ? AFixedPort : FreeLoopbackPort();
            std::vector<std::string> arguments = Arguments(port_);
            process_ = std::make_unique<ChildProcess>(Program, arguments, OutputFile());
            why = AwaitAccepting();
            if (why.empty()) return;
            process_->Stop();
        }
        throw std::runtime_error(Program + " did not start: " + why + "\n" + Output());
    }

    std::string OutputFile() const { return folder_ + "/output.log"; }

private:
    // "" once the program listens on the port; otherwise why not.
    std::string AwaitAccepting() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (ListensOn(process_->Pid(), port_)) return {};
            if (!process_->Running()) return "it ended (" + process_->Stop() + ")";
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return "it did not listen on port " + std::to_string(port_) + " within 10 s";
    }

    std::string folder_;
    std::uint16_t port_ = 0;
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace ko::test
