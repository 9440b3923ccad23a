// Reading kofetch's command line: a table of options, each with the field it sets.
#include "KofetchOptions.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "KofetchWriteOut.h"

namespace ko::kofetch {

namespace {

using TApply = void (*)(TKofetchOptions& AOptions, const std::string& AName,
                        const std::string& AValue);

struct TOptionEntry {
    char Short;  // 0: long form only
    const char* Long;
    bool TakesValue;
    TApply Apply;
};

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

// Options in the order --help lists them.
const TOptionEntry OptionTable[] = {
    {'o', "--output", true,
     [](TKofetchOptions& o, const std::string&, const std::string& v) { o.OutputFile = v; }},
    {'X', "--request", true,
     [](TKofetchOptions& o, const std::string&, const std::string& v) { o.Method = v; }},
    {'d', "--data", true, AddFormBody},
    {0, "--data-binary", true, AddBinaryBody},
    {'H', "--header", true, AddHeader},
    {'A', "--user-agent", true,
     [](TKofetchOptions& o, const std::string&, const std::string& v) { o.UserAgent = v; }},
    {'0', "--http1.0", false,
     [](TKofetchOptions& o, const std::string&, const std::string&) { o.Http10 = true; }},
    {'L', "--location", false,
     [](TKofetchOptions& o, const std::string&, const std::string&) { o.FollowRedirects = true; }},
    {0, "--max-redirs", true,
     [](TKofetchOptions& o, const std::string& n, const std::string& v) {
         o.MaxRedirects = ParseRedirectCount(n, v);
     }},
    {'u', "--user", true,
     [](TKofetchOptions& o, const std::string&, const std::string& v) { o.Credentials = v; }},
    {0, "--compressed", false,
     [](TKofetchOptions& o, const std::string&, const std::string&) { o.Compressed = true; }},
    {0, "--connect-timeout", true,
     [](TKofetchOptions& o, const std::string& n, const std::string& v) {
         o.ConnectTimeoutMs = ParseSeconds(n, v);
     }},
    {0, "--read-timeout", true,
     [](TKofetchOptions& o, const std::string& n, const std::string& v) {
         const std::int32_t ms = ParseSeconds(n, v);
         o.ReadTimeoutMs = ms == 0 ? -1 : ms;
     }},
    {'i', "--include", false,
     [](TKofetchOptions& o, const std::string&, const std::string&) { o.IncludeHead = true; }},
    {'v', "--verbose", false,
     [](TKofetchOptions& o, const std::string&, const std::string&) { o.Verbose = true; }},
    {'s', "--silent", false,
     [](TKofetchOptions& o, const std::string&, const std::string&) { o.Silent = true; }},
    {'w', "--write-out", true, CheckWriteOut},
    {0, "--buffer-size", true,
     [](TKofetchOptions& o, const std::string& n, const std::string& v) {
         o.BufferSize = ParseByteCount(n, v);
     }},
    {'h', "--help", false,
     [](TKofetchOptions& o, const std::string&, const std::string&) { o.Help = true; }},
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
        entry->Apply(options_, AArgument, entry->TakesValue ? NextValue(AArgument) : std::string());
    }

    // "-sLi" sets three flags; "-ofile" and "-o file" both give -o its value.
    void ReadShortGroup(const std::string& AArgument) {
        for (std::size_t at = 1; at < AArgument.size(); ++at) {
            const std::string name = std::string("-") + AArgument[at];
            const TOptionEntry* entry = FindShort(AArgument[at]);
            if (!entry) RaiseUsage("unknown option " + name);
            if (!entry->TakesValue) {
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

const char* HelpText() {
    return R"(Usage: kofetch [options] URL...

Fetches each URL over HTTP and writes the bodies, in order, to standard output. One client
serves all URLs of a run, so a kept-alive connection and the cookies are reused across them.
A failing URL does not stop the ones after it.

Options:
  -o, --output FILE       write the bodies to FILE instead of standard output
  -X, --request METHOD    the request method (default GET, or POST with a body)
  -d, --data TEXT         send TEXT as the body, as a form ("application/x-www-form-urlencoded"
                          unless -H sets Content-Type); several bodies are joined with "&"
      --data-binary @FILE send the bytes of FILE as the body (--data-binary TEXT sends TEXT);
                          a body goes with any method (POST is the default then)
  -H, --header "Name: value"
                          add a header line; a line for Accept, Accept-Charset, Accept-Encoding,
                          Accept-Language, Cache-Control, Connection, Content-Encoding,
                          Content-Language, Content-Type, From, Pragma, Referer or User-Agent
                          replaces that header ("Name:" with no value removes it); Host,
                          Content-Length and Transfer-Encoding cannot be set
  -A, --user-agent TEXT   the User-Agent header
  -0, --http1.0           speak HTTP/1.0 (asking for keep-alive); PUT, DELETE, OPTIONS and TRACE
                          need HTTP/1.1
  -L, --location          follow redirects (301, 302, 303, 307, 308 and any answer with a
                          Location); 302 and 303 turn the request into a GET without body.
                          Without -L a redirect answer ends the URL with success: -i shows its
                          head, its body is not written
      --max-redirs N      with -L, follow at most N redirects per URL (default 50, -1: no limit;
                          the client's RedirectMaximum becomes N + 1, as it follows a redirect
                          while its count stays below that maximum); a redirect answer beyond
                          the Nth is a failure (exit code 22)
  -u, --user USER:PASS    Basic authentication: the credentials go with the first request and
                          again when a 401 answer asks for them, within the same request; they
                          are not sent to another host, port or scheme after a redirect
      --compressed        ask for gzip and deflate bodies and decode them (a decoded body is
                          held in memory before it is written)
      --connect-timeout SECONDS
                          give up a connect after SECONDS (fractions allowed; 0: no limit)
      --read-timeout SECONDS
                          give up when the server sends nothing for SECONDS (fractions allowed;
                          0: no limit, the default)
  -i, --include           write the status line and the response head before each body
                          (also for each redirect answer followed)
  -v, --verbose           show the connection's status, the request head ("> ") and the
                          response head ("< ") on standard error
  -s, --silent            no progress bar (failures are still reported)
  -w, --write-out FORMAT  after each URL write FORMAT to standard output, with %{http_code},
                          %{size_download} (body bytes written), %{time_total} (seconds),
                          %{num_redirects}, %{url_effective}, %% for %, and \n, \r, \t, \\
      --buffer-size BYTES the receive buffer of the connection (suffix K or M; default 256K)
  -h, --help              show this text

A progress bar appears on standard error when standard error is a terminal, -o names a file
and -s is not given.

Exit codes (for several URLs, the code of the last one that failed):
  0   every URL was fetched
  1   any other failure (a connection closed early, a bad answer, a file that cannot be written)
  2   the command line cannot be used
  6   the host name could not be resolved
  7   the connect was refused or failed
  22  an answer kofetch refuses: a status of 400 or more, a 304 or an unreadable status line,
      or a redirect beyond --max-redirs; the message is the status line
  28  a time-out (--connect-timeout or --read-timeout)
Failures are reported on standard error as "kofetch: " and the message.
)";
}

}  // namespace ko::kofetch
