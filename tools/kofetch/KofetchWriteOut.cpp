// Filling the -w format.
#include "KofetchWriteOut.h"

#include <cstdio>

#include "KofetchUsage.h"

namespace ko::kofetch {

namespace {

std::string Variable(const std::string& AName, const TTransferFigures& AFigures) {
    if (AName == "http_code") {
        char code[8];
        std::snprintf(code, sizeof code, "%03d", static_cast<int>(AFigures.HttpCode));
        return code;
    }
    if (AName == "size_download") return std::to_string(AFigures.SizeDownload);
    if (AName == "time_total") {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.6f", AFigures.TimeTotal);
        return seconds;
    }
    if (AName == "num_redirects") return std::to_string(AFigures.NumRedirects);
    if (AName == "url_effective") return AFigures.UrlEffective;
    throw EKofetchUsage("unknown variable %{" + AName + "}");
}

char Escaped(char ACharacter) {
    switch (ACharacter) {
        case 'n':
            return '\n';
        case 'r':
            return '\r';
        case 't':
            return '\t';
        default:
            return ACharacter;
    }
}

}  // namespace

std::string FormatWriteOut(const std::string& AFormat, const TTransferFigures& AFigures) {
    std::string text;
    for (std::size_t at = 0; at < AFormat.size(); ++at) {
        const char c = AFormat[at];
        const bool more = at + 1 < AFormat.size();
        if (c == '\\' && more) {
            text += Escaped(AFormat[++at]);
        } else if (c == '%' && more && AFormat[at + 1] == '%') {
            text += '%';
            ++at;
        } else if (c == '%' && more && AFormat[at + 1] == '{') {
            const std::size_t close = AFormat.find('}', at + 2);
            if (close == std::string::npos) throw EKofetchUsage("unclosed %{ in the format");
            text += Variable(AFormat.substr(at + 2, close - at - 2), AFigures);
            at = close;
        } else {
            text += c;
        }
    }
    return text;
}

}  // namespace ko::kofetch
