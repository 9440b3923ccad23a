// Setting the TLS handler up, asking for a pass phrase, and showing what a handshake agreed on.
#include "KofetchTls.h"

#include <cctype>
#include <cstdio>

#include "KofetchConsole.h"
#include "KofetchFailure.h"
#include "ko/core/KoException.h"
#include "ko/tls/KoSSLOpenSSL.h"
#include "ko/tls/KoSSLPinnedKey.h"

namespace ko::kofetch {

namespace {

// The cipher description ends with a line break and pads its columns with runs of blanks.
std::string OneLine(const std::string& AText) {
    std::string line;
    for (char c : AText) {
        const bool blank = c == ' ' || c == '\r' || c == '\n' || c == '\t';
        if (!blank)
            line += c;
        else if (!line.empty() && line.back() != ' ')
            line += ' ';
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

template <typename TFailure>
void RaiseIfOfClass(const EKoOpenSSLError& AFailure, const std::string& ASetting) {
    if (dynamic_cast<const TFailure*>(&AFailure))
        throw TFailure(AFailure.Message() + " (" + ASetting + ")");
}

// The options' "1.2" and "1.3"; anything else (empty) leaves the library's bound.
TKoTLSVersion VersionBound(const std::string& AVersion) {
    if (AVersion == "1.2") return tlsvTLSv1_2;
    if (AVersion == "1.3") return tlsvTLSv1_3;
    return tlsvDefault;
}

bool StartsAttribute(const std::string& AText, std::size_t AAt) {
    std::size_t at = AAt;
    while (at < AText.size() && (std::isalnum(static_cast<unsigned char>(AText[at])) ||
                                 AText[at] == '.' || AText[at] == '-'))
        ++at;
    return at > AAt && at < AText.size() && AText[at] == '=';
}

}  // namespace

TKofetchTls::TKofetchTls(const TKofetchOptions& AOptions, TKoSSLIOHandlerSocketOpenSSL& AHandler)
    : options_(AOptions), handler_(AHandler) {
    ApplySettings();
    HookEvents();
    if (options_.Insecure)
        WriteError("kofetch: warning: -k/--insecure: the server's certificate is not checked\n");
}

void TKofetchTls::ApplySettings() {
    TKoSSLOptions* settings = handler_.SSLOptions();
    settings->SetRootCertFile(options_.CaCertFile);
    // As with curl on Debian, --cacert takes the place of the system's bundle file, whose parse
    // would cost more than the whole fetch; the hashed folder stays, read one root at a time.
    settings->SetUseSystemBundle(options_.CaCertFile.empty());
    settings->SetVerifyDirs(options_.CaPath);
    settings->SetCipherList(options_.Ciphers);
    settings->SetCipherSuites(options_.Tls13Ciphers);
    settings->SetMinimumVersion(VersionBound(options_.TlsMin));
    settings->SetMaximumVersion(VersionBound(options_.TlsMax));
    settings->SetPinnedPublicKey(options_.PinnedPublicKey);
    // As in curl: a key without a certificate is not used, and a certificate without --key
    // is taken to hold its key too.
    if (options_.CertFile.empty()) return;
    settings->SetCertFile(options_.CertFile);
    settings->SetKeyFile(options_.KeyFile.empty() ? options_.CertFile : options_.KeyFile);
}

void TKofetchTls::HookEvents() {
    handler_.SetOnGetPassword([this](std::string& VPassword) { ProvidePassword(VPassword); });
    if (options_.Insecure) handler_.SetOnVerifyPeer([](TKoX509*, bool) { return true; });
    if (options_.Verbose)
        handler_.SetOnStatusInfo([this](const std::string& AText) { ReportStatus(AText); });
}

void TKofetchTls::RaiseNamingSetting(const EKoOpenSSLError& AFailure) const {
    const std::string keyFile = options_.KeyFile.empty() ? options_.CertFile : options_.KeyFile;
    RaiseIfOfClass<EKoOSSLLoadingCertError>(AFailure, "certificate file " + options_.CertFile);
    RaiseIfOfClass<EKoOSSLLoadingKeyError>(AFailure, "key file " + keyFile);
    if (!options_.CaCertFile.empty())
        RaiseIfOfClass<EKoOSSLLoadingRootCertError>(AFailure, "--cacert " + options_.CaCertFile);
    RaiseIfOfClass<EKoOSSLLoadingRootCertError>(AFailure, "--capath " + options_.CaPath);
    // The suites' class is a cipher failure too: it must be told apart first.
    RaiseIfOfClass<EKoOSSLSettingCipherSuitesError>(AFailure,
                                                    "--tls13-ciphers " + options_.Tls13Ciphers);
    RaiseIfOfClass<EKoOSSLSettingCipherError>(AFailure, "--ciphers " + options_.Ciphers);
    RaiseIfOfClass<EKoOSSLSettingVersionError>(AFailure, VersionOptions());
    // A mismatch is the server's doing, not the setting's; a pin file's failure names the file.
    if (dynamic_cast<const EKoOSSLPinnedKeyMismatch*>(&AFailure) == nullptr)
        RaiseIfOfClass<EKoOSSLPinnedKeyError>(AFailure, "--pinnedpubkey");
    throw;
}

std::string TKofetchTls::VersionOptions() const {
    std::string text = options_.TlsMin.empty() ? "" : "--tlsv" + options_.TlsMin;
    if (!options_.TlsMax.empty())
        text += (text.empty() ? "" : " ") + ("--tls-max " + options_.TlsMax);
    return text;
}

void TKofetchTls::ProvidePassword(std::string& VPassword) {
    if (options_.KeyPassword) {
        VPassword = *options_.KeyPassword;
        return;
    }
    if (!askedPassword_) {
        const std::string keyFile = options_.KeyFile.empty() ? options_.CertFile : options_.KeyFile;
        // Without a terminal, no pass phrase.
        askedPassword_ = AskOnTerminal("Enter the pass phrase of " + keyFile + ": ").value_or("");
    }
    VPassword = *askedPassword_;
}

void TKofetchTls::ReportStatus(const std::string& AText) {
    WriteError("* " + OneLine(AText) + "\n");
    // The handler reports the cipher once the handshake is done: the moment to show what this
    // new connection agreed on.
    if (AText.starts_with("Cipher: ")) ReportConnection();
}

void TKofetchTls::ReportConnection() {
    TKoSSLSocket* session = handler_.SSLSocket();
    if (session == nullptr || session->Cipher() == nullptr) return;
    std::string text = "* SSL connection using " + session->ProtocolVersion() + " / " +
                       session->Cipher()->CipherName() + "\n";
    text += session->SessionReused() ? "* SSL re-using session ID\n" : "* SSL new session\n";
    session->VisitPeerCertificate([&text](TKoX509& ACertificate) {
        text += "* Server certificate:\n";
        text += "*  subject: " + DisplayName(ACertificate.Subject()) + "\n";
        text += "*  start date: " + DisplayDate(ACertificate.NotBefore()) + "\n";
        text += "*  expire date: " + DisplayDate(ACertificate.NotAfter()) + "\n";
        text += "*  issuer: " + DisplayName(ACertificate.Issuer()) + "\n";
    });
    WriteError(text);
}

std::string DisplayName(const std::string& AOneLine) {
    // A "/" inside a value stays: only one that starts the next "NAME=" separates.
    std::string text;
    for (std::size_t at = 0; at < AOneLine.size(); ++at) {
        if (AOneLine[at] == '/' && StartsAttribute(AOneLine, at + 1)) {
            if (!text.empty()) text += "; ";
        } else {
            text += AOneLine[at];
        }
    }
    return text;
}

std::string DisplayDate(TDateTime AValue) {
    if (AValue == 0) return "unknown";
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
    DecodeDate(AValue, year, month, day);
    DecodeTime(AValue, hour, minute, second, millisecond);
    char text[48];
    std::snprintf(text, sizeof text, "%s %2d %02d:%02d:%02d %d GMT", months[month - 1], day, hour,
                  minute, second, year);
    return text;
}

}  // namespace ko::kofetch
