// The certificates of the TLS tests: tests/peers/make_test_pki.sh run once per test process into
// a temporary folder, which is removed when the process ends. The script's header lists the
// files (CA, leaves for localhost, an expired one, a chain, a client certificate, ...).
//
// A Windows test program cannot start the script, nor the openssl command it runs: there the
// build has run it once into a folder beside the program (tests/CMakeLists.txt names it with
// KO_TEST_PKI_BESIDE_PROGRAM), which the tests share and leave in place.
//
//     if (auto why = TestPki::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why;
//     tls.SSLOptions()->SetRootCertFile(TestPki::Path("ca.pem"));
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#ifdef _WIN32
#include "support/ProgramFolder.h"
#else
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "support/ChildProcess.h"
#include "support/PeerServer.h"
#endif

namespace ko::test {

class TestPki {
public:
    /// Why the certificates cannot be had here ("" when they can): for GTEST_SKIP. The first
    /// call of the process makes them (on Windows, looks for the build's).
    static std::string WhyUnavailable() { return Instance().why_; }

    /// The folder holding the certificates. Raises std::runtime_error with the reason when they
    /// could not be made.
    static const std::string& Folder() {
        const TestPki& pki = Instance();
        if (!pki.why_.empty()) throw std::runtime_error(pki.why_);
        return pki.folder_;
    }

    /// Folder() + "/" + Name, e.g. Path("server.pem"). Raises as Folder() does.
    static std::string Path(const std::string& Name) { return Folder() + "/" + Name; }

    TestPki(const TestPki&) = delete;
    TestPki& operator=(const TestPki&) = delete;

private:
#ifdef _WIN32
    TestPki() {
#ifdef KO_TEST_PKI_BESIDE_PROGRAM
        folder_ = (ProgramFolder() / KO_TEST_PKI_BESIDE_PROGRAM).string();
        if (!std::filesystem::exists(std::filesystem::path(folder_) / ".complete"))
            why_ = folder_ + " holds no complete set of test certificates: build the tests again";
#else
        why_ = "the build made no test certificates: it needs bash and the openssl command";
#endif
    }
#else
    TestPki() {
        if (FindProgram("openssl").empty()) {
            why_ = "the openssl command is not installed (scripts/install-deps.sh installs it)";
            return;
        }
        std::string bash = FindProgram("bash");
        std::string pattern = (std::filesystem::temp_directory_path() / "ko-pki-XXXXXX").string();
        if (bash.empty() || ::mkdtemp(pattern.data()) == nullptr) {
            why_ = bash.empty() ? "bash is not installed" : "mkdtemp: " + ErrnoText();
            return;
        }
        folder_ = pattern;
        std::string script = (PeersDirectory() / "make_test_pki.sh").string();
        std::string log = folder_ + "/make_test_pki.log";
        ChildProcess make(bash, {script, folder_}, log);
        std::string end = make.WaitForExit(60000);
        if (end != "exit code 0") why_ = script + " failed (" + end + "): " + ReadWholeFile(log);
    }

    ~TestPki() {
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }

    static std::string ErrnoText() {
        return std::strerror(errno);
    }
#endif

    // Made or found on first use; a folder the process made goes with the other statics when it
    // exits.
    static const TestPki& Instance() {
        static const TestPki pki;
        return pki;
    }

    std::string folder_;
    std::string why_;
};

#ifndef _WIN32
/// Makes AFolder a hashed folder of trusted roots, as a system keeps them: the test authority's
/// ca.pem, linked under the hash of its name as "openssl rehash" links it. Raises
/// std::runtime_error with openssl's words when that fails, and as TestPki::Path does.
inline void MakeHashedRoots(const std::string& AFolder) {
    WriteWholeFile(AFolder + "/ca.pem", ReadWholeFile(TestPki::Path("ca.pem")));
    const std::string log = AFolder + ".log";
    ChildProcess rehash(FindProgram("openssl"), {"rehash", AFolder}, log);
    const std::string end = rehash.WaitForExit(20000);
    if (end != "exit code 0")
        throw std::runtime_error("openssl rehash " + AFolder + " (" + end +
                                 "): " + ReadWholeFile(log));
}
#endif

}  // namespace ko::test
