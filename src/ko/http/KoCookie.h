// Cookie records in their three server forms (Netscape, RFC 2109, RFC 2965) and TKoCookies, the
// collection that owns them, indexed by domain and cookie name under a many-readers lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ko/platform/Collection.h"
#include "ko/platform/StringList.h"
#include "ko/platform/Sync.h"

namespace ko {

class TKoCookieRFC2109;
class TKoCookies;

/// Which attributes the server form of a cookie text carries.
enum TKoCookieVersion : std::uint8_t { cvNetscape = 0, cvRFC2109 = 1, cvRFC2965 = 2 };

/// A cookie as the "Set-Cookie" value of a Netscape server gives it. A record that belongs to a
/// TKoCookies takes its index entry with it when it is freed. Change an indexed record only
/// while holding the write lock (LockDomainIndex(caReadWrite)).
class TKoNetscapeCookie : public TCollectionItem {
public:
    /// Joins ACollection (under its write lock when it is a TKoCookies).
    explicit TKoNetscapeCookie(TCollection* ACollection);
    /// Leaves the domain index and the collection.
    ~TKoNetscapeCookie() override;

    /// Copies every field of a TKoCookieRFC2109 (or descendant); any other source is ignored.
    void Assign(const TPersistent* ASource) override;

    /// Parses "name=value; Attr=value; Flag..." into the fields; the text already parsed last
    /// is not parsed again. Raises EConvertError for a "Port" list piece that is not a number.
    void LoadText(const std::string& ACookieText);
    /// The cookie as a server would send it: "name=value; path=...; ...".
    virtual std::string ServerText() const;
    /// Stores the expiry date (an Internet date text; empty for none).
    virtual void SetExpiresText(const std::string& AValue);
    /// CookieName "=" CookieValue, the form a "Cookie" request value carries.
    virtual std::string ClientText() const;
    /// Whether a server at AHost may set this cookie for its Domain.
    virtual bool IsValidFor(const std::string& AHost) const;

    const std::string& ParsedCookieText() const { return parsedCookieText_; }
    const std::string& Domain() const { return domain_; }
    void SetDomain(const std::string& AValue) { domain_ = AValue; }
    const std::string& ExpiresText() const { return expiresText_; }
    const std::string& CookieName() const { return cookieName_; }
    void SetCookieName(const std::string& AValue) { cookieName_ = AValue; }
    const std::string& CookiePath() const { return cookiePath_; }
    void SetCookiePath(const std::string& AValue) { cookiePath_ = AValue; }
    bool Secure() const { return secure_; }
    void SetSecure(bool AValue) { secure_ = AValue; }
    /// Scripts of a page must not see the cookie; it still goes with every request.
    bool HttpOnly() const { return httpOnly_; }
    void SetHttpOnly(bool AValue) { httpOnly_ = AValue; }
    const std::string& CookieValue() const { return cookieValue_; }
    void SetCookieValue(const std::string& AValue) { cookieValue_ = AValue; }
    TKoCookieVersion FormVersion() const { return formVersion_; }
    void SetFormVersion(TKoCookieVersion AValue) { formVersion_ = AValue; }
    /// Set by a store for a cookie sent without a Domain: it goes back to its Domain, the host
    /// that sent it, alone, never to that host's subdomains.
    bool HostOnly() const { return hostOnly_; }
    void SetHostOnly(bool AValue) { hostOnly_ = AValue; }

protected:
    /// Sets the fields from the normalised attributes ("NAME=value" or "FLAG" lines).
    virtual void ApplyProperties(const TStringList& AProperties);
    /// The attribute parts ServerText writes after the cookie's own part.
    virtual void AppendServerAttributes(std::string& AText) const;
    /// Takes the record out of its TKoCookies index and collection; a no-op once done. Every
    /// destructor of the tree calls it first, so no reader meets a half-destroyed record.
    void LeaveCookies();

private:
    std::string parsedCookieText_;
    std::string domain_;
    std::string expiresText_;
    std::string cookieName_;
    std::string cookiePath_ = "/";
    bool secure_ = false;
    bool httpOnly_ = false;
    std::string cookieValue_;
    TKoCookieVersion formVersion_ = cvNetscape;
    bool hostOnly_ = false;
};

/// A cookie of the RFC 2109 form: adds Max-Age, Version and Comment.
class TKoCookieRFC2109 : public TKoNetscapeCookie {
public:
    explicit TKoCookieRFC2109(TCollection* ACollection);
    ~TKoCookieRFC2109() override;

    void Assign(const TPersistent* ASource) override;
    /// Also sets MaxAge to the seconds left until a readable date.
    void SetExpiresText(const std::string& AValue) override;

