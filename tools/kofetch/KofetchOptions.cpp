// Reading kofetch's command line: a table of options, each with its --help text and the field
// it sets.
#include "KofetchOptions.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

#include "KofetchWriteOut.h"

namespace ko::kofetch {

namespace {

[[noreturn]] void RaiseUsage(const std::string& AText) {
    throw EKofetchUsage(AText);
}

std::int32_t ParseRedirectCount(const std::string& AName, const std::string& AText) {
    std::int32_t value = 0;
    const char* end = AText.data() + AText.size();
    auto [last, error] = std::from_chars(AText.data(), end, value);
    if (error != std::errc() || last != end || value < -1)
        RaiseUsage(AName + " needs a whole number of -1 or more, not \"" + AText + "\"");
    return value;
}

std::int64_t ParseSpeedLimit(const std::string& AName, const std::string& AText) {
    std::int64_t value = 0;
    const char* end = AText.data() + AText.size();
    auto [last, error] = std::from_chars(AText.data(), end, value);
    if (error != std::errc() || last != end || value < 0)
        RaiseUsage(AName + " needs a whole number of bytes a second, not \"" + AText + "\"");
    return value;
}

void AddHeader(TKofetchOptions& AOptions, const std::string& AName, const std::string& AValue) {
    const std::size_t colon = AValue.find(':');
    if (colon == 0 || colon == std::string::npos || AValue.find_first_of(" \t") < colon)
        RaiseUsage(AName + " needs \"Name: value\", not \"" + AValue + "\"");
    AOptions.Headers.push_back(AValue);
}

void AddFormBody(TKofetchOptions& AOptions, const std::string&, const std::string& AValue) {
    AOptions.Body.push_back({false, AValue});
    AOptions.FormBody = true;
}

void AddBinaryBody(TKofetchOptions& AOptions, const std::string&, const std::string& AValue) {
    if (AValue.starts_with('@'))
        AOptions.Body.push_back({true, AValue.substr(1)});
    else
        AOptions.Body.push_back({false, AValue});
}

void CheckWriteOut(TKofetchOptions& AOptions, const std::string& AName, const std::string& AValue) {
    try {
        FormatWriteOut(AValue, TTransferFigures{});
    } catch (const EKofetchUsage& e) {
        RaiseUsage(AName + ": " + e.Message());
    }
    AOptions.WriteOut = AValue;
}

void SetCertificate(TKofetchOptions& AOptions, const std::string&, const std::string& AValue) {
    std::optional<std::string> password;
    SplitCertificateArgument(AValue, AOptions.CertFile, password);
    // -E's password and --pass set the same thing: the later one counts, as in curl.
    if (password) AOptions.KeyPassword = password;
}

// curl's --socks4 HOST[:PORT] and its siblings: -x with the scheme the option stands for.
template <const char* Scheme>
void SetSocksProxy(TKofetchOptions& AOptions, const std::string& AOption,
                   const std::string& AText) {
    AOptions.Proxy = ParseProxy(AOption, std::string(Scheme) + "://" + AText);
}

template <std::string TKofetchOptions::*Field>
void SetText(TKofetchOptions& AOptions, const std::string&, const std::string& AValue) {
    AOptions.*Field = AValue;
}

template <std::optional<std::string> TKofetchOptions::*Field>
void SetOptionalText(TKofetchOptions& AOptions, const std::string&, const std::string& AValue) {
    AOptions.*Field = AValue;
}

template <bool TKofetchOptions::*Field>
void SetFlag(TKofetchOptions& AOptions, const std::string&, const std::string&) {
    AOptions.*Field = true;
}

template <std::int32_t TKofetchOptions::*Field>
void SetMilliseconds(TKofetchOptions& AOptions, const std::string& AName,
                     const std::string& AValue) {
    AOptions.*Field = ParseSeconds(AName, AValue);
}

// Options in the order --help lists them.
const TOptionEntry OptionTable[] = {
    {'o', "--output", "FILE", hsGeneral,
     "write the bodies to FILE instead of standard output (\"-o -\" keeps standard output)",
     SetText<&TKofetchOptions::OutputFile>},
    {'X', "--request", "METHOD", hsGeneral, "the request method (default GET, or POST with a body)",
     SetText<&TKofetchOptions::Method>},
    {'d', "--data", "TEXT", hsGeneral,
     "send TEXT as the body, as a form (\"application/x-www-form-urlencoded\" unless -H sets "
     "Content-Type); several bodies are joined with \"&\"",
     AddFormBody},
    {0, "--data-binary", "@FILE", hsGeneral,
     "send the bytes of FILE as the body (--data-binary TEXT sends TEXT); a body goes with any "
     "method (POST is the default then)",
     AddBinaryBody},
    {'H', "--header", "\"Name: value\"", hsGeneral,
     "add a header line; a line for a header the request record composes from a text field of "
     "its own (Accept, Cache-Control, Content-Type, User-Agent and the like) replaces that field "
     "(\"Name:\" with no value removes it); Host, Content-Length and Transfer-Encoding cannot be "
     "set",
     AddHeader},
    {'A', "--user-agent", "TEXT", hsGeneral, "the User-Agent header",
     SetOptionalText<&TKofetchOptions::UserAgent>},
    {'0', "--http1.0", nullptr, hsGeneral,
     "speak HTTP/1.0 (asking for keep-alive); PUT, DELETE, OPTIONS and TRACE need HTTP/1.1",
     SetFlag<&TKofetchOptions::Http10>},
    {'L', "--location", nullptr, hsGeneral,
     "follow redirects (301, 302, 303, 307, 308 and any answer with a Location); 302 and 303 "
     "turn the request into a GET without body. Without -L a redirect answer ends the URL with "
     "success: -i shows its head, its body is not written",
     SetFlag<&TKofetchOptions::FollowRedirects>},
    {0, "--max-redirs", "N", hsGeneral,
     "with -L, follow at most N redirects per URL (default 50, -1: no limit; the client's "
     "RedirectMaximum becomes N + 1, as it follows a redirect while its count stays below that "
     "maximum); a redirect answer beyond the Nth is a failure (exit code 22)",
     [](TKofetchOptions& o, const std::string& n, const std::string& v) {
         o.MaxRedirects = ParseRedirectCount(n, v);
     }},
    {'u', "--user", "USER:PASS", hsGeneral,
     "Basic authentication: the credentials go with the first request and again when a 401 "
     "answer asks for them, within the same request; they are not sent to another host, port or "
     "scheme after a redirect. Credentials in a URL (http://USER:PASS@HOST/, percent-decoded) "
     "serve that URL the same way; -u wins over them, as in curl",
     SetOptionalText<&TKofetchOptions::Credentials>},
    {0, "--compressed", nullptr, hsGeneral,
     "ask for gzip and deflate bodies and decode them as they arrive (nothing of the body is "
     "held whole in memory)",
     SetFlag<&TKofetchOptions::Compressed>},
    {0, "--connect-timeout", "SECONDS", hsGeneral,
     "give up a connect after SECONDS (fractions allowed; 0: no limit)",
     SetMilliseconds<&TKofetchOptions::ConnectTimeoutMs>},
    {0, "--read-timeout", "SECONDS", hsGeneral,
     "give up when the server sends nothing for SECONDS, also within the TLS handshake "
     "(fractions allowed; 0: no limit, the default)",
     [](TKofetchOptions& o, const std::string& n, const std::string& v) {
         const std::int32_t ms = ParseSeconds(n, v);
         o.ReadTimeoutMs = ms == 0 ? -1 : ms;
     }},
    {'m', "--max-time", "SECONDS", hsGeneral,
     "give up a URL that takes longer than SECONDS in all: connects, proxies, TLS handshakes, "
     "redirects, the head and the body (fractions allowed; 0: no limit)",
     SetMilliseconds<&TKofetchOptions::MaxTimeMs>},
    {'y', "--speed-time", "SECONDS", hsGeneral,
     "give up a URL that moves fewer than --speed-limit bytes a second over SECONDS, or nothing "
     "at all for SECONDS (default 30 when only -Y is given); the head and the request count as "
     "well as the body",
     SetMilliseconds<&TKofetchOptions::SpeedTimeMs>},
    {'Y', "--speed-limit", "BYTES", hsGeneral,
     "the bytes a second --speed-time asks for (default 1 when only -y is given)",
     [](TKofetchOptions& o, const std::string& n, const std::string& v) {
         o.SpeedLimit = ParseSpeedLimit(n, v);
     }},
    {'i', "--include", nullptr, hsGeneral,
     "write the status line and the response head before each body (also for each redirect "
     "answer followed)",
     SetFlag<&TKofetchOptions::IncludeHead>},
    {'v', "--verbose", nullptr, hsGeneral,
     "show on standard error the connection's status and the TLS handshake (\"* SSL status: "
     "...\"), and for each new TLS connection its protocol and cipher, whether the session was "
     "resumed, and the server certificate's subject, issuer and validity; then the request head "
     "(\"> \") and the response head (\"< \")",
     SetFlag<&TKofetchOptions::Verbose>},
    {'s', "--silent", nullptr, hsGeneral,
     "no progress bar (failures and warnings are still reported)",
     SetFlag<&TKofetchOptions::Silent>},
    {'w', "--write-out", "FORMAT", hsGeneral,
     "after each URL write FORMAT to standard output, with %{http_code}, %{size_download} (body "
     "bytes written), %{time_total} (seconds), %{num_redirects}, %{url_effective}, %% for %, and "
     "\\n, \\r, \\t, \\\\",
     CheckWriteOut},
    {0, "--buffer-size", "BYTES", hsGeneral,
     "the receive buffer of the connection (suffix K or M; default 256K)",
     [](TKofetchOptions& o, const std::string& n, const std::string& v) {
         o.BufferSize = ParseByteCount(n, v);
     }},
    {'h', "--help", nullptr, hsGeneral, "show this text", SetFlag<&TKofetchOptions::Help>},
    {0, "--cacert", "FILE", hsTls,
     "trust the CA certificates in FILE (PEM) when checking the server's certificate, in place "
     "of the system's CA bundle file (OpenSSL's default file, or the one SSL_CERT_FILE names), "
     "which is then not read. The system's hashed CA folder (OpenSSL's default, or the one "
     "SSL_CERT_DIR names) stays in use beside FILE, a root read from it only when a chain asks "
     "for it: curl on Debian does the same, keeping /etc/ssl/certs beside --cacert",
     SetText<&TKofetchOptions::CaCertFile>},
    {0, "--capath", "DIR", hsTls,
     "also trust the CA certificates in DIR, a folder in OpenSSL's hashed layout (made with "
     "\"openssl rehash DIR\")",
     SetText<&TKofetchOptions::CaPath>},
    {'E', "--cert", "FILE[:PASSWORD]", hsTls,
     "present the client certificate in FILE (PEM; intermediates may follow it); without --key "
     "its private key is read from FILE too. Write a \":\" of the file name as \"\\:\" (on "
     "Windows, not that of a leading drive letter such as C:\\) and a "
     "\"\\\" as \"\\\\\"; PASSWORD is the key's pass phrase, as with --pass (the later of the two "
     "counts)",
     SetCertificate},
    {0, "--key", "FILE", hsTls,
     "the private key of the -E certificate (PEM, encrypted or not); without -E it is not used",
     SetText<&TKofetchOptions::KeyFile>},
    {0, "--pass", "PHRASE", hsTls,
     "the pass phrase of an encrypted key. Without it kofetch asks for it on the terminal (once "
     "per run, not echoed); without a terminal there is no pass phrase and the key cannot be "
     "loaded (exit code 58)",
     SetOptionalText<&TKofetchOptions::KeyPassword>},
    {0, "--ciphers", "LIST", hsTls,
     "OpenSSL's cipher list for TLS 1.2 and older, e.g. \"ECDHE-RSA-AES128-GCM-SHA256\" "
     "(default \"HIGH:!aNULL:!eNULL:!EXPORT:!RC4:!LOW:!MD5\"); TLS 1.3 keeps its suites",
     SetText<&TKofetchOptions::Ciphers>},
    {'k', "--insecure", nullptr, hsTls,
     "accept any server certificate, also an expired, self-signed or untrusted one or one for "
     "another name, and say so on standard error: the connection is still encrypted, but to "
     "whoever answers",
     SetFlag<&TKofetchOptions::Insecure>},
    {'x', "--proxy", "[SCHEME://][USER:PASS@]HOST[:PORT]", hsProxy,
     "send every request through the proxy at HOST (an IPv6 address in brackets), port 1080 "
     "unless PORT is given. USER and PASS are percent-decoded (%40 for \"@\", %3A for \":\") and "
     "win over -U's. SCHEME is one of:\n"
     "  http     (the default) http URLs go to it in absolute form,\n"
     "           https URLs through a CONNECT tunnel; USER:PASS are sent\n"
     "           as Basic credentials with every request\n"
     "  socks4   the server's name is resolved here (IPv4); USER is the\n"
     "           user id\n"
     "  socks4a  the proxy resolves the server's name\n"
     "  socks5   the name is resolved here; USER:PASS log in to the proxy\n"
     "  socks5h  the proxy resolves the name\n"
     "\"\" means no proxy",
     [](TKofetchOptions& o, const std::string& n, const std::string& v) {
         o.Proxy = ParseProxy(n, v);
     }},
    {0, "--socks4", "HOST[:PORT]", hsProxy, "the same as -x socks4://HOST[:PORT]",
     SetSocksProxy<Socks4Scheme>},
    {0, "--socks4a", "HOST[:PORT]", hsProxy, "the same as -x socks4a://HOST[:PORT]",
     SetSocksProxy<Socks4aScheme>},
    {0, "--socks5", "HOST[:PORT]", hsProxy, "the same as -x socks5://HOST[:PORT]",
     SetSocksProxy<Socks5Scheme>},
    {0, "--socks5-hostname", "HOST[:PORT]", hsProxy, "the same as -x socks5h://HOST[:PORT]",
     SetSocksProxy<Socks5hScheme>},
    {0, "--proxy-chain", "URL,URL,...", hsProxy,
     "go through several SOCKS proxies in order (each as -x takes it, SOCKS only): the first is "
     "connected to, each opens the tunnel to the next, the last to the server. With -x http://, "
     "the HTTP proxy is reached through the chain. -v shows each hop",
     [](TKofetchOptions& o, const std::string& n, const std::string& v) {
         o.ProxyChain = ParseProxyChain(n, v);
     }},
    {'p', "--proxytunnel", nullptr, hsProxy,
     "send http URLs through a CONNECT tunnel to their server as well",
     SetFlag<&TKofetchOptions::ProxyTunnel>},
    {'U', "--proxy-user", "USER:PASS", hsProxy,
     "credentials for the proxy (Basic for an HTTP proxy, the login of a SOCKS 5 proxy, the user "
     "id of a SOCKS 4 one) that names none itself",
     SetOptionalText<&TKofetchOptions::ProxyCredentials>},
};

const TOptionEntry* FindLong(const std::string& AName) {
    for (const TOptionEntry& entry : OptionTable)
        if (AName == entry.Long) return &entry;
    return nullptr;
}

const TOptionEntry* FindShort(char AName) {
    for (const TOptionEntry& entry : OptionTable)
        if (entry.Short != 0 && entry.Short == AName) return &entry;
    return nullptr;
}

// Reads the option's value from the rest of the argument or from the next one.
class TArgumentReader {
public:
    TArgumentReader(const std::vector<std::string>& AArguments, TKofetchOptions& AOptions)
        : arguments_(AArguments), options_(AOptions) {}

