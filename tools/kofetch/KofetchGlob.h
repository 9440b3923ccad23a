// curl's URL globbing: a URL with {a,b} sets and [1-10], [a-z], [001-100:5] ranges stands for
// every URL its patterns give, and "#1" in an -o name is what the first pattern matched.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "ko/platform/Exception.h"

namespace ko::kofetch {

/// A URL pattern kofetch cannot expand (exit code 3, as curl's "bad URL" of a glob).
KO_PLATFORM_EXCEPTION(EKofetchGlob, Exception);

/// One URL a pattern gave, with the text each of its globs matched, in their order.
struct TGlobUrl {
    std::string Url;
    std::vector<std::string> Matches;
};

/// The most URLs one pattern may give; more raises EKofetchGlob.
inline constexpr std::size_t MostGlobUrls = 100000;

/// Every URL APattern gives, the last glob varying fastest (curl's order). "\{", "\[" and the
/// like stand for themselves; an IPv6 address in brackets ("http://[::1]:8080/") and "[]" are
/// no globs.
/// Raises EKofetchGlob for a malformed or too large pattern, saying what and where (curl's
/// exit code 3).
std::vector<TGlobUrl> ExpandGlob(const std::string& APattern);

/// AName with "#N" replaced by the Nth match (from 1); a "#" not followed by a match's
/// number stays as it is. As in curl, N is every digit after the "#": "#13" of 12 matches stays.
std::string FillGlobReferences(const std::string& AName, const std::vector<std::string>& AMatches);

}  // namespace ko::kofetch
