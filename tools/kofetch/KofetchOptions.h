// The command line of kofetch: what each option sets, how the arguments are read, and the
// --help text that documents them all.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "KofetchUrl.h"
#include "KofetchUsage.h"

namespace ko::kofetch {

/// One part of the request body: literal text, or the contents of a file.
struct TBodyPart {
    bool FromFile = false;
    std::string Text;  // the text itself, or the file's name
};

/// The receive buffer that measured best for long bodies (bench/README.md).
inline constexpr int DefaultBufferSize = 256 * 1024;

struct TKofetchOptions {
    std::vector<std::string> Urls;
    std::string OutputFile;       // empty or "-": standard output
    std::string Method;           // empty: GET, or POST with a body
    std::vector<TBodyPart> Body;  // joined with "&"; empty: no body
    bool FormBody = false;        // some part came from -d: form content type
    std::vector<std::string> Headers;
    std::optional<std::string> UserAgent;
    bool Http10 = false;
    bool FollowRedirects = false;
    std::int32_t MaxRedirects = 50;          // -1: no limit
    std::optional<std::string> Credentials;  // USER:PASS
    bool Compressed = false;
    std::int32_t ConnectTimeoutMs = 0;  // 0: no limit
    std::int32_t ReadTimeoutMs = -1;    // -1: no limit
    std::int32_t MaxTimeMs = 0;         // the whole URL; 0: no limit
    std::int32_t SpeedTimeMs = 0;       // 0: no speed check (unless -Y sets a limit)
    std::int64_t SpeedLimit = 0;        // bytes a second; 0: no speed check (unless -y)
    bool IncludeHead = false;
    bool Verbose = false;
    bool Silent = false;
    std::optional<std::string> WriteOut;
    std::int32_t BufferSize = DefaultBufferSize;
    // TLS: empty texts leave the library's defaults.
    std::string CaCertFile;
    std::string CaPath;
    std::string CertFile;
    std::string KeyFile;
    std::optional<std::string> KeyPassword;  // unset: asked on the terminal when needed
    std::string Ciphers;
    bool Insecure = false;
    std::optional<TProxySetting> Proxy;
    std::vector<TProxySetting> ProxyChain;        // --proxy-chain: SOCKS proxies, first first
    std::optional<std::string> ProxyCredentials;  // -U USER:PASS
    bool ProxyTunnel = false;                     // http URLs through CONNECT too
    bool Help = false;

    /// The method sent: -X, else "POST" with a body and "GET" without.
    std::string EffectiveMethod() const;
};

/// The parts of --help that list options, in their order.
enum THelpSection { hsGeneral, hsTls, hsProxy };

/// One option of the command line: its names, its value, its --help text and what it sets.
struct TOptionEntry {
    using TApply = void (*)(TKofetchOptions& AOptions, const std::string& AName,
                            const std::string& AValue);
    char Short;            // 0: long form only
    const char* Long;      // with its "--"
    const char* Argument;  // the value as --help names it; null: the option takes none
    THelpSection Section;
    // Wrapped by --help; a "\n" starts a line of its own, kept as written when it starts with
    // spaces (a table inside the text).
    const char* Help;
    TApply Apply;  // AName is the option as written, for messages
};

/// Every option, in the order --help lists them.
std::span<const TOptionEntry> OptionEntries();

/// Reads the arguments after the program name. Raises EKofetchUsage for an unknown option, a
/// missing or malformed value, or (unless --help) no URL.
TKofetchOptions ParseArguments(const std::vector<std::string>& AArguments);

/// Seconds with an optional fraction ("2", "0.25") as milliseconds; a positive value gives at
/// least 1. Raises EKofetchUsage naming AOption for anything else.
std::int32_t ParseSeconds(const std::string& AOption, const std::string& AText);

/// A byte count with an optional K or M suffix (powers of 1024), 1 byte to 64 MiB.
std::int32_t ParseByteCount(const std::string& AOption, const std::string& AText);

/// What AProxy logs in with: the USER:PASS@ of its own text, else -U's; none without either.
std::optional<TCredentials> ProxyCredentialsOf(const TKofetchOptions& AOptions,
                                               const TProxySetting& AProxy);

/// Whether file names of this system may start with a drive letter, as "C:\keys\me.pem" does.
#ifdef _WIN32
inline constexpr bool FileNamesHaveDriveLetters = true;
#else
inline constexpr bool FileNamesHaveDriveLetters = false;
#endif

/// Splits -E's CERT[:PASSWORD] at the first ':' that is not written "\:" ("\\" is one
/// backslash); VPassword stays unset without a ':'. With ADriveLetters, as curl on Windows, the
/// ':' of a drive letter that starts the text ("C:\" or "C:/") belongs to the file name.
void SplitCertificateArgument(const std::string& AText, std::string& VFile,
                              std::optional<std::string>& VPassword,
                              bool ADriveLetters = FileNamesHaveDriveLetters);

/// The text --help prints: the usage, every option of OptionEntries by section, the exit codes.
std::string HelpText();

}  // namespace ko::kofetch
