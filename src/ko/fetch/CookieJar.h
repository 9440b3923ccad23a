// A session's cookies: the store its requests share, and its files in the Netscape format that
// curl's -b and -c read and write and browsers export.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace ko {

class TKoCookieManager;

/// What Load does with the session cookies of a file (expiry 0), as curl's -j does.
enum class SessionCookies { Keep, Drop };

/// Safe to use from many threads at once, as the session's requests do.
class CookieJar {
public:
    CookieJar();
    ~CookieJar();
    CookieJar(const CookieJar&) = delete;
    CookieJar& operator=(const CookieJar&) = delete;

    /// Writes every cookie that has not expired (session cookies with expiry 0, HttpOnly ones
    /// with the "#HttpOnly_" prefix), replacing the file. Raises FetchError
    /// (FetchFailure::WriteFailed) naming the file when it cannot be written.
    void Save(const std::filesystem::path& file) const;
    /// The text Save writes, for a caller that writes it elsewhere (curl's "-c -").
    std::string FileText() const;
    /// Adds the cookies of a Netscape cookie file, replacing stored ones of the same domain and
    /// name; expired ones are skipped, and session cookies too with SessionCookies::Drop. Lines
    /// that are not cookies are skipped. Raises FetchError (FetchFailure::ReadFailed) naming
    /// the file when it cannot be read.
    void Load(const std::filesystem::path& file,
              SessionCookies sessionCookies = SessionCookies::Keep);
    /// Forgets every cookie.
    void Clear();
    /// How many cookies are stored and not expired.
    std::size_t Count() const;
    /// The "Cookie" value a request to `url` would carry ("" when none applies).
    std::string HeaderFor(std::string_view url) const;

    /// The store beneath, shared by the session's clients.
    TKoCookieManager& Manager() const { return *manager_; }

private:
    std::unique_ptr<TKoCookieManager> manager_;
};

}  // namespace ko
