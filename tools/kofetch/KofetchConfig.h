// Configuration kofetch reads besides its command line: curl's config files (-K), .netrc files
// (--netrc) and the scheme lists of --proto and --proto-redir.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "KofetchUrl.h"

namespace ko::kofetch {

/// The text of the -K file AFile ("-": standard input). Raises EKofetchUsage naming AOption
/// and the file when it cannot be read.
std::string ReadConfigText(const std::string& AOption, const std::string& AFile);

/// The arguments a config text stands for, in order, as the command line would hold them:
/// "url = X" and "--url X" give {"--url", "X"}, "silent" gives {"--silent"}, "-o x" gives
/// {"-o", "x"}; a name the option table lacks goes on as "--name" for the parser to refuse.
/// As in curl, a dashed name ends at a blank only ("--url=x" is one name). Raises
/// EKofetchUsage "FILE:LINE: ..." for a missing or unwanted value, an unclosed quote, or text
/// after the value (curl drops that with a warning at most).
std::vector<std::string> ConfigArguments(const std::string& AText, const std::string& AFile);

/// The login and password .netrc gives AHost ("default" when no machine matches); nullopt when
/// it names neither. AFile empty: $HOME/.netrc (on Windows %USERPROFILE%\_netrc when that
/// exists). A missing file is nullopt when ARequired is false and raises EKofetchUsage
/// otherwise; a file that exists but cannot be read, is larger than 1 MiB or is malformed
/// raises EKofetchUsage naming it.
std::optional<TCredentials> NetrcCredentials(const std::string& AFile, const std::string& AHost,
                                             bool ARequired);

/// The schemes ("http", "https") AList allows in curl's --proto syntax, starting from
/// ADefault: "=a,b" sets, "+a" and "a" add, "-a" removes, "all" stands for every scheme
/// kofetch speaks. Unknown scheme names are ignored with nothing said, as curl does. Raises
/// EKofetchUsage naming AOption for an empty entry or text it cannot read.
std::set<std::string> AllowedSchemes(const std::string& AOption, const std::string& AList,
                                     const std::set<std::string>& ADefault);

}  // namespace ko::kofetch
