// Filling the -w format as curl 7.88 prints each variable, and reading the format from a file
// or standard input.
#include "KofetchWriteOut.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string_view>
#include <system_error>

#include "KofetchConsole.h"
#include "KofetchUsage.h"
#include "ko/platform/Streams.h"
#include "ko/platform/SysUtils.h"

namespace ko::kofetch {

namespace {

// ---- Reading the format

constexpr std::size_t ReadChunk = 64 * 1024;

void AppendWithinLimit(std::string& VText, const char* ABytes, std::size_t ACount,
                       const std::string& ASource) {
    if (VText.size() + ACount > LongestWriteOutFormat)
        throw EKofetchUsage("the format in " + ASource + " is longer than " +
                            std::to_string(LongestWriteOutFormat) + " bytes");
    VText.append(ABytes, ACount);
}

// Read in chunks up to the end rather than by the size, so a pipe or a FIFO serves as well.
std::string FormatFromFile(const std::string& AFileName) {
    const std::string source = "\"" + AFileName + "\"";
    std::error_code ignored;
    if (std::filesystem::is_directory(AFileName, ignored))
        throw EKofetchUsage("cannot read the format from " + source + ": it is a folder");
    std::string text;
    try {
        TFileStream file(AFileName, fmOpenRead);
        char chunk[ReadChunk];
        while (const std::int64_t count = file.Read(chunk, sizeof chunk))
            AppendWithinLimit(text, chunk, static_cast<std::size_t>(count), source);
    } catch (const EFOpenError& failure) {
        throw EKofetchUsage(failure.Message());
    } catch (const EReadError& failure) {
        throw EKofetchUsage("cannot read the format from " + source + ": " + failure.Message());
    }
    return text;
}

std::string FormatFromStandardInput() {
    try {
        std::string text = ReadStandardInput();
        if (text.size() > LongestWriteOutFormat)
            throw EKofetchUsage("the format from standard input is longer than " +
                                std::to_string(LongestWriteOutFormat) + " bytes");
        return text;
    } catch (const EReadError& failure) {
        throw EKofetchUsage("cannot read the format from standard input: " + failure.Message());
    }
}

// ---- How curl prints each kind of figure

std::string Seconds(double ASeconds) {
    if (!std::isfinite(ASeconds) || ASeconds < 0) ASeconds = 0;
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", ASeconds);
    return text;
}

// Whole bytes a second over the whole transfer; 0 when no time was measured.
std::string BytesPerSecond(std::int64_t ABytes, double ASeconds) {
    if (!(ASeconds > 0) || !std::isfinite(ASeconds) || ABytes <= 0) return "0";
    const double speed = static_cast<double>(ABytes) / ASeconds;
    // 2^63 as a double: the first speed an int64 cannot hold.
    constexpr double unreachable = 9223372036854775808.0;
    if (speed >= unreachable) return std::to_string(std::numeric_limits<std::int64_t>::max());
    return std::to_string(static_cast<std::int64_t>(speed));
}

// ---- The variables

// Each figure printed as curl prints its kind, by the member it comes from.
template <auto AMember>
std::string CountOf(const TTransferFigures& AFigures) {
    return std::to_string(AFigures.*AMember);
}

template <auto AMember>
std::string SecondsOf(const TTransferFigures& AFigures) {
    return Seconds(AFigures.*AMember);
}

template <auto AMember>
std::string TextOf(const TTransferFigures& AFigures) {
    return AFigures.*AMember;
}

// "000" when no answer came.
std::string HttpCodeOf(const TTransferFigures& AFigures) {
    char text[16];
    std::snprintf(text, sizeof text, "%03d", static_cast<int>(AFigures.HttpCode));
    return text;
}

// curl says "1" for HTTP/1.0 and "0" when no answer came.
std::string HttpVersionOf(const TTransferFigures& AFigures) {
    if (AFigures.HttpVersion.empty()) return "0";
    if (AFigures.HttpVersion == "1.0") return "1";
    return AFigures.HttpVersion;
}

std::string DownloadSpeedOf(const TTransferFigures& AFigures) {
    return BytesPerSecond(AFigures.SizeDownload, AFigures.TimeTotal);
}

std::string UploadSpeedOf(const TTransferFigures& AFigures) {
    return BytesPerSecond(AFigures.SizeUpload, AFigures.TimeTotal);
}

std::string SchemeOf(const TTransferFigures& AFigures) {
    return UpperCase(AFigures.Scheme);
}

std::string HeaderCountOf(const TTransferFigures& AFigures) {
    return std::to_string(AFigures.Headers.size());
}

struct TVariable {
    const char* Name;
    std::string (*Text)(const TTransferFigures&);
};

const TVariable Variables[] = {
    {"http_code", HttpCodeOf},
    {"response_code", HttpCodeOf},
    {"http_version", HttpVersionOf},
    {"size_download", CountOf<&TTransferFigures::SizeDownload>},
    {"size_header", CountOf<&TTransferFigures::SizeHeader>},
    {"size_request", CountOf<&TTransferFigures::SizeRequest>},
    {"size_upload", CountOf<&TTransferFigures::SizeUpload>},
    {"speed_download", DownloadSpeedOf},
    {"speed_upload", UploadSpeedOf},
    {"time_namelookup", SecondsOf<&TTransferFigures::TimeNameLookup>},
    {"time_connect", SecondsOf<&TTransferFigures::TimeConnect>},
    {"time_appconnect", SecondsOf<&TTransferFigures::TimeAppConnect>},
    {"time_pretransfer", SecondsOf<&TTransferFigures::TimePreTransfer>},
    {"time_starttransfer", SecondsOf<&TTransferFigures::TimeStartTransfer>},
    {"time_redirect", SecondsOf<&TTransferFigures::TimeRedirect>},
    {"time_total", SecondsOf<&TTransferFigures::TimeTotal>},
    {"num_connects", CountOf<&TTransferFigures::NumConnects>},
    {"num_redirects", CountOf<&TTransferFigures::NumRedirects>},
    {"url", TextOf<&TTransferFigures::Url>},
    {"urlnum", CountOf<&TTransferFigures::UrlNumber>},
    {"num_headers", HeaderCountOf},
    {"url_effective", TextOf<&TTransferFigures::UrlEffective>},
    {"redirect_url", TextOf<&TTransferFigures::RedirectUrl>},
    {"content_type", TextOf<&TTransferFigures::ContentType>},
    {"remote_ip", TextOf<&TTransferFigures::RemoteIp>},
    {"remote_port", CountOf<&TTransferFigures::RemotePort>},
    {"local_ip", TextOf<&TTransferFigures::LocalIp>},
    {"local_port", CountOf<&TTransferFigures::LocalPort>},
    {"scheme", SchemeOf},
    {"method", TextOf<&TTransferFigures::Method>},
    {"filename_effective", TextOf<&TTransferFigures::FilenameEffective>},
    {"exitcode", CountOf<&TTransferFigures::ExitCode>},
    {"errormsg", TextOf<&TTransferFigures::ErrorMessage>},
};

// curl reads the names in any case: %{HTTP_CODE} is %{http_code}.
std::string VariableText(const std::string& AName, const TTransferFigures& AFigures) {
    for (const TVariable& variable : Variables)
        if (SameText(AName, variable.Name)) return variable.Text(AFigures);
    throw EKofetchUsage("unknown variable %{" + AName + "}");
}

std::string HeaderText(const std::string& AName, const TTransferFigures& AFigures) {
    for (const auto& [name, value] : AFigures.Headers)
        if (SameText(name, AName)) return value;
    return {};
}

// ---- The format

constexpr std::string_view HeaderOpening = "%header{";

// What a backslash and the character after it stand for; a pair curl does not know stays as
// written, and its second character means nothing more (so "\%" does not start a variable).
std::string EscapeText(char ACharacter) {
    switch (ACharacter) {
        case 'n':
            return "\n";
        case 'r':
            return "\r";
        case 't':
            return "\t";
        case '\\':
            return "\\";
        default:
            return std::string{'\\', ACharacter};
    }
}

// The name inside the braces opened at AOpen; VNext gets the position after the "}".
std::string BracedName(const std::string& AFormat, std::size_t AOpen, const std::string& AWhat,
                       std::size_t& VNext) {
    const std::size_t close = AFormat.find('}', AOpen + 1);
    // curl prints an unclosed one as it is; refusing it before the run shows the typo instead.
    if (close == std::string::npos) throw EKofetchUsage("unclosed " + AWhat + " in the format");
    VNext = close + 1;
    return AFormat.substr(AOpen + 1, close - AOpen - 1);
}

// The text of the '%' directive at AAt; VNext gets the position after it. A '%' before any
// other character keeps both as they are, as curl does.
std::string DirectiveText(const std::string& AFormat, std::size_t AAt,
                          const TTransferFigures& AFigures, std::size_t& VNext) {
    if (AFormat.compare(AAt, HeaderOpening.size(), HeaderOpening) == 0)
        return HeaderText(BracedName(AFormat, AAt + HeaderOpening.size() - 1, "%header{", VNext),
                          AFigures);
    const char next = AFormat[AAt + 1];
    if (next == '{') return VariableText(BracedName(AFormat, AAt + 1, "%{", VNext), AFigures);
    VNext = AAt + 2;
    return next == '%' ? "%" : AFormat.substr(AAt, 2);
}

}  // namespace

std::string WriteOutFormatOf(const std::string& AValue) {
    if (AValue.empty() || AValue[0] != '@') return AValue;
    const std::string source = AValue.substr(1);
    return source == "-" ? FormatFromStandardInput() : FormatFromFile(source);
}

std::string FormatWriteOut(const std::string& AFormat, const TTransferFigures& AFigures) {
    // curl: what follows %{onerror} is written only for a transfer that failed.
    constexpr std::string_view OnError = "%{onerror}";
    const std::size_t onError = AFormat.find(OnError);
    if (onError != std::string::npos) {
        const std::string before = FormatWriteOut(AFormat.substr(0, onError), AFigures);
        if (AFigures.ExitCode == 0) return before;
        return before + FormatWriteOut(AFormat.substr(onError + OnError.size()), AFigures);
    }
    std::string text;
    std::size_t at = 0;
    while (at < AFormat.size()) {
        const char c = AFormat[at];
        const bool last = at + 1 == AFormat.size();
        if (c == '\\' && !last) {
            text += EscapeText(AFormat[at + 1]);
            at += 2;
        } else if (c == '%' && !last) {
            std::size_t next = 0;
            text += DirectiveText(AFormat, at, AFigures, next);
            at = next;
        } else {
            text += c;
            ++at;
        }
    }
    return text;
}

}  // namespace ko::kofetch
