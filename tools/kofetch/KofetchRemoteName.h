// The file names -O and -J make: the last path segment of a URL, or the name a server offers in
// Content-Disposition, made safe to create in the output folder.
#pragma once

#include <optional>
#include <string>

namespace ko::kofetch {

/// The last path segment of AUrl (after the last "/" or "\\"), percent-encoding kept as curl
/// keeps it, without query or fragment; nullopt when the path ends in "/" or is empty, or the
/// segment is "." or ".." (curl: "Remote file name has no length").
std::optional<std::string> RemoteNameOfUrl(const std::string& AUrl);

/// The file name a Content-Disposition value offers (filename*=UTF-8''... or ISO-8859-1'' before
/// filename=, quoted or not; parameter names in any case), reduced to a name that stays in the
/// output folder: only what follows the last "/" or "\\". nullopt when nothing usable is left
/// ("", ".", ".."), and for a name with a control character (NUL, CR, LF...) or a ':' (a drive
/// or a stream on Windows), which are refused rather than changed.
std::optional<std::string> FileNameFromDisposition(const std::string& AValue);

}  // namespace ko::kofetch
