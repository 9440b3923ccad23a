// The options of credentials and configuration: the .netrc file, a file of options (-K), and
// the schemes a URL and its redirects may use.
#include "KofetchConfig.h"
#include "KofetchOptionTable.h"

namespace ko::kofetch {

namespace {

// A -K file may name another; a chain this deep is a loop.
constexpr int DeepestConfig = 8;

void ReadConfig(TKofetchOptions& AOptions, const std::string& AName, const std::string& AValue) {
    static thread_local int depth = 0;
    if (depth >= DeepestConfig)
        RaiseUsage(AName + " " + AValue + ": config files name each other more than " +
                   std::to_string(DeepestConfig) + " deep");
    ++depth;
    try {
        ReadArguments(ConfigArguments(ReadConfigText(AName, AValue), AValue), AOptions);
    } catch (...) {
        --depth;
        throw;
    }
    --depth;
}

void SetNetrcFile(TKofetchOptions& AOptions, const std::string& AName,
                  const std::string& AValue) {
    if (AValue.empty()) RaiseUsage(AName + " needs a file name");
    AOptions.NetrcFile = AValue;
    if (AOptions.Netrc == nuIgnored) AOptions.Netrc = nuRequired;
}

void SetProto(TKofetchOptions& AOptions, const std::string& AName, const std::string& AValue) {
    AllowedSchemes(AName, AValue, {});  // raises for a malformed list
    (AName == "--proto" ? AOptions.Proto : AOptions.ProtoRedir) = AValue;
}

const TOptionEntry Entries[] = {
    {'n', "--netrc", nullptr, hsConfiguration,
     "take the user name and password of a URL's host from ~/.netrc (or --netrc-file), which "
     "must exist; -u and credentials in the URL win",
     [](TKofetchOptions& o, const std::string&, const std::string&) { o.Netrc = nuRequired; }},
    {0, "--netrc-optional", nullptr, hsConfiguration, "as --netrc, but the file may be missing",
     [](TKofetchOptions& o, const std::string&, const std::string&) { o.Netrc = nuOptional; }},
    {0, "--netrc-file", "FILE", hsConfiguration, "as --netrc, reading FILE", SetNetrcFile},
    {'K', "--config", "FILE", hsConfiguration,
     "read options from FILE (\"-\" for standard input) in curl's config syntax: one option a "
     "line, its leading dashes optional; after a name without dashes the value follows a blank, "
     "an = or a :, after --name only a blank. A value with blanks goes in double quotes, where "
     "a backslash escapes the next character (\\t, \\n and \\r are a tab and line breaks). "
     "A line starting with # is a comment; \"url = URL\" adds a URL. A line kofetch cannot read "
     "is refused with its file and line number",
     ReadConfig},
    {0, "--proto", "LIST", hsConfiguration,
     "the schemes a URL may use, as curl writes them: \"=https\" only https, \"-http\" all but "
     "http, \"+https,=http\" and the like, \"all\" for every one (a URL of another is refused, "
     "exit code 1)",
     SetProto},
    {0, "--proto-redir", "LIST", hsConfiguration,
     "the schemes a redirect may go to, in --proto's form (default: http and https)",
     SetProto},
};

}  // namespace

std::span<const TOptionEntry> ConfigurationOptions() {
    return Entries;
}

}  // namespace ko::kofetch
