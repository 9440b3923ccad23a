#include "ko/http/KoCookie.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

#include "ko/core/KoException.h"
#include "ko/core/KoGlobal.h"
#include "ko/core/KoGlobalProtocols.h"
#include "ko/core/KoResourceStrings.h"
#include "ko/core/KoSys.h"

namespace ko {

namespace {

/// The "; "-separated parts of a cookie text, each trimmed; never empty.
TStringList SplitAttributes(const std::string& ACookieText) {
    TStringList parts;
    std::string rest = ACookieText;
    while (rest.find(';') != std::string::npos) parts.Add(TrimText(TakeToken(rest, ";")));
    if (!rest.empty()) parts.Add(TrimText(rest));
    if (parts.IsEmpty()) parts.Add(ACookieText);
    return parts;
}

/// "name=value" with the name upper-cased, or a flag upper-cased as a whole.
std::string NormalisedAttribute(const std::string& AAttribute) {
    const std::size_t equals = AAttribute.find('=');
    if (equals == std::string::npos) return UpperText(AAttribute);
    return UpperText(AAttribute.substr(0, equals)) + AAttribute.substr(equals);
}

std::string Unquoted(std::string AText) {
    if (!AText.empty() && AText.front() == '"') AText.erase(0, 1);
    if (!AText.empty() && AText.back() == '"') AText.pop_back();
    return AText;
}

/// The pieces of a comma-separated list, each trimmed; none for a blank list.
std::vector<std::string> CommaListPieces(const std::string& AList) {
    std::vector<std::string> pieces;
    if (TrimText(AList).empty()) return pieces;
    std::string rest = AList;
    while (rest.find(',') != std::string::npos) pieces.push_back(TrimText(TakeToken(rest, ",")));
    pieces.push_back(TrimText(rest));
    return pieces;
}

/// Appends "; " (when AText is not empty) and the part "name=value", when the value is not empty.
void AppendPart(std::string& AText, const char* AName, const std::string& AValue) {
    if (AValue.empty()) return;
    if (!AText.empty()) AText += "; ";
    AText += AName;
    AText += '=';
    AText += AValue;
}

char AsciiLower(char C) {
    return (C >= 'A' && C <= 'Z') ? static_cast<char>(C - 'A' + 'a') : C;
}

bool SameLetters(std::string_view A, std::string_view B) {
    return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char a, char b) {
               return AsciiLower(a) == AsciiLower(b);
           });
}

// A Max-Age of zero or less: the moment has passed, whatever Expires said.
const char* const PastDateText = "Thu, 01 Jan 1970 00:00:00 GMT";

/// The Max-Age value as RFC 6265 reads it: an optional "-" and digits only, clamped to the
/// 64-bit range; none for anything else, so the attribute is ignored.
std::optional<std::int64_t> DeltaSeconds(const std::string& AText) {
    const std::size_t digits = !AText.empty() && AText.front() == '-' ? 1 : 0;
    if (AText.size() == digits) return std::nullopt;
    std::int64_t value = 0;
    for (std::size_t i = digits; i < AText.size(); ++i) {
        if (AText[i] < '0' || AText[i] > '9') return std::nullopt;
        if (value < (INT64_MAX - 9) / 10) value = value * 10 + (AText[i] - '0');
    }
    return digits ? -value : value;
}

/// The date ASeconds from now, no later than the last day a date text can carry.
std::string ExpiryIn(std::int64_t ASeconds) {
    const TDateTime latest = EncodeDateOf(9999, 12, 31);
    const TDateTime now = NowUTC();
    const double days = static_cast<double>(ASeconds) / SecsPerDay;
    return HttpDateText(days < latest - now ? now + days : latest);
}

}  // namespace

