// Setting the TLS handler up, asking for a pass phrase, and showing what a handshake agreed on.
#include "KofetchTls.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>

#include "KofetchFailure.h"
#include "ko/core/KoException.h"
#include "ko/tls/KoSSLOpenSSL.h"

namespace ko::kofetch {

namespace {

void WriteTo(int AFd, const std::string& AText) {
    [[maybe_unused]] ssize_t written = ::write(AFd, AText.data(), AText.size());
}

std::string ReadLine(int AFd) {
    std::string line;
    char c = 0;
    constexpr std::size_t LongestPassPhrase = 1024;
    while (line.size() < LongestPassPhrase && ::read(AFd, &c, 1) == 1 && c != '\n')
        if (c != '\r') line += c;
    return line;
}

// The controlling terminal, not standard input: the body or a pipe may be there. Nothing
// (and so no pass phrase) when the process has no terminal.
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
    settings->SetVerifyDirs(options_.CaPath);
    settings->SetCipherList(options_.Ciphers);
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
    RaiseIfOfClass<EKoOSSLSettingCipherError>(AFailure, "--ciphers " + options_.Ciphers);
    throw;
}

void TKofetchTls::ProvidePassword(std::string& VPassword) {
    if (options_.KeyPassword) {
        VPassword = *options_.KeyPassword;
        return;
    }
    if (!askedPassword_) {
        const std::string keyFile = options_.KeyFile.empty() ? options_.CertFile : options_.KeyFile;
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
