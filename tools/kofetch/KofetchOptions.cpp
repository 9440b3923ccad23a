// Reading kofetch's command line: the option table's parts joined, the arguments read against
// them, and the value parsers the parts share.
#include "KofetchOptions.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

#include "KofetchOptionTable.h"

namespace ko::kofetch {

namespace {

// The parts in --help's order; each section's own order within it.
const std::vector<TOptionEntry>& JoinedTable() {
    // Built on the first call and unchanged afterwards, so the entry pointers FindLong and
    // FindShort return stay valid until the program ends.
    static const std::vector<TOptionEntry> table = [] {
        std::vector<TOptionEntry> joined;
        // The order here also settles lookups: both finders stop at the first match, so a name
        // listed in two parts resolves to the earlier one.
        for (auto part : {GeneralOptions, OutputOptions, RetryOptions, SendingOptions,
                          CookieOptions, ConnectionOptions, TlsOptions, ProxyOptions,
                          ConfigurationOptions, UrlOptions, ParallelOptions}) {
            const std::span<const TOptionEntry> entries = part();
            joined.insert(joined.end(), entries.begin(), entries.end());
        }
        return joined;
    }();
    return table;
}

// Compares whole names, dashes included. ReadLong passes the argument uncut, so a value joined
// with "=" is looked up as part of the name.
const TOptionEntry* FindLong(const std::string& AName) {
    for (const TOptionEntry& entry : JoinedTable())
        if (AName == entry.Long) return &entry;
    return nullptr;
}

const TOptionEntry* FindShort(char AName) {
    // A Short of 0 marks an entry without a letter, which must not match.
    for (const TOptionEntry& entry : JoinedTable())
        if (entry.Short != 0 && entry.Short == AName) return &entry;
    return nullptr;
}

[[noreturn]] void RaiseUnknown(const std::string& AName) {
    if (IsCurlOption(AName)) RaiseUsage("option " + AName + " is not supported");
    RaiseUsage("unknown option " + AName);
}

// Reads the option's value from the rest of the argument or from the next one.
class TArgumentReader {
public:
    TArgumentReader(const std::vector<std::string>& AArguments, TKofetchOptions& AOptions)
        : arguments_(AArguments), options_(AOptions) {}

    void ReadAll() {
        bool optionsEnded = false;
        // The position is a member because NextValue moves it past a value it takes. With "-o",
        // "f", "u", reading -o at 0 moves it to 1, and the loop goes on at 2 with "u".
        for (index_ = 0; index_ < arguments_.size(); ++index_) {
            const std::string& argument = arguments_[index_];
            // A lone "-" and an empty argument are taken as URLs too, as is whatever follows "--".
            if (optionsEnded || argument.size() < 2 || argument[0] != '-')
                AddUrl(options_, argument);
            else if (argument == "--")
                optionsEnded = true;
            else if (argument.starts_with("--"))
                ReadLong(argument);
            else
                ReadShortGroup(argument);
        }
    }

private:
    // Takes the next argument whatever it looks like: in "-o -s" the file is named "-s".
    std::string NextValue(const std::string& AName) {
        if (index_ + 1 >= arguments_.size()) RaiseUsage(AName + " needs a value");
        return arguments_[++index_];
    }

    void ReadLong(const std::string& AArgument) {
        const TOptionEntry* entry = FindLong(AArgument);
        if (!entry) RaiseUnknown(AArgument);
        entry->Apply(options_, AArgument,
                     entry->Argument != nullptr ? NextValue(AArgument) : std::string());
    }

