// The -w text kofetch writes after each URL: a format with %{name} variables and backslash
// escapes, filled from the figures of one transfer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ko::kofetch {

/// What one URL's transfer gave; the defaults stand for a transfer that got no answer. Times
/// are seconds from the start of the URL (its last try, with --retry).
struct TTransferFigures {
    std::string Url;              // as the command line gave it, its globs filled in
    std::int32_t UrlNumber = 0;   // its place among the run's URLs, from 0
    std::int32_t HttpCode = 0;
    std::string HttpVersion;        // "1.0", "1.1"; empty without an answer
    std::int64_t SizeDownload = 0;  // body bytes as they came (before decoding)
    std::int64_t SizeHeader = 0;    // bytes of every response head read
    std::int64_t SizeRequest = 0;   // bytes of every request head sent
    std::int64_t SizeUpload = 0;    // body bytes sent
    double TimeNameLookup = 0;
    double TimeConnect = 0;
    double TimeAppConnect = 0;  // the TLS handshake's end; 0 without TLS
    double TimePreTransfer = 0;
    double TimeStartTransfer = 0;  // the first byte of the answer
    double TimeRedirect = 0;       // the redirects before the last request
    double TimeTotal = 0;
    std::int32_t NumConnects = 0;  // connections opened for the URL
    std::int32_t NumRedirects = 0;
    std::string UrlEffective;
    std::string RedirectUrl;  // the Location of a redirect not followed
    std::string ContentType;
    std::string RemoteIp;
    std::int32_t RemotePort = 0;
    std::string LocalIp;
    std::int32_t LocalPort = 0;
    std::string Scheme;  // "http", "https", as curl: upper case ("HTTP")
    std::string Method;
    std::string FilenameEffective;
    std::int32_t ExitCode = 0;
    std::string ErrorMessage;
    std::vector<std::pair<std::string, std::string>> Headers;  // the last answer's
};

/// The longest format "@FILE" or "@-" may give: a bound for a FILE such as /dev/zero.
inline constexpr std::size_t LongestWriteOutFormat = 1024 * 1024;

/// The -w value AValue as a format: "@FILE" is the content of FILE ("@-" of standard input),
/// byte for byte. Raises EKofetchUsage naming a file that cannot be read and why, or a source
/// longer than LongestWriteOutFormat.
std::string WriteOutFormatOf(const std::string& AValue);

/// AFormat with curl's %{variable} names replaced (those --help lists, in any case),
/// %header{NAME} too (the first header NAME in any case; "" when none), %% as %, and the
/// escapes \n \r \t \\; any other '%' or '\' pair stays as written. Raises EKofetchUsage for
/// an unknown variable or an unclosed "%{" or "%header{".
std::string FormatWriteOut(const std::string& AFormat, const TTransferFigures& AFigures);

}  // namespace ko::kofetch
