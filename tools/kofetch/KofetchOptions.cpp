// Reading kofetch's command line: a table of options, each with the field it sets.
#include "KofetchOptions.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "KofetchWriteOut.h"
#include "ko/platform/SysUtils.h"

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

int HexValue(char ACharacter) {
    if (ACharacter >= '0' && ACharacter <= '9') return ACharacter - '0';
    if (ACharacter >= 'a' && ACharacter <= 'f') return ACharacter - 'a' + 10;
    if (ACharacter >= 'A' && ACharacter <= 'F') return ACharacter - 'A' + 10;
    return -1;
}

// "%40" becomes "@", so a proxy password can hold the characters the URL form reserves; a "%"
// without two hexadecimal digits stays as it is.
std::string PercentDecoded(const std::string& AText) {
    std::string text;
    for (std::size_t at = 0; at < AText.size(); ++at) {
        const int high = at + 2 < AText.size() ? HexValue(AText[at + 1]) : -1;
        const int low = high >= 0 ? HexValue(AText[at + 2]) : -1;
        if (AText[at] == '%' && low >= 0) {
            text += static_cast<char>(high * 16 + low);
            at += 2;
        } else {
            text += AText[at];
        }
    }
    return text;
}

// Takes "USER:PASS@" off the front of AAuthority into AProxy.
std::string TakeProxyCredentials(const std::string& AAuthority, TProxySetting& AProxy) {
    const std::size_t at = AAuthority.rfind('@');
    if (at == std::string::npos) return AAuthority;
    const std::string userInfo = AAuthority.substr(0, at);
    const std::size_t colon = userInfo.find(':');
    AProxy.HasCredentials = true;
    AProxy.Username = PercentDecoded(userInfo.substr(0, colon));
    AProxy.Password =
        colon == std::string::npos ? std::string() : PercentDecoded(userInfo.substr(colon + 1));
    return AAuthority.substr(at + 1);
}

// The proxy schemes, HTTP's first: one list for parsing, for --socks4 and its siblings, and for
// the messages.
constexpr char Socks4[] = "socks4";
constexpr char Socks4a[] = "socks4a";
constexpr char Socks5[] = "socks5";
constexpr char Socks5h[] = "socks5h";
const std::pair<const char*, TProxyKind> ProxySchemes[] = {
    {"http", pkHttp},   {Socks4, pkSocks4},   {Socks4a, pkSocks4a},
    {Socks5, pkSocks5}, {Socks5h, pkSocks5h},
};

// "http://, socks4://, ..." from the scheme at AFirst on.
std::string SchemeList(std::size_t AFirst) {
    std::string list;
    for (std::size_t i = AFirst; i < std::size(ProxySchemes); ++i)
        list += (list.empty() ? "" : ", ") + std::string(ProxySchemes[i].first) + "://";
    return list;
}

TProxyKind ProxyKindOf(const std::string& AOption, const std::string& AScheme) {
    for (const auto& [scheme, kind] : ProxySchemes)
        if (SameText(AScheme, scheme)) return kind;
    RaiseUsage(AOption + ": the proxy scheme \"" + AScheme + "://\" is not supported (" +
               SchemeList(0) + ")");
}

// curl's --socks4 HOST[:PORT] and its siblings: -x with the scheme the option stands for.
template <const char* Scheme>
void SetSocksProxy(TKofetchOptions& AOptions, const std::string& AOption,
                   const std::string& AText) {
    AOptions.Proxy = ParseProxy(AOption, std::string(Scheme) + "://" + AText);
}

int ParseProxyPort(const std::string& AOption, const std::string& AText) {
    int port = 0;
    const char* end = AText.data() + AText.size();
    auto [last, error] = std::from_chars(AText.data(), end, port);
    if (error != std::errc() || last != end || port < 1 || port > 65535)
        RaiseUsage(AOption + " needs a proxy port from 1 to 65535, not \"" + AText + "\"");
    return port;
}

