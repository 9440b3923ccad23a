// Reading what kofetch takes from files besides its command line: the lines of a -K file in
// curl's config syntax, the tokens of a .netrc file, and the scheme lists of --proto.
#include "KofetchConfig.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "KofetchConsole.h"
#include "KofetchOptions.h"
#include "ko/platform/Streams.h"
#include "ko/platform/SysUtils.h"

namespace ko::kofetch {

namespace {

[[noreturn]] void RaiseUsage(const std::string& AText) {
    throw EKofetchUsage(AText);
}

// ---- Reading a whole file

constexpr std::size_t ReadChunk = 64 * 1024;

// A .netrc holds a few lines; anything this large is the wrong file, and reading it all would
// only waste memory.
constexpr std::size_t LargestNetrc = 1024 * 1024;

// Read in chunks up to the end rather than by the size, so a pipe or a FIFO serves as well.
// Every failure raises EKofetchUsage starting with AContext.
std::string ReadWholeFile(const std::string& AFile, std::size_t ALongest,
                          const std::string& AContext) {
    const std::string quoted = "\"" + AFile + "\"";
    std::error_code ignored;
    if (std::filesystem::is_directory(AFile, ignored))
        RaiseUsage(AContext + ": " + quoted + " is a folder");
    std::string text;
    try {
        TFileStream file(AFile, fmOpenRead);
        char chunk[ReadChunk];
        while (const std::int64_t count = file.Read(chunk, sizeof chunk)) {
            if (text.size() + static_cast<std::size_t>(count) > ALongest)
                RaiseUsage(AContext + ": " + quoted + " is larger than " +
                           std::to_string(ALongest) + " bytes");
            text.append(chunk, static_cast<std::size_t>(count));
        }
    } catch (const EFOpenError& failure) {
        RaiseUsage(AContext + ": " + failure.Message());
    } catch (const EReadError& failure) {
        RaiseUsage(AContext + ": cannot read " + quoted + ": " + failure.Message());
    }
    return text;
}

// ---- Config lines

bool IsBlank(char AChar) {
    return AChar == ' ' || AChar == '\t' || AChar == '\r' || AChar == '\v' || AChar == '\f';
}

bool IsSeparator(char AChar) {
    return AChar == '=' || AChar == ':';
}

std::size_t SkipBlanks(std::string_view AText, std::size_t AAt) {
    while (AAt < AText.size() && IsBlank(AText[AAt])) ++AAt;
    return AAt;
}

// One option line of a config file, its name as the command line writes it.
struct TConfigLine {
    std::string Name;  // "--url", "-o", "-sS"
    std::optional<std::string> Value;
};

char EscapedChar(char AChar) {
    switch (AChar) {
        case 't':
            return '\t';
        case 'n':
            return '\n';
        case 'r':
            return '\r';
        case 'v':
            return '\v';
        default:
            return AChar;  // "\\", "\"" and a backslash before anything else
    }
}

// The value in double quotes starting at VAt, which ends after its closing quote.
std::string QuotedValue(std::string_view ALine, std::size_t& VAt, const std::string& AWhere,
                        const std::string& AName) {
    std::string value;
    for (++VAt; VAt < ALine.size(); ++VAt) {
        const char c = ALine[VAt];
        if (c == '"') {
            ++VAt;
            return value;
        }
        if (c == '\\') {
            if (++VAt == ALine.size()) break;
            value += EscapedChar(ALine[VAt]);
        } else {
            value += c;
        }
    }
    RaiseUsage(AWhere + ": the value of " + AName + " has no closing quote");
}

// curl's rule: a name written with dashes ends at a blank only, so "--url=x" is one (unknown)
// name, while "url=x" and "url: x" are the option and its value.
std::optional<TConfigLine> ReadConfigLine(std::string_view ALine, const std::string& AWhere) {
    std::size_t at = SkipBlanks(ALine, 0);
    if (at == ALine.size() || ALine[at] == '#') return std::nullopt;
    const bool dashed = ALine[at] == '-';
    const auto endsName = [&](char c) { return IsBlank(c) || (!dashed && IsSeparator(c)); };
    const std::size_t nameStart = at;
    while (at < ALine.size() && !endsName(ALine[at])) ++at;
    const std::string_view name = ALine.substr(nameStart, at - nameStart);
    if (name.empty()) RaiseUsage(AWhere + ": the line has no option name before its value");
    TConfigLine line{dashed ? std::string(name) : "--" + std::string(name), std::nullopt};
    while (at < ALine.size() && endsName(ALine[at])) ++at;
    if (at == ALine.size()) return line;
    if (ALine[at] == '"') {
        line.Value = QuotedValue(ALine, at, AWhere, line.Name);
    } else {
        const std::size_t valueStart = at;
        while (at < ALine.size() && !IsBlank(ALine[at])) ++at;
        line.Value = std::string(ALine.substr(valueStart, at - valueStart));
    }
    // curl drops such text with at most a warning; here it would be lost without a word.
    if (SkipBlanks(ALine, at) < ALine.size())
        RaiseUsage(AWhere + ": unexpected text after the value of " + line.Name +
                   " (a value with blanks goes in double quotes)");
    return line;
}

enum TValueNeed { vnNoValue, vnValue, vnUnknown };

const TOptionEntry* FindOption(const std::string& ALong, char AShort) {
    for (const TOptionEntry& entry : OptionEntries())
        if (AShort != 0 ? entry.Short == AShort : ALong == entry.Long) return &entry;
    return nullptr;
}

// Whether AName wants the line's value: a long name by the option table; a group of short
// ones ("-sSo") when its first letter that takes a value ends the group ("-ofile" has it).
TValueNeed ValueNeedOf(const std::string& AName) {
    if (AName.starts_with("--")) {
        const TOptionEntry* entry = FindOption(AName, 0);
        if (entry == nullptr) return vnUnknown;
        return entry->Argument != nullptr ? vnValue : vnNoValue;
    }
    for (std::size_t at = 1; at < AName.size(); ++at) {
        const TOptionEntry* entry = FindOption({}, AName[at]);
        if (entry == nullptr) return vnUnknown;
        if (entry->Argument != nullptr) return at + 1 == AName.size() ? vnValue : vnNoValue;
    }
    return vnNoValue;
}

// An unknown name goes on as it is, so the command line's reader reports it as it reports one
// given there.
void AppendArguments(const TConfigLine& ALine, const std::string& AWhere,
                     std::vector<std::string>& VArguments) {
    const TValueNeed need = ValueNeedOf(ALine.Name);
    if (need == vnValue && !ALine.Value) RaiseUsage(AWhere + ": " + ALine.Name + " needs a value");
    if (need == vnNoValue && ALine.Value)
        RaiseUsage(AWhere + ": " + ALine.Name + " takes no value, but \"" + *ALine.Value +
                   "\" follows it");
    VArguments.push_back(ALine.Name);
    if (ALine.Value) VArguments.push_back(*ALine.Value);
}

// ---- .netrc

#ifdef _WIN32
constexpr bool WindowsNetrcNames = true;
#else
constexpr bool WindowsNetrcNames = false;
#endif

std::string EnvironmentText(const char* AName) {
    const char* value = std::getenv(AName);
    return value != nullptr ? value : "";
}

// Empty when no home folder is known.
std::string DefaultNetrcFile() {
    if (WindowsNetrcNames) {
        std::string home = EnvironmentText("USERPROFILE");
        if (home.empty()) home = EnvironmentText("HOME");
        if (home.empty()) return {};
        std::error_code ignored;
        const std::string underscored = home + "\\_netrc";
        return std::filesystem::exists(underscored, ignored) ? underscored : home + "\\.netrc";
    }
    const std::string home = EnvironmentText("HOME");
    return home.empty() ? std::string() : home + "/.netrc";
}

bool IsNetrcBlank(char AChar) {
    return IsBlank(AChar) || AChar == '\n';
}

// The words of a .netrc file: blank-separated, "..." with backslash escapes for a word with
// blanks, "#" up to the end of the line a comment.
class TNetrcWords {
public:
    TNetrcWords(const std::string& AText, const std::string& AFile) : text_(AText), file_(AFile) {}

