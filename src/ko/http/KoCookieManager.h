// The cookie store of HTTP clients: keeps the cookies of "Set-Cookie" and "Set-Cookie2" lines,
// checked against the host that sent them, and builds the "Cookie" value for a request.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "ko/core/KoBaseComponent.h"

namespace ko {

class TKoCookieRFC2109;
class TKoCookies;
class TKoURI;

/// What browsers keep: a cookie whose name and value have more bytes is refused, and beyond
/// these counts the oldest go.
inline constexpr std::size_t MaxCookieBytes = 4096;
inline constexpr std::size_t MaxCookiesPerDomain = 50;
inline constexpr std::size_t MaxCookiesInAll = 3000;

using TOnManagerEvent = std::function<void(TComponent* ASender, TKoCookies* ACookieCollection)>;
using TOnNewCookieEvent =
    std::function<void(TComponent* ASender, TKoCookieRFC2109* ACookie, bool& VAccept)>;

/// Several clients, on several threads, may share one manager.
class TKoCookieManager : public TKoBaseComponent {
public:
    explicit TKoCookieManager(TComponent* AOwner);
    /// Drops the expired cookies, fires OnDestroy, then frees the collection.
    ~TKoCookieManager() override;

    /// Stores the cookie of a "Set-Cookie" value sent by AHost, unless it is not valid for
    /// AHost, names a public suffix as its domain, or OnNewCookie refuses it.
    void AddCookieText(const std::string& ACookieText, const std::string& AHost);
    /// The same for a "Set-Cookie2" value.
    void AddCookie2Text(const std::string& ACookieText, const std::string& AHost);
    /// The "Cookie" value for a request to AURI ("name=value; ..."); empty when no cookie
    /// applies. Secure cookies only when ASecure.
    std::string CookieHeaderFor(TKoURI* AURI, bool ASecure);
    /// Frees every cookie whose expiry date has passed.
    void RemoveExpired();

    TKoCookies* CookieCollection() const { return cookieCollection_.get(); }

    const TOnManagerEvent& OnCreate() const { return onCreate_; }
    void SetOnCreate(TOnManagerEvent AHandler) { onCreate_ = std::move(AHandler); }
    const TOnManagerEvent& OnDestroy() const { return onDestroy_; }
    void SetOnDestroy(TOnManagerEvent AHandler) { onDestroy_ = std::move(AHandler); }
    const TOnNewCookieEvent& OnNewCookie() const { return onNewCookie_; }
    void SetOnNewCookie(TOnNewCookieEvent AHandler) { onNewCookie_ = std::move(AHandler); }

protected:
    void SetUpComponent();
    virtual void FireCreate();
    virtual void FireDestroy();
    /// Fires OnNewCookie; answers whether the cookie is accepted.
    virtual bool FireNewCookie(TKoCookieRFC2109* ACookie);

private:
    /// Parses ACookie (a new record of the collection) and indexes it when Accepts; frees it
    /// otherwise, and when parsing fails.
    void AddParsed(TKoCookieRFC2109* ACookie, const std::string& ACookieText,
                   const std::string& AHost);
    bool Accepts(TKoCookieRFC2109* ACookie, const std::string& ACookieText,
                 const std::string& AHost);

    std::unique_ptr<TKoCookies> cookieCollection_;
    TOnManagerEvent onCreate_;
    TOnManagerEvent onDestroy_;
    TOnNewCookieEvent onNewCookie_;
};

}  // namespace ko