// HOST, HOST:PORT, [IPV6] or [IPV6]:PORT.
void ReadProxyHostAndPort(const std::string& AOption, const std::string& AText,
                          TProxySetting& AProxy) {
    std::size_t portAt = std::string::npos;
    if (AText.starts_with('[')) {
        const std::size_t close = AText.find(']');
        if (close == std::string::npos) RaiseUsage(AOption + ": unclosed [ in \"" + AText + "\"");
        AProxy.Host = AText.substr(1, close - 1);
        if (close + 1 < AText.size() && AText[close + 1] != ':')
            RaiseUsage(AOption + ": unexpected text after ] in \"" + AText + "\"");
        if (close + 1 < AText.size()) portAt = close + 1;
    } else {
        portAt = AText.find(':');
        AProxy.Host = AText.substr(0, portAt);
    }
    if (AProxy.Host.empty()) RaiseUsage(AOption + " needs a proxy host");
    // "HOST:" keeps the default port, as curl does.
    if (portAt != std::string::npos && portAt + 1 < AText.size())
        AProxy.Port = ParseProxyPort(AOption, AText.substr(portAt + 1));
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
    {'m', "--max-time", true,
     [](TKofetchOptions& o, const std::string& n, const std::string& v) {
         o.MaxTimeMs = ParseSeconds(n, v);
     }},
    {'y', "--speed-time", true,
     [](TKofetchOptions& o, const std::string& n, const std::string& v) {
         o.SpeedTimeMs = ParseSeconds(n, v);
     }},
    {'Y', "--speed-limit", true,
     [](TKofetchOptions& o, const std::string& n, const std::string& v) {
         o.SpeedLimit = ParseSpeedLimit(n, v);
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
    {0, "--cacert", true,
     [](TKofetchOptions& o, const std::string&, const std::string& v) { o.CaCertFile = v; }},
    {0, "--capath", true,
     [](TKofetchOptions& o, const std::string&, const std::string& v) { o.CaPath = v; }},
    {'E', "--cert", true, SetCertificate},
    {0, "--key", true,
     [](TKofetchOptions& o, const std::string&, const std::string& v) { o.KeyFile = v; }},
    {0, "--pass", true,
     [](TKofetchOptions& o, const std::string&, const std::string& v) { o.KeyPassword = v; }},
    {0, "--ciphers", true,
     [](TKofetchOptions& o, const std::string&, const std::string& v) { o.Ciphers = v; }},
    {'k', "--insecure", false,
     [](TKofetchOptions& o, const std::string&, const std::string&) { o.Insecure = true; }},
    {'x', "--proxy", true,
     [](TKofetchOptions& o, const std::string& n, const std::string& v) {
         o.Proxy = ParseProxy(n, v);
     }},
    {0, "--socks4", true, SetSocksProxy<Socks4>},
    {0, "--socks4a", true, SetSocksProxy<Socks4a>},
    {0, "--socks5", true, SetSocksProxy<Socks5>},
    {0, "--socks5-hostname", true, SetSocksProxy<Socks5h>},
    {0, "--proxy-chain", true,
     [](TKofetchOptions& o, const std::string& n, const std::string& v) {
         o.ProxyChain = ParseProxyChain(n, v);
     }},
    {'U', "--proxy-user", true,
     [](TKofetchOptions& o, const std::string&, const std::string& v) { o.ProxyCredentials = v; }},
    {'p', "--proxytunnel", false,
     [](TKofetchOptions& o, const std::string&, const std::string&) { o.ProxyTunnel = true; }},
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

std::optional<TProxySetting> ParseProxy(const std::string& AOption, const std::string& AText) {
    if (AText.empty()) return std::nullopt;
    std::string rest = AText;
    TProxySetting proxy;
    const std::size_t schemeEnd = rest.find("://");
    if (schemeEnd != std::string::npos) {
        proxy.Kind = ProxyKindOf(AOption, rest.substr(0, schemeEnd));
        rest = rest.substr(schemeEnd + 3);
    }
    // A path after the authority means nothing to a proxy.
    rest = rest.substr(0, rest.find('/'));
    ReadProxyHostAndPort(AOption, TakeProxyCredentials(rest, proxy), proxy);
    return proxy;
}

std::vector<TProxySetting> ParseProxyChain(const std::string& AOption, const std::string& AText) {
    std::vector<TProxySetting> chain;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = std::min(AText.find(',', start), AText.size());
        const std::string entry = AText.substr(start, comma - start);
        if (entry.empty()) RaiseUsage(AOption + " needs proxies separated by single commas");
        TProxySetting proxy = *ParseProxy(AOption, entry);
        // A tunnel through an HTTP proxy ends at its target; it cannot carry the next hop.
        if (proxy.Kind == pkHttp)
            RaiseUsage(AOption + " takes SOCKS proxies only (" + SchemeList(1) + "), not \"" +
                       entry + "\"");
        chain.push_back(proxy);
        if (comma == AText.size()) return chain;
        start = comma + 1;
    }
}

std::string WithDefaultScheme(const std::string& AUrl) {
    return AUrl.find("://") == std::string::npos ? "http://" + AUrl : AUrl;
}

TCredentials SplitCredentials(const std::string& AText) {
    const std::size_t colon = AText.find(':');
    return {AText.substr(0, colon), colon == std::string::npos ? "" : AText.substr(colon + 1)};
}

std::string TakeUrlCredentials(const std::string& AUrl, std::optional<TCredentials>& VCredentials) {
    VCredentials.reset();
    const std::size_t schemeEnd = AUrl.find("://");
    if (schemeEnd == std::string::npos) return AUrl;
    const std::size_t authorityAt = schemeEnd + 3;
    const std::size_t authorityEnd = std::min(AUrl.find_first_of("/?#", authorityAt), AUrl.size());
    const std::size_t at = AUrl.rfind('@', authorityEnd);
    if (at == std::string::npos || at < authorityAt) return AUrl;
    const std::string userInfo = AUrl.substr(authorityAt, at - authorityAt);
    const std::size_t colon = userInfo.find(':');
    VCredentials = TCredentials{
        PercentDecoded(userInfo.substr(0, colon)),
        colon == std::string::npos ? std::string() : PercentDecoded(userInfo.substr(colon + 1))};
    return AUrl.substr(0, authorityAt) + AUrl.substr(at + 1);
}

void SplitCertificateArgument(const std::string& AText, std::string& VFile,
                              std::optional<std::string>& VPassword) {
    VFile.clear();
    VPassword.reset();
    for (std::size_t at = 0; at < AText.size(); ++at) {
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