    /// Seconds the cookie lives; -1 when none was given.
    std::int64_t MaxAge() const { return maxAge_; }
    void SetMaxAge(std::int64_t AValue) { maxAge_ = AValue; }
    const std::string& Version() const { return version_; }
    void SetVersion(const std::string& AValue) { version_ = AValue; }
    const std::string& Comment() const { return comment_; }
    void SetComment(const std::string& AValue) { comment_ = AValue; }

protected:
    void ApplyProperties(const TStringList& AProperties) override;
    void AppendServerAttributes(std::string& AText) const override;

private:
    std::int64_t maxAge_ = -1;
    std::string version_;
    std::string comment_;
};

/// A cookie of the RFC 2965 form ("Set-Cookie2"): adds CommentURL, Discard and the ports.
class TKoCookieRFC2965 : public TKoCookieRFC2109 {
public:
    explicit TKoCookieRFC2965(TCollection* ACollection);
    ~TKoCookieRFC2965() override;

    void Assign(const TPersistent* ASource) override;

    const std::string& CommentURL() const { return commentURL_; }
    void SetCommentURL(const std::string& AValue) { commentURL_ = AValue; }
    bool Discard() const { return discard_; }
    void SetDiscard(bool AValue) { discard_ = AValue; }
    const std::vector<std::int32_t>& PortNumbers() const { return portNumbers_; }
    /// Sets the port at AIndex; AIndex == the count appends. Raises EKoException "Index out of
    /// range." below 0 or beyond that.
    void SetPortAt(int AIndex, std::int32_t AValue);

protected:
    void ApplyProperties(const TStringList& AProperties) override;

private:
    void ApplyPorts(const std::string& APortValue);

    std::string commentURL_;
    bool discard_ = false;
    std::vector<std::int32_t> portNumbers_;
};

/// What a holder of the domain index may do with it.
enum TKoCookieAccess { caRead, caReadWrite };

/// One cookie name of a domain and the record it stands for (not owned).
struct TKoCookieIndexEntry {
    std::string CookieName;
    TKoCookieRFC2109* Cookie = nullptr;
    /// Rises with every record indexed; a replacement keeps the stamp of the record it replaces.
    std::uint64_t Created = 0;
};

/// One domain of the index with its cookie names in the order they were first stored.
struct TKoCookieDomain {
    std::string Domain;
    std::vector<TKoCookieIndexEntry> Cookies;
};

/// The domains in the order they were first stored. Lookups ignore letter case.
using TKoCookieDomainIndex = std::vector<TKoCookieDomain>;

/// The cookie store: owns its records, and indexes the accepted ones by domain and name. The
/// index and every indexed record are read under caRead and changed under caReadWrite; the
/// write lock is re-entrant, and its holder may also take the read lock.
class TKoCookies : public TCollection {
public:
    TKoCookies();
    /// Frees every record, each taking its index entry with it.
    ~TKoCookies() override;

    /// A new record of the given form in the collection (not yet in the index).
    TKoCookieRFC2109* AddRfc2109();
    TKoCookieRFC2965* AddRfc2965();

    /// Takes the lock for AAccess and answers the index; pair with UnlockDomainIndex.
    TKoCookieDomainIndex& LockDomainIndex(TKoCookieAccess AAccess);
    void UnlockDomainIndex(TKoCookieAccess AAccess);

    /// Enters ACookie (a record of this collection) under its Domain and CookieName. When that
    /// name is already taken, the record there takes ACookie's fields and ACookie is freed.
    void IndexCookie(TKoCookieRFC2109* ACookie);
    /// Frees the oldest indexed records of ADomain beyond APerDomain of them, then the oldest of
    /// all beyond AInAll.
    void DropOldest(const std::string& ADomain, std::size_t APerDomain, std::size_t AInAll);

private:
    friend class TKoNetscapeCookie;
    /// Joins or leaves the collection under the write lock, dropping the record's index entry.
    void JoinLocked(TKoNetscapeCookie* ACookie);
    void LeaveLocked(TKoNetscapeCookie* ACookie);
    void RemoveIndexEntry(const TKoNetscapeCookie* ACookie);

    TMultiReadExclusiveWriteSynchronizer lock_;
    TKoCookieDomainIndex domainIndex_;
    std::uint64_t lastCreated_ = 0;
    std::size_t indexed_ = 0;
};

/// Holds the lock of a TKoCookies for as long as it lives.
class TKoCookieIndexLock {
public:
    TKoCookieIndexLock(TKoCookies& ACookies, TKoCookieAccess AAccess)
        : cookies_(ACookies), access_(AAccess), index_(ACookies.LockDomainIndex(AAccess)) {}
    ~TKoCookieIndexLock() { cookies_.UnlockDomainIndex(access_); }
    TKoCookieIndexLock(const TKoCookieIndexLock&) = delete;
    TKoCookieIndexLock& operator=(const TKoCookieIndexLock&) = delete;

    TKoCookieDomainIndex& Index() const { return index_; }

private:
    TKoCookies& cookies_;
    TKoCookieAccess access_;
    TKoCookieDomainIndex& index_;
};

/// Whether AHost lies in ADomain, ignoring letter case and one leading "." of ADomain: AHost is
/// that name, or ends with "." followed by it.
bool DomainMatches(const std::string& AHost, const std::string& ADomain);

}  // namespace ko
