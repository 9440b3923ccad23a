// The option table in parts, one per --help section, and the small setters its entries share.
// Each section's entries live in a file of their own (KofetchTlsOptions.cpp and the like);
// OptionEntries() joins them in --help's order.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "KofetchOptions.h"

namespace ko::kofetch {

std::span<const TOptionEntry> GeneralOptions();
std::span<const TOptionEntry> OutputOptions();
std::span<const TOptionEntry> RetryOptions();
std::span<const TOptionEntry> SendingOptions();
std::span<const TOptionEntry> CookieOptions();
std::span<const TOptionEntry> ConnectionOptions();
std::span<const TOptionEntry> TlsOptions();
std::span<const TOptionEntry> ProxyOptions();
std::span<const TOptionEntry> ConfigurationOptions();
std::span<const TOptionEntry> UrlOptions();
std::span<const TOptionEntry> ParallelOptions();

/// Reads AArguments into AOptions as the command line is read (-K reads its file through it).
void ReadArguments(const std::vector<std::string>& AArguments, TKofetchOptions& AOptions);

/// A URL of the command line: it fills the first item an -o or -T made before it, else a new one.
void AddUrl(TKofetchOptions& AOptions, const std::string& AUrl);
/// -o FILE, or -O without AFile: given to the first URL item with neither.
void AttachOutput(TKofetchOptions& AOptions, const std::optional<std::string>& AFile);
/// -T FILE: given to the first URL item without an upload.
void AttachUpload(TKofetchOptions& AOptions, const std::string& AFile);

/// Whether AName ("--trace", "-M") is an option of curl's; kofetch calls those it does not
/// offer "not supported" rather than unknown.
bool IsCurlOption(const std::string& AName);

[[noreturn]] inline void RaiseUsage(const std::string& AText) {
    throw EKofetchUsage(AText);
}

template <std::string TKofetchOptions::*Field>
void SetText(TKofetchOptions& AOptions, const std::string&, const std::string& AValue) {
    AOptions.*Field = AValue;
}

template <std::optional<std::string> TKofetchOptions::*Field>
void SetOptionalText(TKofetchOptions& AOptions, const std::string&, const std::string& AValue) {
    AOptions.*Field = AValue;
}

template <std::vector<std::string> TKofetchOptions::*Field>
void AddText(TKofetchOptions& AOptions, const std::string&, const std::string& AValue) {
    (AOptions.*Field).push_back(AValue);
}

template <bool TKofetchOptions::*Field>
void SetFlag(TKofetchOptions& AOptions, const std::string&, const std::string&) {
    AOptions.*Field = true;
}

template <std::int32_t TKofetchOptions::*Field>
void SetMilliseconds(TKofetchOptions& AOptions, const std::string& AName,
                     const std::string& AValue) {
    AOptions.*Field = ParseSeconds(AName, AValue);
}

template <std::int64_t TKofetchOptions::*Field>
void SetSize(TKofetchOptions& AOptions, const std::string& AName, const std::string& AValue) {
    AOptions.*Field = ParseSize(AName, AValue);
}

}  // namespace ko::kofetch
