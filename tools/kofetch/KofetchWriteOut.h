// The -w text kofetch writes after each URL: a format with %{name} variables and backslash
// escapes, filled from the figures of one transfer.
#pragma once

#include <cstdint>
#include <string>

namespace ko::kofetch {

/// What one URL's transfer gave; the defaults stand for a transfer that got no answer.
struct TTransferFigures {
    std::int32_t HttpCode = 0;
    std::int64_t SizeDownload = 0;  // body bytes written to the output
    double TimeTotal = 0;           // seconds
    std::int32_t NumRedirects = 0;
    std::string UrlEffective;
};

/// AFormat with %{http_code}, %{size_download}, %{time_total}, %{num_redirects},
/// %{url_effective}, %% and the escapes \n \r \t \\ replaced. Raises EKofetchUsage for an
/// unknown variable or an unclosed "%{".
std::string FormatWriteOut(const std::string& AFormat, const TTransferFigures& AFigures);

}  // namespace ko::kofetch