    /// The next word; nullopt at the end of the text.
    std::optional<std::string> Next() {
        SkipBlanksAndComments();
        if (at_ == text_.size()) return std::nullopt;
        if (text_[at_] == '"') return Quoted();
        const std::size_t start = at_;
        while (at_ < text_.size() && !IsNetrcBlank(text_[at_])) ++at_;
        return text_.substr(start, at_ - start);
    }

    /// Passes a macro's lines: the rest of this line and every one up to an empty line.
    void SkipMacro() {
        std::size_t lineEnd = text_.find('\n', at_);
        while (lineEnd != std::string::npos) {
            const std::size_t lineStart = lineEnd + 1;
            lineEnd = text_.find('\n', lineStart);
            const std::size_t stop = std::min(lineEnd, text_.size());
            if (std::all_of(text_.begin() + static_cast<std::ptrdiff_t>(lineStart),
                            text_.begin() + static_cast<std::ptrdiff_t>(stop), IsBlank)) {
                at_ = stop;
                return;
            }
        }
        at_ = text_.size();
    }

private:
    void SkipBlanksAndComments() {
        for (;;) {
            while (at_ < text_.size() && IsNetrcBlank(text_[at_])) ++at_;
            if (at_ == text_.size() || text_[at_] != '#') return;
            at_ = std::min(text_.find('\n', at_), text_.size());
        }
    }