    void ReadAll() {
        bool optionsEnded = false;
        for (index_ = 0; index_ < arguments_.size(); ++index_) {
            const std::string& argument = arguments_[index_];
            if (optionsEnded || argument.size() < 2 || argument[0] != '-')
                options_.Urls.push_back(argument);
            else if (argument == "--")
                optionsEnded = true;
            else if (argument.starts_with("--"))
                ReadLong(argument);
            else
                ReadShortGroup(argument);
        }
    }

private:
    std::string NextValue(const std::string& AName) {
        if (index_ + 1 >= arguments_.size()) RaiseUsage(AName + " needs a value");
        return arguments_[++index_];
    }

    void ReadLong(const std::string& AArgument) {
        const TOptionEntry* entry = FindLong(AArgument);
        if (!entry) RaiseUsage("unknown option " + AArgument);
        entry->Apply(options_, AArgument,
                     entry->Argument != nullptr ? NextValue(AArgument) : std::string());
    }

    // "-sLi" sets three flags; "-ofile" and "-o file" both give -o its value.
    void ReadShortGroup(const std::string& AArgument) {
        for (std::size_t at = 1; at < AArgument.size(); ++at) {
            const std::string name = std::string("-") + AArgument[at];
            const TOptionEntry* entry = FindShort(AArgument[at]);
            if (!entry) RaiseUsage("unknown option " + name);
            if (entry->Argument == nullptr) {
                entry->Apply(options_, name, std::string());
                continue;
            }
            const std::string rest = AArgument.substr(at + 1);
            entry->Apply(options_, name, rest.empty() ? NextValue(name) : rest);
            return;
        }
    }

