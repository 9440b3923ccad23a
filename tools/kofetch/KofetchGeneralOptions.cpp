// The general options: the request's method, headers and credentials, redirects, time limits,
// and what kofetch shows of each transfer.
#include "KofetchOptionTable.h"
#include "KofetchWriteOut.h"

namespace ko::kofetch {

namespace {

void AddHeader(TKofetchOptions& AOptions, const std::string& AName, const std::string& AValue) {
    const std::size_t colon = AValue.find(':');
    if (colon == 0 || colon == std::string::npos || AValue.find_first_of(" \t") < colon)
        RaiseUsage(AName + " needs \"Name: value\", not \"" + AValue + "\"");
    AOptions.Headers.push_back(AValue);
}

void SetReferer(TKofetchOptions& AOptions, const std::string&, const std::string& AValue) {
    std::string referer = AValue;
    if (referer.ends_with(";auto")) {
        AOptions.AutoReferer = true;
        referer.resize(referer.size() - 5);
    }
    if (!referer.empty()) AOptions.Referer = referer;
}

void SetMaxRedirects(TKofetchOptions& AOptions, const std::string& AName,
                     const std::string& AValue) {
    AOptions.MaxRedirects = static_cast<std::int32_t>(
        std::min<std::int64_t>(ParseWholeNumber(AName, AValue, -1), INT32_MAX));
}

void SetReadTimeout(TKofetchOptions& AOptions, const std::string& AName,
                    const std::string& AValue) {
    const std::int32_t ms = ParseSeconds(AName, AValue);
    AOptions.ReadTimeoutMs = ms == 0 ? -1 : ms;
}

void SetSpeedLimit(TKofetchOptions& AOptions, const std::string& AName,
                   const std::string& AValue) {
    if (AValue.empty() || AValue.find_first_not_of("0123456789") != std::string::npos)
        RaiseUsage(AName + " needs a whole number of bytes a second, not \"" + AValue + "\"");
    AOptions.SpeedLimit = ParseWholeNumber(AName, AValue, 0);
}

void SetWriteOut(TKofetchOptions& AOptions, const std::string& AName, const std::string& AValue) {
    std::string format = AValue;
    try {
        format = WriteOutFormatOf(AValue);
        FormatWriteOut(format, TTransferFigures{});
    } catch (const EKofetchUsage& e) {
        RaiseUsage(AName + ": " + e.Message());
    }
    AOptions.WriteOut = format;
}

void SetBufferSize(TKofetchOptions& AOptions, const std::string& AName,
                   const std::string& AValue) {
    AOptions.BufferSize = ParseByteCount(AName, AValue);
}

const TOptionEntry Entries[] = {
    {'X', "--request", "METHOD", hsGeneral,
     "the request method (default GET; HEAD with -I; POST with a body, -F or -d)",
     SetText<&TKofetchOptions::Method>},
    {'H', "--header", "\"Name: value\"", hsGeneral,
     "add a header line; a line for a header the request record composes from a text field of "
     "its own (Accept, Cache-Control, Content-Type, User-Agent and the like) replaces that field "
     "(\"Name:\" with no value removes it); Host, Content-Length and Transfer-Encoding cannot be "
     "set",
     AddHeader},
    {'A', "--user-agent", "TEXT", hsGeneral, "the User-Agent header",
     SetOptionalText<&TKofetchOptions::UserAgent>},
    {'e', "--referer", "URL[;auto]", hsGeneral,
     "the Referer header; with \";auto\" (alone or after a URL) each redirect followed sends "
     "the URL it came from",
     SetReferer},
    {'0', "--http1.0", nullptr, hsGeneral,
     "speak HTTP/1.0 (asking for keep-alive); PUT, DELETE, OPTIONS and TRACE need HTTP/1.1",
     SetFlag<&TKofetchOptions::Http10>},
    {0, "--http1.1", nullptr, hsGeneral, "speak HTTP/1.1 (the default)",
     [](TKofetchOptions& o, const std::string&, const std::string&) { o.Http10 = false; }},
    {'L', "--location", nullptr, hsGeneral,
     "follow redirects (301, 302, 303, 307, 308 and any answer with a Location); 302 and 303 "
     "turn the request into a GET without body. Without -L a redirect answer is the answer: -i "
     "shows its head and its body is written",
     SetFlag<&TKofetchOptions::FollowRedirects>},
    {0, "--max-redirs", "N", hsGeneral,
     "with -L, follow at most N redirects per URL (default 50, -1: no limit); one more is a "
     "failure, \"Maximum (N) redirects followed\" (exit code 47)",
     SetMaxRedirects},
    {'u', "--user", "USER:PASS", hsGeneral,
     "Basic authentication: the credentials go with the first request and again when a 401 "
     "answer asks for them, within the same request; they are not sent to another host, port or "
     "scheme after a redirect. Credentials in a URL (http://USER:PASS@HOST/, percent-decoded) "
     "serve that URL the same way; -u wins over them, as in curl",
     SetOptionalText<&TKofetchOptions::Credentials>},
    {0, "--compressed", nullptr, hsGeneral,
     "ask for gzip and deflate bodies and decode them as they arrive (nothing of the body is "
     "held whole in memory); %{size_download} still counts the bytes as they came",
     SetFlag<&TKofetchOptions::Compressed>},
    {0, "--connect-timeout", "SECONDS", hsGeneral,
     "give up a connect after SECONDS (fractions allowed; 0: no limit)",
     SetMilliseconds<&TKofetchOptions::ConnectTimeoutMs>},
    {0, "--read-timeout", "SECONDS", hsGeneral,
     "give up when the server sends nothing for SECONDS, also within the TLS handshake "
     "(fractions allowed; 0: no limit, the default)",
     SetReadTimeout},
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
     SetSpeedLimit},
    {'v', "--verbose", nullptr, hsGeneral,
     "show on standard error the connection's status and the TLS handshake (\"* SSL status: "
     "...\"), and for each new TLS connection its protocol and cipher, whether the session was "
     "resumed, and the server certificate's subject, issuer and validity; then the request head "
     "(\"> \") and the response head (\"< \")",
     SetFlag<&TKofetchOptions::Verbose>},
    {'w', "--write-out", "FORMAT", hsGeneral,
     "after each URL write FORMAT to standard output (@FILE reads it from FILE, @- from "
     "standard input), with %{variable} filled in, %% for %, and \\n, \\r, \\t, \\\\. The "
     "variables are curl's: url, urlnum, http_code, response_code, http_version, size_download (body bytes "
     "as they came), size_header, size_request, size_upload, speed_download, speed_upload, "
     "time_namelookup, time_connect, time_appconnect, time_pretransfer, time_starttransfer, "
     "time_redirect, time_total (seconds), num_connects, num_redirects, num_headers, url_effective, "
     "redirect_url, content_type, remote_ip, remote_port, local_ip, local_port, scheme, method, "
     "filename_effective, exitcode, errormsg, and %header{NAME} for a response header; what "
     "follows %{onerror} is written only for a URL that failed",
     SetWriteOut},
    {0, "--buffer-size", "BYTES", hsGeneral,
     "the receive buffer of the connection (suffix K or M; default 256K)",
     SetBufferSize},
    {'h', "--help", nullptr, hsGeneral, "show this text", SetFlag<&TKofetchOptions::Help>},
};

}  // namespace

std::span<const TOptionEntry> GeneralOptions() {
    return Entries;
}

}  // namespace ko::kofetch