    std::string Quoted() {
        std::string word;
        for (++at_; at_ < text_.size(); ++at_) {
            const char c = text_[at_];
            if (c == '"') {
                ++at_;
                return word;
            }
            if (c == '\\' && at_ + 1 < text_.size()) {
                ++at_;
                word += EscapedChar(text_[at_]);
            } else {
                word += c;
            }
        }
        RaiseUsage("the .netrc file \"" + file_ + "\" has a quote that is not closed");
    }

    const std::string& text_;
    const std::string& file_;
    std::size_t at_ = 0;
};

// One "machine NAME" or "default" and what follows it.
struct TNetrcEntry {
    bool IsDefault = false;
    std::string Machine;
    std::optional<std::string> Login;
    std::optional<std::string> Password;
};

std::string NetrcValue(TNetrcWords& AWords, const std::string& AKeyword, const std::string& AFile) {
    std::optional<std::string> value = AWords.Next();
    if (!value)
        RaiseUsage("the .netrc file \"" + AFile + "\" ends where the value of " + AKeyword +
                   " belongs");
    return *value;
}

// Words outside an entry, and words netrc does not know, are passed over as curl does.
std::vector<TNetrcEntry> NetrcEntries(const std::string& AText, const std::string& AFile) {
    std::vector<TNetrcEntry> entries;
    TNetrcWords words(AText, AFile);
    while (const std::optional<std::string> word = words.Next()) {
        if (SameText(*word, "machine")) {
            entries.push_back({false, NetrcValue(words, *word, AFile), {}, {}});
        } else if (SameText(*word, "default")) {
            entries.push_back({true, {}, {}, {}});
        } else if (SameText(*word, "login") || SameText(*word, "password")) {
            const std::string value = NetrcValue(words, *word, AFile);
            if (!entries.empty())
                (SameText(*word, "login") ? entries.back().Login : entries.back().Password) = value;
        } else if (SameText(*word, "account")) {
            NetrcValue(words, *word, AFile);
        } else if (SameText(*word, "macdef")) {
            NetrcValue(words, *word, AFile);
            words.SkipMacro();
        }
    }
    return entries;
}

std::optional<TCredentials> CredentialsOf(const TNetrcEntry& AEntry) {
    if (!AEntry.Login && !AEntry.Password) return std::nullopt;
    return TCredentials{AEntry.Login.value_or(""), AEntry.Password.value_or("")};
}

// ---- --proto

// Every scheme kofetch speaks: what "all" stands for.
const std::set<std::string>& KofetchSchemes() {
    static const std::set<std::string> schemes = {"http", "https"};
    return schemes;
}

bool IsProtoModifier(char AChar) {
    return AChar == '+' || AChar == '-' || AChar == '=';
}

// One entry of the list: modifiers (the last one counts; none is "+"), then a scheme name.
void ApplyProtoEntry(const std::string& AOption, const std::string& AList,
                     const std::string& AEntry, std::set<std::string>& VAllowed) {
    if (AEntry.empty())
        RaiseUsage(AOption + ": an empty entry in \"" + AList +
                   "\"; write schemes such as =http,https");
    char modifier = '+';
    std::size_t at = 0;
    for (; at < AEntry.size() && IsProtoModifier(AEntry[at]); ++at) modifier = AEntry[at];
    const std::string name = LowerCase(AEntry.substr(at));
    if (name.empty() || std::any_of(name.begin(), name.end(), IsNetrcBlank))
        RaiseUsage(AOption + ": \"" + AEntry + "\" in \"" + AList + "\" names no scheme");
    std::set<std::string> named;
    if (name == "all")
        named = KofetchSchemes();
    else if (KofetchSchemes().contains(name))
        named.insert(name);
    if (modifier == '=') VAllowed.clear();
    for (const std::string& scheme : named) {
        if (modifier == '-')
            VAllowed.erase(scheme);
        else
            VAllowed.insert(scheme);
    }
}

}  // namespace

std::string ReadConfigText(const std::string& AOption, const std::string& AFile) {
    if (AFile == "-") {
        try {
            return ReadStandardInput();
        } catch (const EReadError& failure) {
            RaiseUsage(AOption + ": " + failure.Message());
        }
    }
    return ReadWholeFile(AFile, std::string::npos, AOption);
}

std::vector<std::string> ConfigArguments(const std::string& AText, const std::string& AFile) {
    std::vector<std::string> arguments;
    std::size_t lineNumber = 0;
    for (std::size_t start = 0; start < AText.size();) {
        const std::size_t end = std::min(AText.find('\n', start), AText.size());
        // The '\r' of a CRLF line end is a blank like any other.
        const std::string_view line(AText.data() + start, end - start);
        const std::string where = AFile + ":" + std::to_string(++lineNumber);
        if (const std::optional<TConfigLine> option = ReadConfigLine(line, where))
            AppendArguments(*option, where, arguments);
        start = end + 1;
    }
    return arguments;
}

std::optional<TCredentials> NetrcCredentials(const std::string& AFile, const std::string& AHost,
                                             bool ARequired) {
    const std::string file = AFile.empty() ? DefaultNetrcFile() : AFile;
    if (file.empty()) {
        if (!ARequired) return std::nullopt;
        RaiseUsage(std::string("cannot find the .netrc file: ") +
                   (WindowsNetrcNames ? "USERPROFILE" : "HOME") + " is not set");
    }
    const std::string context = "cannot read the .netrc file";
    // When the system cannot even tell whether it exists, opening it gives the reason.
    std::error_code unknown;
    if (!std::filesystem::exists(file, unknown) && !unknown) {
        if (!ARequired) return std::nullopt;
        RaiseUsage(context + ": \"" + file + "\" does not exist");
    }
    const std::vector<TNetrcEntry> entries =
        NetrcEntries(ReadWholeFile(file, LargestNetrc, context), file);
    for (const TNetrcEntry& entry : entries)
        if (!entry.IsDefault && SameText(entry.Machine, AHost)) return CredentialsOf(entry);
    for (const TNetrcEntry& entry : entries)
        if (entry.IsDefault) return CredentialsOf(entry);
    return std::nullopt;
}

std::set<std::string> AllowedSchemes(const std::string& AOption, const std::string& AList,
                                     const std::set<std::string>& ADefault) {
    std::set<std::string> allowed = ADefault;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = AList.find(',', start);
        ApplyProtoEntry(AOption, AList, AList.substr(start, comma - start), allowed);
        if (comma == std::string::npos) return allowed;
        start = comma + 1;
    }
}

}  // namespace ko::kofetch
