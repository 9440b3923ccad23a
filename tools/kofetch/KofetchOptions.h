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

/// How a -d-like option gives its part of the request body.
enum TBodyKind {
    bkData,       // -d: TEXT, or @FILE (@- standard input) without its CR and LF bytes
    bkBinary,     // --data-binary: TEXT, or @FILE as it is
    bkRaw,        // --data-raw: TEXT as it is, "@" too
    bkUrlEncode,  // --data-urlencode: one of its forms, percent-encoded
    bkJson        // --json: as --data-binary, with the JSON content type and accept
};

/// One part of the request body, in the order given; parts are joined with "&".
struct TBodyPart {
    TBodyKind Kind = bkData;
    std::string Text;  // the option's value as written
};

/// One URL of the command line with what -o, -O and -T gave it: curl's rule is that each of
/// them takes the first URL that has none of its kind yet, in the order given.
struct TUrlItem {
    std::string Url;
    std::optional<std::string> Output;  // -o FILE; "-" is standard output
    bool RemoteName = false;            // -O: the name of the URL's last path segment
    std::optional<std::string> Upload;  // -T FILE; "-" is standard input
};

/// Which address family a name is connected at.
enum TIpFamily { ifAny, ifIPv4Only, ifIPv6Only };

/// What --netrc and its siblings ask for.
enum TNetrcUse { nuIgnored, nuOptional, nuRequired };

/// The receive buffer that measured best for long bodies (bench/README.md).
inline constexpr int DefaultBufferSize = 256 * 1024;

struct TKofetchOptions {
    std::vector<TUrlItem> Urls;
    std::string Method;           // empty: GET, HEAD with -I, or POST with a body
    std::vector<TBodyPart> Body;  // joined with "&"; empty: no body
    std::vector<std::string> FormParts;  // -F, each as written
    bool BodyInQuery = false;            // -G: the -d parts go into the URL's query
    std::vector<std::string> Headers;
    std::optional<std::string> UserAgent;
    std::optional<std::string> Referer;  // -e without ";auto"
    bool AutoReferer = false;            // -e ";auto": a redirect sends the URL it left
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
    bool HeadOnly = false;  // -I
    bool Verbose = false;
    bool Silent = false;
    bool ShowError = false;  // -S: failures are reported also with -s
    std::optional<std::string> WriteOut;
    std::int32_t BufferSize = DefaultBufferSize;
    bool Help = false;

    // Output.
    std::string OutputDir;    // --output-dir; empty: the current folder
    bool CreateDirs = false;  // --create-dirs
    bool RemoteNameAll = false;
    bool RemoteHeaderName = false;          // -J
    std::optional<std::string> DumpHeader;  // -D FILE; "-" is standard output
    bool ProgressBar = false;               // -#
    bool NoProgressMeter = false;
    std::optional<std::string> ErrorFile;  // --stderr FILE; "-" is standard output
    bool Fail = false;                     // -f
    bool FailWithBody = false;
    std::int64_t MaxFileSize = 0;  // 0: no limit

    // Resume and retry.
    std::optional<std::int64_t> ResumeFrom;  // -C: an offset, or -1 for "-" (the file's size)
    std::optional<std::string> Range;        // -r
    std::int32_t Retry = 0;
    std::int32_t RetryDelayMs = 0;    // 0: curl's doubling delay from one second
    std::int32_t RetryMaxTimeMs = 0;  // 0: no limit
    bool RetryConnRefused = false;
    bool RetryAllErrors = false;

    // Cookies.
    std::vector<std::string> Cookies;  // -b: "name=value; ..." or a cookie file
    std::string CookieJar;             // -c
    bool JunkSessionCookies = false;   // -j

    // Connection.
    std::vector<std::string> Resolve;    // --resolve HOST:PORT:ADDR[,ADDR]
    std::vector<std::string> ConnectTo;  // --connect-to HOST1:PORT1:HOST2:PORT2
    TIpFamily IpFamily = ifAny;
    std::string Interface;    // --interface; empty: any
    std::string LocalPort;    // --local-port N[-M]; empty: any
    std::int64_t LimitRate = 0;  // bytes a second; 0: no limit
    std::optional<std::string> NoProxy;  // --noproxy, in place of no_proxy

    // TLS: empty texts leave the library's defaults.
    std::string CaCertFile;
    std::string CaPath;
    std::string CertFile;
    std::string KeyFile;
    std::optional<std::string> KeyPassword;  // unset: asked on the terminal when needed
    std::string Ciphers;
    std::string Tls13Ciphers;
    std::string TlsMin;  // "1.2" or "1.3"; empty: the library's minimum
    std::string TlsMax;  // --tls-max; empty: no maximum
    std::string PinnedPublicKey;
    bool Insecure = false;

    // Proxy.
    std::optional<TProxySetting> Proxy;
    std::vector<TProxySetting> ProxyChain;        // --proxy-chain: SOCKS proxies, first first
    std::optional<std::string> ProxyCredentials;  // -U USER:PASS
    bool ProxyTunnel = false;                     // http URLs through CONNECT too
    bool ProxyGiven = false;                      // -x was given, "" too: no environment proxy

    // Credentials and configuration.
    TNetrcUse Netrc = nuIgnored;
    std::string NetrcFile;  // empty: ~/.netrc
    std::string Proto;      // --proto; empty: every scheme kofetch speaks
    std::string ProtoRedir;  // --proto-redir; empty: http and https
    bool Globoff = false;

    // Parallel transfers.
    bool Parallel = false;
    std::int32_t ParallelMax = 50;
    bool ParallelImmediate = false;

    /// The method sent: -X, else HEAD with -I, PUT for an upload (AUpload), POST with a body
    /// and GET without.
    std::string EffectiveMethod(bool AUpload = false) const;
};

/// Whether a -b value is cookies to send as they are ("a=1; b=2"), as curl tells them by their
/// "=", rather than the name of a cookie file.
bool IsCookieText(const std::string& AValue);

/// The parts of --help that list options, in their order.
enum THelpSection {
    hsGeneral,
    hsOutput,
    hsRetry,
    hsSending,
    hsCookies,
    hsConnection,
    hsTls,
    hsProxy,
    hsConfiguration,
    hsUrls,
    hsParallel
};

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

/// Every option, in the order --help lists them within each section.
std::span<const TOptionEntry> OptionEntries();

/// Reads a whole number for AOption from AMinimum up; raises EKofetchUsage naming AOption.
std::int64_t ParseWholeNumber(const std::string& AOption, const std::string& AText,
                              std::int64_t AMinimum);

/// A size as curl writes it: a whole number with an optional suffix k, m, g or t (powers of
/// 1024, either case). Raises EKofetchUsage naming AOption.
std::int64_t ParseSize(const std::string& AOption, const std::string& AText);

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
