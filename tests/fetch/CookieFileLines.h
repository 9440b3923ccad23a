// Reading what the cookie tests compare: the cookie lines of a Netscape cookie file, and the
// pieces of a "Cookie" value, each in an order of their own.
#pragma once

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace ko::test {

/// The cookie lines of a file (not the comments, but the "#HttpOnly_" ones), sorted.
inline std::vector<std::string> CookieLines(const std::string& AText) {
    std::vector<std::string> lines;
    std::istringstream in(AText);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && (line.front() != '#' || line.starts_with("#HttpOnly_")))
            lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

/// The "name=value" pieces of a Cookie value, in no particular order.
inline std::multiset<std::string> Pieces(const std::string& AHeader) {
    std::multiset<std::string> pieces;
    std::istringstream in(AHeader);
    for (std::string piece; std::getline(in, piece, ';');)
        if (const std::size_t start = piece.find_first_not_of(' '); start != std::string::npos)
            pieces.insert(piece.substr(start));
    return pieces;
}

}  // namespace ko::test
