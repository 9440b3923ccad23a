#include "ko/fetch/CookieJar.h"

#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <system_error>
#include <vector>

#include "ko/core/KoGlobalProtocols.h"
#include "ko/core/KoSys.h"
#include "ko/fetch/FetchError.h"
#include "ko/http/KoCookie.h"
#include "ko/http/KoCookieManager.h"
#include "ko/http/KoRequestTarget.h"
#include "ko/http/KoURI.h"

namespace ko {

namespace {

// No cookie line comes near this; a longer one is not read into memory at all.
constexpr std::size_t MaxLineBytes = 64 * 1024;
// 9999-12-31 23:59:59 UTC: the last moment an Internet date text can carry.
constexpr std::int64_t LatestExpiry = 253402300799;

const std::string HttpOnlyPrefix = "#HttpOnly_";

/// One line of a cookie file. Domain is without its leading "."; Expiry 0 is a session cookie.
struct FileCookie {
    std::string Domain;
    bool HostOnly = false;
    std::string Path;
    bool Secure = false;
    bool HttpOnly = false;
    std::int64_t Expiry = 0;
    std::string Name;
    std::string Value;
};

std::int64_t SecondsNow() {
    return DateTimeToUnix(NowUTC());
}

/// The expiry as seconds since the epoch: 0 for a session cookie, none for a date that does
/// not read (which the manager counts as passed).
std::optional<std::int64_t> ExpirySeconds(const std::string& AExpiresText) {
    if (AExpiresText.empty()) return 0;
    std::string zone = AExpiresText;
    const TDateTime written = ParseInternetDate(zone);
    if (written == 0) return std::nullopt;
    const std::int64_t seconds = DateTimeToUnix(written - ParseZoneOffset(zone));
    // A date before the epoch has passed, and must not read as a session cookie's 0.
    return seconds > 0 ? seconds : -1;
}

/// The cookie's expiry for a file, or none when it has expired.
std::optional<std::int64_t> LiveExpiry(const TKoNetscapeCookie& ACookie, std::int64_t ANow) {
    const std::optional<std::int64_t> expiry = ExpirySeconds(ACookie.ExpiresText());
    if (!expiry || (*expiry != 0 && *expiry <= ANow)) return std::nullopt;
    return expiry;
}

/// A field a line can carry and a request header can send: no tab, line break or other
/// control character.
bool IsCleanField(std::string_view AField) {
    for (const char c : AField)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    return true;
}

// Writing

std::string Flag(bool AValue) {
    return AValue ? "TRUE" : "FALSE";
}

/// The file line of a cookie, "" for one no line can carry.
std::string LineOf(const TKoNetscapeCookie& ACookie, std::int64_t AExpiry) {
    std::string domain = ACookie.Domain();
    if (!domain.empty() && domain.front() == '.') domain.erase(0, 1);
    const std::string fields[] = {domain, ACookie.CookiePath(), ACookie.CookieName(),
                                  ACookie.CookieValue()};
    for (const std::string& field : fields)
        if (!IsCleanField(field)) return {};
    if (domain.empty()) return {};
    std::string line = ACookie.HttpOnly() ? HttpOnlyPrefix : std::string();
    line += (ACookie.HostOnly() ? "" : ".") + domain + '\t' + Flag(!ACookie.HostOnly()) + '\t';
    line += ACookie.CookiePath() + '\t' + Flag(ACookie.Secure()) + '\t';
    line += std::to_string(AExpiry) + '\t' + ACookie.CookieName() + '\t' + ACookie.CookieValue();
    return line + '\n';
}

std::string CookieFileText(TKoCookies& ACookies) {
    std::string text =
        "# Netscape HTTP Cookie File\n"
        "# Written by Ko. Fields: domain, include subdomains, path, secure, expiry, name, value.\n"
        "\n";
    const std::int64_t now = SecondsNow();
    TKoCookieIndexLock lock(ACookies, caRead);
    for (const TKoCookieDomain& domain : lock.Index())
        for (const TKoCookieIndexEntry& entry : domain.Cookies)
            if (const std::optional<std::int64_t> expiry = LiveExpiry(*entry.Cookie, now))
                text += LineOf(*entry.Cookie, *expiry);
    return text;
}

[[noreturn]] void RaiseWriteFailed(const std::filesystem::path& AFile) {
    throw FetchError(FetchFailure::WriteFailed, "cannot write the cookie file " + AFile.string());
}

std::filesystem::path TemporaryBeside(const std::filesystem::path& AFile) {
    std::random_device random;
    std::filesystem::path temporary = AFile;
    temporary += ".ko-" + std::to_string(random()) + ".tmp";
    return temporary;
}

/// Writes ABytes to AFile through a temporary file beside it, so a failure leaves either the
/// old file or none, never a part posing as the whole.
void ReplaceFile(const std::filesystem::path& AFile, const std::string& ABytes) {
    const std::filesystem::path temporary = TemporaryBeside(AFile);
    std::error_code ignored;
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) RaiseWriteFailed(AFile);
        // Cookies are credentials: the file is its owner's alone.
        std::filesystem::permissions(
            temporary, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
            ignored);
        out.write(ABytes.data(), static_cast<std::streamsize>(ABytes.size()));
        out.close();
        if (!out) {
            std::filesystem::remove(temporary, ignored);
            RaiseWriteFailed(AFile);
        }
    }
    std::error_code failed;
    std::filesystem::rename(temporary, AFile, failed);
    if (failed) {
        std::filesystem::remove(temporary, ignored);
        RaiseWriteFailed(AFile);
    }
}

