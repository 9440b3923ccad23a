// Internet date texts and the protocol text helpers of the HTTP client: relative paths, searching
// backwards, host-name tests and header line wrapping.
#pragma once

#include <cstdint>
#include <string>

#include "ko/platform/DateTime.h"

namespace ko {

/// The UTC value as 'Sun, 06 Nov 1994 08:49:37 GMT'. Raises EConvertError for a value that
/// names no calendar day (not finite, or beyond a billion days).
std::string HttpDateText(TDateTime UtcValue);
/// Parses an RFC 1123, RFC 850 or asctime date text, and looser variants; answers the moment as
/// written (0 for text that does not parse) and leaves the zone text in Value.
TDateTime ParseInternetDate(std::string& Value);
/// The offset of a "+hhmm" or "-hhmm" zone text as a day fraction; 0 for anything else.
TDateTime ParseZoneOffset(const std::string& Zone);
/// The date text converted to local time: the moment as written, less its "+hhmm"/"-hhmm" zone,
/// plus the local offset. 0 for an empty or unreadable text.
TDateTime InternetDateToLocal(std::string Value);
/// 1..7 for "Sun".."Sat" (any letter case), 0 otherwise.
int DayNumberOf(const std::string& S);
/// 1..12 for "Jan".."Dec" (any letter case), 0 otherwise.
int MonthNumberOf(const std::string& S);

/// Path resolved against BasePath (an absolute Path is kept); ".." climbs, runs of the
/// delimiter collapse, and a trailing delimiter stays only when Path had one.
std::string ResolveRelativePath(const std::string& BasePath, const std::string& Path,
                                char Delimiter = '/');
/// 1-based position of the last occurrence of Needle (ignoring case) at or before Start
/// (-1: the end of Haystack); 0 when none.
std::size_t FindLast(const std::string& Needle, const std::string& Haystack,
                     std::int64_t Start = -1);
/// The last Count characters, or all of Text when Count is negative or too large.
std::string TailText(const std::string& Text, std::int64_t Count);
/// Four dot-separated numbers 0..255 at its start.
bool IsDottedIPv4(const std::string& S);
/// Not beginning with "." and not a dotted IPv4 address.
bool LooksLikeHostName(const std::string& S);
/// The host from its first "." on, or the whole host when it has none.
std::string DomainPart(const std::string& Host);
/// Whether C begins a two-byte character in the system code page.
bool IsLeadByte(char C);
/// Line with BreakText inserted so no line is longer than MaxColumn where a break character
/// allows, never inside double quotes, keeping breaks already present.
std::string WrapLines(const std::string& Line, const std::string& BreakText,
                      const std::string& BreakChars, int MaxColumn);

}  // namespace ko
