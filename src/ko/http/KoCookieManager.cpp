#include "ko/http/KoCookieManager.h"

#include <libpsl.h>

#include <vector>

#include "ko/core/KoGlobal.h"
#include "ko/core/KoGlobalProtocols.h"
#include "ko/core/KoSys.h"
#include "ko/http/KoCookie.h"
#include "ko/http/KoURI.h"

namespace ko {

namespace {

/// The public-suffix list, loaded once per process: the distribution's list file when it
/// reads, otherwise the list built into libpsl.
class TPublicSuffixList {
public:
    static const psl_ctx_t* Get() {
        static const TPublicSuffixList list;
        return list.list_;
    }

private:
    TPublicSuffixList()
        : loaded_(psl_load_file("/usr/share/publicsuffix/public_suffix_list.dat")),
          list_(loaded_ ? loaded_ : psl_builtin()) {}
    ~TPublicSuffixList() { psl_free(loaded_); }

    psl_ctx_t* loaded_;
    const psl_ctx_t* list_;
};

/// Whether a "Domain" attribute names a public suffix (".com", "co.uk"), ignoring letter case
/// and a leading or trailing ".". Without any list libpsl answers yes, which refuses the cookie.
bool IsPublicSuffixDomain(const std::string& ADomain) {
    std::string name = LowerText(ADomain);
    if (!name.empty() && name.front() == '.') name.erase(0, 1);
    if (!name.empty() && name.back() == '.') name.pop_back();
    // libpsl reads a C string, so a name with a NUL in it cannot be checked.
    if (name.find('\0') != std::string::npos) return true;
    return psl_is_public_suffix(TPublicSuffixList::Get(), name.c_str()) != 0;
}

bool HasExpired(const TKoCookieRFC2109& ACookie, TDateTime ANow) {
    return !ACookie.ExpiresText().empty() && ANow > InternetDateToLocal(ACookie.ExpiresText());
}

/// Also tests the date: a cookie stored after RemoveExpired ran may have expired already.
bool IsSendable(const TKoCookieRFC2109& ACookie, const std::string& APath, bool ASecure,
                TDateTime ANow) {
    return APath.starts_with(ACookie.CookiePath()) && (ASecure || !ACookie.Secure()) &&
           !ACookie.CookieValue().empty() && !HasExpired(ACookie, ANow);
}

}  // namespace

TKoCookieManager::TKoCookieManager(TComponent* AOwner) : TKoBaseComponent(AOwner) {
    SetUpComponent();
}

TKoCookieManager::~TKoCookieManager() {
    RemoveExpired();
    FireDestroy();
    cookieCollection_.reset();
}

void TKoCookieManager::SetUpComponent() {
    cookieCollection_ = std::make_unique<TKoCookies>();
    FireCreate();
}

void TKoCookieManager::FireCreate() {
    if (onCreate_) onCreate_(this, cookieCollection_.get());
}

void TKoCookieManager::FireDestroy() {
    if (onDestroy_) onDestroy_(this, cookieCollection_.get());
}

bool TKoCookieManager::FireNewCookie(TKoCookieRFC2109* ACookie) {
    bool accept = true;
    if (onNewCookie_) onNewCookie_(this, ACookie, accept);
    return accept;
}

void TKoCookieManager::AddCookieText(const std::string& ACookieText, const std::string& AHost) {
    AddParsed(cookieCollection_->AddRfc2109(), ACookieText, AHost);
}

void TKoCookieManager::AddCookie2Text(const std::string& ACookieText, const std::string& AHost) {
    AddParsed(cookieCollection_->AddRfc2965(), ACookieText, AHost);
}

void TKoCookieManager::AddParsed(TKoCookieRFC2109* ACookie, const std::string& ACookieText,
                                 const std::string& AHost) {
    // Refused, or failed to parse: freeing the record takes it out of the collection again.
    std::unique_ptr<TKoCookieRFC2109> cookie(ACookie);
    if (!Accepts(cookie.get(), ACookieText, AHost)) return;
    const std::string domain = cookie->Domain();
    // An expired cookie replaces a stored one of its name and goes with it: how servers delete.
    const bool expired = HasExpired(*cookie, NowLocal());
    cookieCollection_->IndexCookie(cookie.release());
    if (expired)
        RemoveExpired();
    else
        cookieCollection_->DropOldest(domain, MaxCookiesPerDomain, MaxCookiesInAll);
}

bool TKoCookieManager::Accepts(TKoCookieRFC2109* ACookie, const std::string& ACookieText,
                               const std::string& AHost) {
    ACookie->LoadText(ACookieText);
    if (ACookie->CookieName().size() + ACookie->CookieValue().size() > MaxCookieBytes) return false;
    const bool domainGiven = !ACookie->Domain().empty();
    // ".x.org" and "x.org" are one domain: the dot only says subdomains are meant too, and a
    // domain cookie always covers them.
    if (domainGiven && ACookie->Domain().front() == '.' && ACookie->Domain().size() > 1)
        ACookie->SetDomain(ACookie->Domain().substr(1));
    if (!domainGiven) ACookie->SetDomain(AHost);
    ACookie->SetHostOnly(!domainGiven);
    if (!ACookie->IsValidFor(AHost)) return false;
    // Otherwise any site could set cookies for every site under the same suffix.
    if (domainGiven && IsPublicSuffixDomain(ACookie->Domain())) return false;
    return FireNewCookie(ACookie);
}

std::string TKoCookieManager::CookieHeaderFor(TKoURI* AURI, bool ASecure) {
    RemoveExpired();
    if (!AURI) return std::string();
    // The whole request path: a cookie whose path names a document is sent to that document.
    const std::string path = AURI->Path() + AURI->DocumentName();
    const TDateTime now = NowLocal();
    TKoCookieIndexLock lock(*cookieCollection_, caRead);
    std::vector<const TKoCookieRFC2109*> picked;
    for (const TKoCookieDomain& domain : lock.Index()) {
        if (!DomainMatches(AURI->Host(), domain.Domain)) continue;
        const bool sameHost = TextEquals(AURI->Host(), domain.Domain);
        for (auto entry = domain.Cookies.rbegin(); entry != domain.Cookies.rend(); ++entry)
            if ((sameHost || !entry->Cookie->HostOnly()) &&
                IsSendable(*entry->Cookie, path, ASecure, now))
                picked.push_back(entry->Cookie);
    }
    std::string text;
    std::size_t length = 0;
    for (const TKoCookieRFC2109* cookie : picked)
        length += cookie->CookieName().size() + cookie->CookieValue().size() + 3;
    text.reserve(length);
    for (auto cookie = picked.rbegin(); cookie != picked.rend(); ++cookie) {
        if (!text.empty()) text += "; ";
        text += (*cookie)->ClientText();
    }
    return text;
}

void TKoCookieManager::RemoveExpired() {
    TKoCookieIndexLock lock(*cookieCollection_, caReadWrite);
    const TDateTime now = NowLocal();
    for (TKoCookieDomain& domain : lock.Index()) {
        // From the last to the first, as freeing a record erases its own entry.
        for (std::size_t i = domain.Cookies.size(); i-- > 0;) {
            TKoCookieRFC2109* cookie = domain.Cookies[i].Cookie;
            if (HasExpired(*cookie, now)) delete cookie;
        }
    }
}

}  // namespace ko