// Reading

/// Reads the next line without its end into ALine, at most MaxLineBytes of it; ATooLong tells
/// of a longer one, whose rest is skipped. False at the end of the input.
bool NextLine(std::streambuf& AInput, std::string& ALine, bool& ATooLong) {
    ALine.clear();
    ATooLong = false;
    int c = AInput.sbumpc();
    if (c == std::char_traits<char>::eof()) return false;
    for (; c != std::char_traits<char>::eof() && c != '\n'; c = AInput.sbumpc()) {
        if (ALine.size() < MaxLineBytes)
            ALine += static_cast<char>(c);
        else
            ATooLong = true;
    }
    if (!ALine.empty() && ALine.back() == '\r') ALine.pop_back();
    return true;
}

std::vector<std::string_view> TabFields(std::string_view ALine) {
    std::vector<std::string_view> fields;
    for (std::size_t tab = ALine.find('\t'); tab != std::string_view::npos;
         tab = ALine.find('\t')) {
        fields.push_back(ALine.substr(0, tab));
        ALine.remove_prefix(tab + 1);
    }
    fields.push_back(ALine);
    return fields;
}

std::optional<bool> ParseFlag(std::string_view AField) {
    if (SameTextNoCase(std::string(AField), "TRUE")) return true;
    if (SameTextNoCase(std::string(AField), "FALSE")) return false;
    return std::nullopt;
}

/// Digits only; a moment beyond what a date text can carry is taken as the last it can.
std::optional<std::int64_t> ParseExpiry(std::string_view AField) {
    if (AField.empty()) return std::nullopt;
    std::int64_t seconds = 0;
    for (const char c : AField) {
        if (c < '0' || c > '9') return std::nullopt;
        seconds = seconds > LatestExpiry ? seconds : seconds * 10 + (c - '0');
    }
    return seconds > LatestExpiry ? LatestExpiry : seconds;
}

/// The cookie of a line that is not a comment (the "#HttpOnly_" prefix already taken off);
/// none for a malformed line. Six fields are a cookie without a value.
std::optional<FileCookie> ParseCookieLine(std::string_view ALine) {
    std::vector<std::string_view> fields = TabFields(ALine);
    if (fields.size() == 6) fields.emplace_back();
    if (fields.size() != 7) return std::nullopt;
    for (const std::string_view field : fields)
        if (!IsCleanField(field)) return std::nullopt;
    std::string_view domain = fields[0];
    const bool dotted = !domain.empty() && domain.front() == '.';
    if (dotted) domain.remove_prefix(1);
    const std::optional<bool> subdomains = ParseFlag(fields[1]);
    const std::optional<bool> secure = ParseFlag(fields[3]);
    const std::optional<std::int64_t> expiry = ParseExpiry(fields[4]);
    if (domain.empty() || !subdomains || !fields[2].starts_with('/') || !secure || !expiry)
        return std::nullopt;
    // The manager's bounds: a file cannot store what a server could not.
    if (fields[5].size() + fields[6].size() > MaxCookieBytes) return std::nullopt;
    FileCookie cookie;
    cookie.Domain = domain;
    cookie.HostOnly = !dotted && !*subdomains;
    cookie.Path = fields[2];
    cookie.Secure = *secure;
    cookie.Expiry = *expiry;
    cookie.Name = fields[5];
    cookie.Value = fields[6];
    return cookie;
}

