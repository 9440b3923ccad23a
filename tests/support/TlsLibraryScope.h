// The TLS binding is process-wide: a test that names other library files, or needs the library
// started afresh, stops it and puts the names it found back when it ends.
#pragma once

#include "ko/tls/KoSSLOpenSSLHeaders.h"

namespace ko::test {

/// Stops the TLS library and keeps its file name choices; optionally names other files for the scope.
/// At the end the library is stopped again and the kept names are back, so the next user starts
/// the real library as a new process would.
class TTlsLibraryScope {
public:
    TTlsLibraryScope() : saved_(ossl::TlsLibraryNameChoices()) { ossl::StopTlsLibrary(); }
    explicit TTlsLibraryScope(const ossl::TKoTlsLibraryNames& ANames) : TTlsLibraryScope() {
        ossl::SetTlsLibraryNames(ANames);
    }
    ~TTlsLibraryScope() {
        ossl::StopTlsLibrary();
        ossl::SetTlsLibraryNameChoices(saved_);
    }
    TTlsLibraryScope(const TTlsLibraryScope&) = delete;
    TTlsLibraryScope& operator=(const TTlsLibraryScope&) = delete;

    /// The first of the names in use when the scope began.
    const ossl::TKoTlsLibraryNames& SavedNames() const { return saved_.front(); }

private:
    std::vector<ossl::TKoTlsLibraryNames> saved_;
};

}  // namespace ko::test