    // "-sLi" sets three flags; "-ofile" and "-o file" both give -o its value.
    void ReadShortGroup(const std::string& AArgument) {
        // An option with a value ends the group, since the rest of the argument belongs to it:
        // "-sofile" sets s, then gives o the value "file" and returns.
        for (std::size_t at = 1; at < AArgument.size(); ++at) {
            const std::string name = std::string("-") + AArgument[at];
            const TOptionEntry* entry = FindShort(AArgument[at]);
            if (!entry) RaiseUnknown(name);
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

// The first URL item that has nothing of the kind AHas asks about, made at the end when every
// one has: an -o given before its URL waits there for it.
template <typename Has>
TUrlItem& FirstItemWithout(TKofetchOptions& AOptions, Has AHas) {
    // The reference points into Urls, and a later call may grow that vector and leave it dangling,
    // so use it at once. For "-o a -o b u1 u2", the second -o finds item 0 taken and makes item 1;
    // then u1 fills item 0 and u2 item 1.
    for (TUrlItem& item : AOptions.Urls)
        if (!AHas(item)) return item;
    return AOptions.Urls.emplace_back();
}

}  // namespace

std::span<const TOptionEntry> OptionEntries() {
    return JoinedTable();
}

// Each call has a reader with its own position and its own "--" state, so a call made from within
// an option's Apply leaves the outer reading where it was.
void ReadArguments(const std::vector<std::string>& AArguments, TKofetchOptions& AOptions) {
    TArgumentReader(AArguments, AOptions).ReadAll();
}

void AddUrl(TKofetchOptions& AOptions, const std::string& AUrl) {
    FirstItemWithout(AOptions, [](const TUrlItem& AItem) { return !AItem.Url.empty(); }).Url =
        AUrl;
}

void AttachOutput(TKofetchOptions& AOptions, const std::optional<std::string>& AFile) {
    // Output and RemoteName both count as taken, so one item never gets both from here.
    TUrlItem& item = FirstItemWithout(
        AOptions, [](const TUrlItem& AItem) { return AItem.Output || AItem.RemoteName; });
    if (AFile)
        item.Output = AFile;
    else
        item.RemoteName = true;
}

void AttachUpload(TKofetchOptions& AOptions, const std::string& AFile) {
    FirstItemWithout(AOptions, [](const TUrlItem& AItem) { return AItem.Upload.has_value(); })
        .Upload = AFile;
}

// The order of the tests is the precedence: an explicit method beats HeadOnly, an upload beats a
// body, and BodyInQuery must come before the body test or its data would make the request a POST.
std::string TKofetchOptions::EffectiveMethod(bool AUpload) const {
    if (!Method.empty()) return Method;
    if (HeadOnly) return "HEAD";
    if (AUpload) return "PUT";
    if (BodyInQuery) return "GET";
    return Body.empty() && FormParts.empty() ? "GET" : "POST";
}

TKofetchOptions ParseArguments(const std::vector<std::string>& AArguments) {
    TKofetchOptions options;
    ReadArguments(AArguments, options);
    // Help returns before the URL check, so it works without a URL; items without one may then
    // still be in the list.
    if (options.Help) return options;
    // Drops items that an output or upload option made and no URL ever filled.
    std::erase_if(options.Urls, [](const TUrlItem& AItem) { return AItem.Url.empty(); });
    if (options.Urls.empty()) RaiseUsage("no URL given");
    return options;
}

std::int64_t ParseWholeNumber(const std::string& AOption, const std::string& AText,
                              std::int64_t AMinimum) {
    std::int64_t value = 0;
    const char* end = AText.data() + AText.size();
    auto [last, error] = std::from_chars(AText.data(), end, value);
    // Each test catches a different case: empty or overflowing text sets error, trailing
    // characters leave last short of end.
    if (error != std::errc() || last != end || value < AMinimum)
        RaiseUsage(AOption + " needs a whole number of " + std::to_string(AMinimum) +
                   " or more, not \"" + AText + "\"");
    return value;
}

std::int64_t ParseSize(const std::string& AOption, const std::string& AText) {
    std::int64_t value = 0;
    const char* end = AText.data() + AText.size();
    auto [last, error] = std::from_chars(AText.data(), end, value);
    int shift = 0;
    // Exactly one character must be left for it to be a unit, so "10kb" is refused below.
    if (error == std::errc() && last + 1 == end) {
        const std::string_view units = "kmgt";
        const std::size_t unit = units.find(static_cast<char>(std::tolower(*last)));
        if (unit != std::string_view::npos) {
            // The place in "kmgt" gives the power of 1024: k is at 0 and shifts by 10, so "10k"
            // becomes 10240; t is at 3 and shifts by 40.
            shift = 10 * static_cast<int>(unit + 1);
            ++last;
        }
    }
    // The bound is shifted down instead of the value up, so the test itself cannot overflow. With
    // t the largest value accepted is 8388607.
    if (error != std::errc() || last != end || value < 0 ||
        value > (std::numeric_limits<std::int64_t>::max() >> shift))
        RaiseUsage(AOption + " needs a size such as 500, 10k or 2M, not \"" + AText + "\"");
    return value << shift;
}

std::int32_t ParseSeconds(const std::string& AOption, const std::string& AText) {
    double seconds = -1;
    const char* end = AText.data() + AText.size();
    auto [last, error] = std::from_chars(AText.data(), end, seconds, std::chars_format::fixed);
    constexpr double MaximumSeconds = std::numeric_limits<std::int32_t>::max() / 1000.0;
    // Written as !(seconds >= 0) so that NaN, which from_chars can read, is refused as well. The
    // fixed format stops at an exponent, so "1e3" fails on last != end.
    if (error != std::errc() || last != end || !(seconds >= 0) || seconds > MaximumSeconds)
        RaiseUsage(AOption + " needs seconds such as 2 or 0.5, not \"" + AText + "\"");
    // Rounds up so that a tiny positive time does not become 0, which TKofetchLimits takes as not
    // set: 0.0001 seconds gives 1 millisecond.
    const double milliseconds = std::ceil(seconds * 1000.0);
    return static_cast<std::int32_t>(milliseconds);
}

std::optional<TCredentials> ProxyCredentialsOf(const TKofetchOptions& AOptions,
                                               const TProxySetting& AProxy) {
    // Credentials that came with the proxy setting win over the separate option.
    if (AProxy.HasCredentials) return TCredentials{AProxy.Username, AProxy.Password};
    if (AOptions.ProxyCredentials) return SplitCredentials(*AOptions.ProxyCredentials);
    return std::nullopt;
}

void SplitCertificateArgument(const std::string& AText, std::string& VFile,
                              std::optional<std::string>& VPassword, bool ADriveLetters) {
    VPassword.reset();
    // The colon of a drive must not end the file name: for "C:\a.pem:pw" the scan starts at 2,
    // after "C:" is copied as it is, and the password is "pw".
    const bool startsWithDrive = ADriveLetters && AText.size() > 2 &&
                                 std::isalpha(static_cast<unsigned char>(AText[0])) &&
                                 AText[1] == ':' && (AText[2] == '\\' || AText[2] == '/');
    const std::size_t nameStart = startsWithDrive ? 2 : 0;
    VFile = AText.substr(0, nameStart);
    for (std::size_t at = nameStart; at < AText.size(); ++at) {
        const char c = AText[at];
        // A backslash before any other character is kept, so "dir\a.pem" needs no doubling.
        const bool escaped =
            c == '\\' && at + 1 < AText.size() && (AText[at + 1] == ':' || AText[at + 1] == '\\');
        if (escaped) {
            VFile += AText[++at];
        } else if (c == ':') {
            // The first unescaped colon splits, and the rest is taken verbatim, later colons and
            // backslashes included. "a\:b:p:q" gives the file "a:b" and the password "p:q"; a
            // colon at the end gives an empty password, not none.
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
        // Any other trailing character leaves last short of end and is refused below.
        if (unit > 1) ++last;
    }
    constexpr std::int64_t MaximumBytes = 64 * 1024 * 1024;
    // Dividing the maximum avoids overflow in value * unit: with M the bound is 64, so "64M"
    // passes and "65M" does not, and the product fits 32 bits.
    if (error != std::errc() || last != end || value < 1 || value > MaximumBytes / unit)
        RaiseUsage(AOption + " needs a size from 1 to 64M (suffix K or M), not \"" + AText + "\"");
    return static_cast<std::int32_t>(value * unit);
}

}  // namespace ko::kofetch