/// The cookie of a file line; none for a comment, a blank or a malformed line.
std::optional<FileCookie> ParseLine(std::string_view ALine) {
    const bool httpOnly = ALine.starts_with(HttpOnlyPrefix);
    if (httpOnly) ALine.remove_prefix(HttpOnlyPrefix.size());
    if (ALine.empty() || ALine.front() == '#') return std::nullopt;
    std::optional<FileCookie> cookie = ParseCookieLine(ALine);
    if (cookie) cookie->HttpOnly = httpOnly;
    return cookie;
}

[[noreturn]] void RaiseReadFailed(const std::filesystem::path& AFile) {
    throw FetchError(FetchFailure::ReadFailed, "cannot read the cookie file " + AFile.string());
}

/// The cookies of the file that are to be stored, in the file's order.
std::vector<FileCookie> ReadCookieFile(const std::filesystem::path& AFile,
                                       SessionCookies ASessionCookies) {
    std::error_code failed;
    // A folder opens like a file on some systems, and then reads as empty.
    if (std::filesystem::is_directory(AFile, failed)) RaiseReadFailed(AFile);
    std::ifstream in(AFile, std::ios::binary);
    if (!in) RaiseReadFailed(AFile);
    const std::int64_t now = SecondsNow();
    std::vector<FileCookie> cookies;
    std::string line;
    bool tooLong = false;
    while (NextLine(*in.rdbuf(), line, tooLong)) {
        if (tooLong) continue;
        std::optional<FileCookie> cookie = ParseLine(line);
        if (!cookie) continue;
        if (cookie->Expiry == 0 ? ASessionCookies == SessionCookies::Drop : cookie->Expiry <= now)
            continue;
        cookies.push_back(std::move(*cookie));
    }
    return cookies;
}

void Store(TKoCookies& ACookies, const FileCookie& AFileCookie) {
    // Freed again, leaving the collection, should anything below fail before it is indexed.
    std::unique_ptr<TKoCookieRFC2109> cookie(ACookies.AddRfc2109());
    cookie->SetFormVersion(cvNetscape);
    cookie->SetDomain(AFileCookie.Domain);
    cookie->SetHostOnly(AFileCookie.HostOnly);
    cookie->SetCookiePath(AFileCookie.Path);
    cookie->SetSecure(AFileCookie.Secure);
    cookie->SetHttpOnly(AFileCookie.HttpOnly);
    cookie->SetCookieName(AFileCookie.Name);
    cookie->SetCookieValue(AFileCookie.Value);
    if (AFileCookie.Expiry != 0)
        cookie->SetExpiresText(HttpDateText(UnixToDateTime(AFileCookie.Expiry)));
    ACookies.IndexCookie(cookie.release());
    ACookies.DropOldest(AFileCookie.Domain, MaxCookiesPerDomain, MaxCookiesInAll);
}

}  // namespace

CookieJar::CookieJar() : manager_(std::make_unique<TKoCookieManager>(nullptr)) {}

CookieJar::~CookieJar() = default;

void CookieJar::Save(const std::filesystem::path& file) const {
    // The text is made under the read lock, the file written after it, so requests that store
    // cookies wait only for the copy.
    ReplaceFile(file, FileText());
}

std::string CookieJar::FileText() const {
    return CookieFileText(*manager_->CookieCollection());
}

void CookieJar::Load(const std::filesystem::path& file, SessionCookies sessionCookies) {
    const std::vector<FileCookie> cookies = ReadCookieFile(file, sessionCookies);
    TKoCookies& collection = *manager_->CookieCollection();
    // One write lock for the whole file, so a Save meanwhile sees all of it or none.
    TKoCookieIndexLock lock(collection, caReadWrite);
    for (const FileCookie& cookie : cookies) Store(collection, cookie);
}

void CookieJar::Clear() {
    // The indexed records only: a request may hold a record it has yet to index, which
    // TKoCookies::Clear would free under it.
    TKoCookieIndexLock lock(*manager_->CookieCollection(), caReadWrite);
    for (TKoCookieDomain& domain : lock.Index())
        while (!domain.Cookies.empty()) delete domain.Cookies.front().Cookie;
    lock.Index().clear();
}

std::size_t CookieJar::Count() const {
    const std::int64_t now = SecondsNow();
    TKoCookieIndexLock lock(*manager_->CookieCollection(), caRead);
    std::size_t count = 0;
    for (const TKoCookieDomain& domain : lock.Index())
        for (const TKoCookieIndexEntry& entry : domain.Cookies)
            if (LiveExpiry(*entry.Cookie, now)) ++count;
    return count;
}

std::string CookieJar::HeaderFor(std::string_view url) const {
    TKoURI uri{std::string(url)};
    return manager_->CookieHeaderFor(&uri, IsHttps(uri.Protocol()));
}

}  // namespace ko
