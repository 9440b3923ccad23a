// The cookie options: the cookies sent, the file they are written to, and the session cookies
// left out of a loaded file.
#include "KofetchOptionTable.h"

namespace ko::kofetch {

namespace {

const TOptionEntry Entries[] = {
    {'b', "--cookie", "DATA|FILE", hsCookies,
     "send cookies: DATA with a \"=\" is sent as it is (\"a=1; b=2\"), anything else names a "
     "cookie file (the Netscape format curl's -c writes and browsers export) to read them "
     "from; a missing file is no failure. It also turns the cookie engine on, so cookies the "
     "server sets are sent back within the run",
     AddText<&TKofetchOptions::Cookies>},
    {'c', "--cookie-jar", "FILE", hsCookies,
     "write every cookie known at the end of the run to FILE, in the Netscape format curl "
     "writes (\"-\" for standard output)",
     SetText<&TKofetchOptions::CookieJar>},
    {'j', "--junk-session-cookies", nullptr, hsCookies,
     "leave out the session cookies (those without an expiry) of the files -b reads",
     SetFlag<&TKofetchOptions::JunkSessionCookies>},
};

}  // namespace

bool IsCookieText(const std::string& AValue) {
    return AValue.find('=') != std::string::npos;
}

std::span<const TOptionEntry> CookieOptions() {
    return Entries;
}

}  // namespace ko::kofetch