    const std::vector<std::string>& arguments_;
    TKofetchOptions& options_;
    std::size_t index_ = 0;
};

}  // namespace

std::span<const TOptionEntry> OptionEntries() {
    return OptionTable;
}

std::string TKofetchOptions::EffectiveMethod() const {
    if (!Method.empty()) return Method;
    return Body.empty() ? "GET" : "POST";
}

TKofetchOptions ParseArguments(const std::vector<std::string>& AArguments) {
    TKofetchOptions options;
    TArgumentReader(AArguments, options).ReadAll();
    if (options.Help) return options;
    if (options.Urls.empty()) RaiseUsage("no URL given");
    return options;
}

std::int32_t ParseSeconds(const std::string& AOption, const std::string& AText) {
    double seconds = -1;
    const char* end = AText.data() + AText.size();
    auto [last, error] = std::from_chars(AText.data(), end, seconds, std::chars_format::fixed);
    constexpr double MaximumSeconds = std::numeric_limits<std::int32_t>::max() / 1000.0;
    if (error != std::errc() || last != end || !(seconds >= 0) || seconds > MaximumSeconds)
        RaiseUsage(AOption + " needs seconds such as 2 or 0.5, not \"" + AText + "\"");
    const double milliseconds = std::ceil(seconds * 1000.0);
    return static_cast<std::int32_t>(milliseconds);
}

std::optional<TCredentials> ProxyCredentialsOf(const TKofetchOptions& AOptions,
                                               const TProxySetting& AProxy) {
    if (AProxy.HasCredentials) return TCredentials{AProxy.Username, AProxy.Password};
    if (AOptions.ProxyCredentials) return SplitCredentials(*AOptions.ProxyCredentials);
    return std::nullopt;
}

void SplitCertificateArgument(const std::string& AText, std::string& VFile,
                              std::optional<std::string>& VPassword, bool ADriveLetters) {
    VPassword.reset();
    const bool startsWithDrive = ADriveLetters && AText.size() > 2 &&
                                 std::isalpha(static_cast<unsigned char>(AText[0])) &&
                                 AText[1] == ':' && (AText[2] == '\\' || AText[2] == '/');
    const std::size_t nameStart = startsWithDrive ? 2 : 0;
    VFile = AText.substr(0, nameStart);
    for (std::size_t at = nameStart; at < AText.size(); ++at) {
        const char c = AText[at];
        const bool escaped =
            c == '\\' && at + 1 < AText.size() && (AText[at + 1] == ':' || AText[at + 1] == '\\');
        if (escaped) {
            VFile += AText[++at];
        } else if (c == ':') {
            VPassword = AText.substr(at + 1);
            return;
        } else {
            VFile += c;
        }
    }
}

std::int32_t ParseByteCount(const std::string& AOption, const std::string& AText) {
    std::int64_t value = 0;
    const char* end = AText.data() + AText.size();
    auto [last, error] = std::from_chars(AText.data(), end, value);
    std::int64_t unit = 1;
    if (error == std::errc() && last + 1 == end) {
        if (*last == 'k' || *last == 'K') unit = 1024;
        if (*last == 'm' || *last == 'M') unit = 1024 * 1024;
        if (unit > 1) ++last;
    }
    constexpr std::int64_t MaximumBytes = 64 * 1024 * 1024;
    if (error != std::errc() || last != end || value < 1 || value > MaximumBytes / unit)
        RaiseUsage(AOption + " needs a size from 1 to 64M (suffix K or M), not \"" + AText + "\"");
    return static_cast<std::int32_t>(value * unit);
}

}  // namespace ko::kofetch
