// kofetch's side of TLS: the handler's settings from the options (roots, certificate, versions,
// ciphers, pinned keys), the pass phrase of an encrypted key (from --pass, else asked once on the
// terminal) and the -v report of each new TLS connection.
#pragma once

#include <optional>
#include <string>

#include "KofetchOptions.h"
#include "ko/platform/DateTime.h"
#include "ko/tls/KoSSLOpenSSL.h"

namespace ko {
class EKoOpenSSLError;
}  // namespace ko

namespace ko::kofetch {

class TKofetchTls {
public:
    /// Sets AHandler up as AOptions say; with -k also warns on standard error. Both must
    /// outlive this object's use by the handler's events.
    TKofetchTls(const TKofetchOptions& AOptions, TKoSSLIOHandlerSocketOpenSSL& AHandler);

    /// Called while AFailure is being handled: raises it again, a loading, cipher, version or
    /// pin file failure as the same class with the option (and its value) added to the message
    /// (the library's message does not say which setting failed). A pin mismatch stays as it is.
    [[noreturn]] void RaiseNamingSetting(const EKoOpenSSLError& AFailure) const;

private:
    void ApplySettings();
    void HookEvents();
    void ProvidePassword(std::string& VPassword);
    void ReportStatus(const std::string& AText);
    void ReportConnection();
    std::string VersionOptions() const;

    const TKofetchOptions& options_;
    TKoSSLIOHandlerSocketOpenSSL& handler_;
    std::optional<std::string> askedPassword_;  // asked once: the library may ask again
};

/// A name in the library's one-line form, "/O=Ko Tests/CN=localhost", as curl shows it:
/// "O=Ko Tests; CN=localhost".
std::string DisplayName(const std::string& AOneLine);

/// A UTC date-time as curl shows a certificate's dates: "Dec  8 20:41:42 2026 GMT"; 0 (a date
/// the library could not read) gives "unknown".
std::string DisplayDate(TDateTime AValue);

}  // namespace ko::kofetch