bool DomainMatches(const std::string& AHost, const std::string& ADomain) {
    std::string_view domain = ADomain;
    if (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
    if (domain.empty()) return false;
    const std::string_view host = AHost;
    if (SameLetters(host, domain)) return true;
    // An address has no subdomains: "1.2.3.4" does not lie in "2.3.4".
    return !IsDottedIPv4(AHost) && host.size() > domain.size() &&
           host[host.size() - domain.size() - 1] == '.' &&
           SameLetters(host.substr(host.size() - domain.size()), domain);
}

// TKoNetscapeCookie

TKoNetscapeCookie::TKoNetscapeCookie(TCollection* ACollection) : TCollectionItem(nullptr) {
    if (auto* cookies = dynamic_cast<TKoCookies*>(ACollection))
        cookies->JoinLocked(this);
    else
        SetCollection(ACollection);
}

TKoNetscapeCookie::~TKoNetscapeCookie() {
    LeaveCookies();
}

void TKoNetscapeCookie::LeaveCookies() {
    if (auto* cookies = dynamic_cast<TKoCookies*>(Collection())) cookies->LeaveLocked(this);
}

void TKoNetscapeCookie::Assign(const TPersistent* ASource) {
    // Fields rather than ServerText: that text leaves out an "expires" date of the RFC 2109
    // form and the name of a cookie without a value, so a replacement would lose them.
    auto* source = dynamic_cast<const TKoCookieRFC2109*>(ASource);
    if (!source || source == this) return;
    parsedCookieText_ = source->parsedCookieText_;
    domain_ = source->domain_;
    expiresText_ = source->expiresText_;
    cookieName_ = source->cookieName_;
    cookiePath_ = source->cookiePath_;
    secure_ = source->secure_;
    httpOnly_ = source->httpOnly_;
    cookieValue_ = source->cookieValue_;
    formVersion_ = source->formVersion_;
    hostOnly_ = source->hostOnly_;
}

void TKoNetscapeCookie::LoadText(const std::string& ACookieText) {
    if (ACookieText == parsedCookieText_) return;
    parsedCookieText_ = ACookieText;
    TStringList properties = SplitAttributes(ACookieText);
    const std::string cookie = properties[0];
    properties.Delete(0);
    const std::size_t equals = cookie.find('=');
    cookieName_ = equals == std::string::npos ? std::string() : cookie.substr(0, equals);
    cookieValue_ = equals == std::string::npos ? std::string() : cookie.substr(equals + 1);
    for (int i = 0; i < properties.Count(); ++i)
        properties.SetStrings(i, NormalisedAttribute(properties[i]));
    ApplyProperties(properties);
}

std::string TKoNetscapeCookie::ServerText() const {
    std::string text;
    if (!cookieValue_.empty()) text = cookieName_ + "=" + cookieValue_;
    AppendServerAttributes(text);
    return text;
}

void TKoNetscapeCookie::AppendServerAttributes(std::string& AText) const {
    AppendPart(AText, "path", cookiePath_);
    if (formVersion_ == cvNetscape) AppendPart(AText, "expires", expiresText_);
    AppendPart(AText, "domain", domain_);
    if (secure_) AText += AText.empty() ? "secure" : "; secure";
    if (httpOnly_) AText += AText.empty() ? "HttpOnly" : "; HttpOnly";
}

void TKoNetscapeCookie::SetExpiresText(const std::string& AValue) {
    expiresText_ = AValue;
}

std::string TKoNetscapeCookie::ClientText() const {
    return cookieName_ + "=" + cookieValue_;
}

void TKoNetscapeCookie::ApplyProperties(const TStringList& AProperties) {
    const std::string path = AProperties.Values("PATH");
    cookiePath_ = path.empty() ? std::string("/") : Unquoted(path);
    SetExpiresText(AProperties.Values("EXPIRES"));
    domain_ = AProperties.Values("DOMAIN");
    secure_ = AProperties.IndexOf("SECURE") >= 0;
    httpOnly_ = AProperties.IndexOf("HTTPONLY") >= 0;
}

bool TKoNetscapeCookie::IsValidFor(const std::string& AHost) const {
    if (IsDottedIPv4(AHost)) return domain_ == AHost;
    if (LooksLikeHostName(AHost)) return DomainMatches(AHost, domain_);
    return TextEquals(domain_, DomainPart(AHost));
}

// TKoCookieRFC2109

TKoCookieRFC2109::TKoCookieRFC2109(TCollection* ACollection) : TKoNetscapeCookie(ACollection) {
    SetFormVersion(cvRFC2109);
}

TKoCookieRFC2109::~TKoCookieRFC2109() {
    LeaveCookies();
}

void TKoCookieRFC2109::Assign(const TPersistent* ASource) {
    TKoNetscapeCookie::Assign(ASource);
    auto* source = dynamic_cast<const TKoCookieRFC2109*>(ASource);
    if (!source || source == this) return;
    maxAge_ = source->maxAge_;
    version_ = source->version_;
    comment_ = source->comment_;
}

void TKoCookieRFC2109::SetExpiresText(const std::string& AValue) {
    if (!AValue.empty()) {
        const TDateTime expires = InternetDateToLocal(AValue);
        const double seconds = (expires - NowLocal()) * SecsPerDay;
        if (expires != 0 && std::isfinite(seconds)) maxAge_ = static_cast<std::int64_t>(seconds);
    }
    TKoNetscapeCookie::SetExpiresText(AValue);
}

void TKoCookieRFC2109::ApplyProperties(const TStringList& AProperties) {
    TKoNetscapeCookie::ApplyProperties(AProperties);
    const std::optional<std::int64_t> maxAge = DeltaSeconds(AProperties.Values("MAX-AGE"));
    maxAge_ = maxAge.value_or(-1);
    version_ = AProperties.Values("VERSION");
    comment_ = AProperties.Values("COMMENT");
    if (!ExpiresText().empty() && !maxAge) return;
    // Max-Age wins over Expires, and zero or less ends the cookie at once (a log-out).
    SetFormVersion(cvNetscape);
    if (maxAge && *maxAge <= 0)
        TKoNetscapeCookie::SetExpiresText(PastDateText);
    else if (maxAge)
        TKoNetscapeCookie::SetExpiresText(ExpiryIn(*maxAge));
}

void TKoCookieRFC2109::AppendServerAttributes(std::string& AText) const {
    TKoNetscapeCookie::AppendServerAttributes(AText);
    if (maxAge_ >= 0 && ExpiresText().empty()) AppendPart(AText, "max-age", IntToText(maxAge_));
    AppendPart(AText, "comment", comment_);
    AppendPart(AText, "version", version_);
}

// TKoCookieRFC2965

TKoCookieRFC2965::TKoCookieRFC2965(TCollection* ACollection) : TKoCookieRFC2109(ACollection) {
    SetFormVersion(cvRFC2965);
}

TKoCookieRFC2965::~TKoCookieRFC2965() {
    LeaveCookies();
}

void TKoCookieRFC2965::Assign(const TPersistent* ASource) {
    TKoCookieRFC2109::Assign(ASource);
    if (!dynamic_cast<const TKoCookieRFC2109*>(ASource) || ASource == this) return;
    // A source of the older form carries none of these: they take what its text would give.
    auto* source = dynamic_cast<const TKoCookieRFC2965*>(ASource);
    commentURL_ = source ? source->commentURL_ : std::string();
    discard_ = source ? source->discard_ : false;
    portNumbers_ = source ? source->portNumbers_ : std::vector<std::int32_t>{80};
}

void TKoCookieRFC2965::SetPortAt(int AIndex, std::int32_t AValue) {
    if (AIndex < 0 || static_cast<std::size_t>(AIndex) > portNumbers_.size())
        EKoException::RaiseNew(RSIndexOutOfRange);
    if (static_cast<std::size_t>(AIndex) == portNumbers_.size()) portNumbers_.push_back(0);
    portNumbers_[static_cast<std::size_t>(AIndex)] = AValue;
}

void TKoCookieRFC2965::ApplyProperties(const TStringList& AProperties) {
    TKoCookieRFC2109::ApplyProperties(AProperties);
    commentURL_ = AProperties.Values("COMMENTURL");
    discard_ = AProperties.IndexOf("DISCARD") >= 0;
    ApplyPorts(AProperties.Values("PORT"));
}

void TKoCookieRFC2965::ApplyPorts(const std::string& APortValue) {
    if (APortValue.empty()) {
        portNumbers_ = {80};
        return;
    }
    if (APortValue.front() != '"' || APortValue.back() != '"') return;
    const std::string list =
        APortValue.size() > 1 ? APortValue.substr(1, APortValue.size() - 2) : std::string();
    const std::vector<std::string> pieces = CommaListPieces(list);
    if (pieces.empty()) {
        portNumbers_ = {80};
        return;
    }
    for (std::size_t i = 0; i < pieces.size(); ++i)
        SetPortAt(static_cast<int>(i), ParseInt(pieces[i]));
}

// TKoCookies

TKoCookies::TKoCookies() : TCollection(TCollectionItemClass::Of<TKoCookieRFC2109>()) {}

TKoCookies::~TKoCookies() {
    // Here, not in the base destructor: the records still need the lock and the index.
    Clear();
}

TKoCookieRFC2109* TKoCookies::AddRfc2109() {
    return static_cast<TKoCookieRFC2109*>(Add());
}

TKoCookieRFC2965* TKoCookies::AddRfc2965() {
    // Owned by the collection, which the constructor joins.
    return new TKoCookieRFC2965(this);
}

TKoCookieDomainIndex& TKoCookies::LockDomainIndex(TKoCookieAccess AAccess) {
    if (AAccess == caRead)
        lock_.BeginRead();
    else
        lock_.BeginWrite();
    return domainIndex_;
}

void TKoCookies::UnlockDomainIndex(TKoCookieAccess AAccess) {
    if (AAccess == caRead)
        lock_.EndRead();
    else
        lock_.EndWrite();
}

void TKoCookies::IndexCookie(TKoCookieRFC2109* ACookie) {
    TKoCookieIndexLock lock(*this, caReadWrite);
    auto domain = std::find_if(domainIndex_.begin(), domainIndex_.end(), [&](const auto& entry) {
        return TextEquals(entry.Domain, ACookie->Domain());
    });
    if (domain == domainIndex_.end())
        domain = domainIndex_.insert(domainIndex_.end(), TKoCookieDomain{ACookie->Domain(), {}});
    auto& names = domain->Cookies;
    auto name = std::find_if(names.begin(), names.end(), [&](const auto& entry) {
        return TextEquals(entry.CookieName, ACookie->CookieName());
    });
    if (name == names.end()) {
        names.push_back({ACookie->CookieName(), ACookie, ++lastCreated_});
        ++indexed_;
    } else if (name->Cookie != ACookie) {
        name->Cookie->Assign(ACookie);
        delete ACookie;  // Not in the index: it only leaves the collection.
    }
}

void TKoCookies::JoinLocked(TKoNetscapeCookie* ACookie) {
    TKoCookieIndexLock lock(*this, caReadWrite);
    ACookie->SetCollection(this);
}

void TKoCookies::LeaveLocked(TKoNetscapeCookie* ACookie) {
    TKoCookieIndexLock lock(*this, caReadWrite);
    RemoveIndexEntry(ACookie);
    ACookie->SetCollection(nullptr);
}

void TKoCookies::RemoveIndexEntry(const TKoNetscapeCookie* ACookie) {
    // The entry that points to the record, so no other record loses its entry and none is left
    // dangling. It is looked for under the record's own domain first, then everywhere (the
    // domain of an indexed record may have been changed).
    auto erase = [&](TKoCookieDomain& domain) {
        auto entry = std::find_if(domain.Cookies.begin(), domain.Cookies.end(), [&](auto& e) {
            return static_cast<const TKoNetscapeCookie*>(e.Cookie) == ACookie;
        });
        if (entry == domain.Cookies.end()) return false;
        domain.Cookies.erase(entry);
        --indexed_;
        return true;
    };
    for (TKoCookieDomain& domain : domainIndex_)
        if (TextEquals(domain.Domain, ACookie->Domain()) && erase(domain)) return;
    for (TKoCookieDomain& domain : domainIndex_)
        if (erase(domain)) return;
}

void TKoCookies::DropOldest(const std::string& ADomain, std::size_t APerDomain,
                            std::size_t AInAll) {
    TKoCookieIndexLock lock(*this, caReadWrite);
    // Freeing a record erases its own entry, so each pass looks again. A domain keeps its
    // entries in the order they were created: its oldest is its first.
    auto domain = std::find_if(domainIndex_.begin(), domainIndex_.end(), [&](const auto& entry) {
        return TextEquals(entry.Domain, ADomain);
    });
    while (domain != domainIndex_.end() && domain->Cookies.size() > APerDomain)
        delete domain->Cookies.front().Cookie;
    while (indexed_ > AInAll) {
        const TKoCookieIndexEntry* oldest = nullptr;
        for (const TKoCookieDomain& each : domainIndex_)
            if (!each.Cookies.empty() &&
                (!oldest || each.Cookies.front().Created < oldest->Created))
                oldest = &each.Cookies.front();
        if (!oldest) break;
        delete oldest->Cookie;
    }
}

}  // namespace ko
