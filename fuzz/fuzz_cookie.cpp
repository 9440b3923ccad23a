// The cookie store under arbitrary cookie texts, hosts and URLs: storing fails only for a port
// list piece that is not a number, and leaves every record of the collection indexed under its
// own domain and name, so nothing refused or replaced stays behind.
//
// Input: a URL, then up to four cookies as a text and a host, strings ended by a backslash and
// one other character (a doubled backslash is a literal one). From the end, backwards: one form
// byte per cookie (bit 0: "Set-Cookie2"), then whether the request is secure.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "ko/core/KoGlobal.h"
#include "ko/http/KoCookie.h"
#include "ko/http/KoCookieManager.h"
#include "ko/http/KoURI.h"
#include "ko/platform/Exception.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

void CheckIndex(ko::TKoCookieManager& manager) {
    ko::TKoCookies& cookies = *manager.CookieCollection();
    ko::TKoCookieIndexLock lock(cookies, ko::caRead);
    int indexed = 0;
    for (const ko::TKoCookieDomain& domain : lock.Index()) {
        for (const ko::TKoCookieIndexEntry& entry : domain.Cookies) {
            Require(entry.Cookie->Collection() == &cookies);
            Require(ko::TextEquals(entry.Cookie->Domain(), domain.Domain));
            Require(ko::TextEquals(entry.Cookie->CookieName(), entry.CookieName));
            ++indexed;
        }
    }
    Require(indexed == cookies.Count());
}

void Store(ko::TKoCookieManager& manager, bool cookie2, const std::string& text,
           const std::string& host) {
    try {
        if (cookie2)
            manager.AddCookie2Text(text, host);
        else
            manager.AddCookieText(text, host);
    } catch (const ko::EConvertError&) {
        Require(cookie2);
    }
}

void CheckRecord(const std::string& text) {
    ko::TKoCookieRFC2109 cookie(nullptr);
    cookie.LoadText(text);
    const std::string server = cookie.ServerText();
    Require(cookie.ClientText() == cookie.CookieName() + "=" + cookie.CookieValue());
    ko::TKoCookieRFC2109 again(nullptr);
    again.LoadText(server);
    again.Assign(&cookie);
    Require(again.ServerText() == server);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    ko::TKoURI uri(input.ConsumeRandomLengthString());
    ko::TKoCookieManager manager(nullptr);
    for (int i = 0; i < 4 && input.remaining_bytes() > 1; ++i) {
        const bool cookie2 = (input.ConsumeIntegral<std::uint8_t>() & 1) != 0;
        const std::string text = input.ConsumeRandomLengthString();
        const std::string host = input.ConsumeRandomLengthString();
        Store(manager, cookie2, text, host);
        CheckIndex(manager);
        if (i == 0) CheckRecord(text);
    }
    const std::string header = manager.CookieHeaderFor(&uri, input.ConsumeBool());
    Require(header.empty() || header.find('=') != std::string::npos);
    CheckIndex(manager);
    return 0;
}
