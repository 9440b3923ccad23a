/*
 * Drives a cookie manager from Set-Cookie text to the Cookie header it sends back. AddCookieText
 * parses a line for a sending host, checks its domain and size, may ask the OnNewCookie handler,
 * and then stores, replaces or deletes a record. CookieHeaderFor picks the records that fit a
 * URL's host and path and the secure flag, and drops expired ones on the way. The store is indexed
 * by domain and read under a TKoCookieIndexLock, so several threads can share one manager.
 */
#include "ko/http/KoCookieManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ko/core/KoGlobal.h"
#include "ko/core/KoGlobalProtocols.h"
#include "ko/core/KoSys.h"
#include "ko/http/KoCookie.h"
#include "ko/http/KoURI.h"

namespace ko {
namespace {

const std::string kPast = "Sun, 06 Nov 1994 08:49:37 GMT";
const std::string kFuture = "Tue, 06 Nov 2096 08:49:37 GMT";

class KoCookieManagerTest : public ::testing::Test {
protected:
    // The secure flag is not derived from the URL here; a test with an https address has to pass
    // true itself.
    std::string HeaderFor(const std::string& AUrl, bool ASecure = false) {
        TKoURI uri(AUrl);
        return manager_.CookieHeaderFor(&uri, ASecure);
    }
    int Stored() const { return manager_.CookieCollection()->Count(); }
    /// The one record stored under ADomain and AName, nullptr when none.
    TKoCookieRFC2109* Find(const std::string& ADomain, const std::string& AName) {
        // The read lock ends with the return, so the pointer is good only while the record stays
        // stored and no other thread changes the store. Names are compared exactly, so ADomain has
        // to be spelled as it was stored.
        TKoCookieIndexLock lock(*manager_.CookieCollection(), caRead);
        for (const TKoCookieDomain& domain : lock.Index())
            for (const TKoCookieIndexEntry& entry : domain.Cookies)
                if (domain.Domain == ADomain && entry.CookieName == AName) return entry.Cookie;
        return nullptr;
    }

    TKoCookieManager manager_{nullptr};
};

TEST_F(KoCookieManagerTest, CookieWithoutDomainBelongsToItsHost) {
    manager_.AddCookieText("SID=31d4; Path=/; Secure", "h");
    TKoCookieRFC2109* cookie = Find("h", "SID");
    ASSERT_NE(cookie, nullptr);
    EXPECT_EQ(cookie->CookieValue(), "31d4");
    EXPECT_EQ(cookie->CookiePath(), "/");
    EXPECT_TRUE(cookie->Secure());
    // The cookie fits host and path, but its Secure attribute holds it back while the flag is
    // false.
    EXPECT_EQ(HeaderFor("http://h/"), "");
    EXPECT_EQ(HeaderFor("https://h/a/b", true), "SID=31d4");
}

TEST_F(KoCookieManagerTest, DomainMustContainTheSendingHostAndNotBeAPublicSuffix) {
    struct Case {
        const char* host;
        const char* text;
        bool stored;
    };
    // The sending host has to equal the domain or lie below it at a dot, so evilx.org fails for
    // x.org although the text ends alike. Public suffixes are refused in any case and with a
    // trailing dot, and they include github.io as well as co.uk. An address may name itself.
    const Case cases[] = {
        {"a.x.org", "n=v; domain=.x.org", true},
        {"a.x.org", "n=v; domain=x.org", true},
        {"a.y.org", "n=v; domain=.x.org", false},
        {"evilx.org", "n=v; domain=x.org", false},
        {"x.com", "n=v; domain=.com", false},
        {"x.com", "n=v; domain=com", false},
        {"x.COM", "n=v; domain=COM", false},
        {"x.com.", "n=v; domain=com.", false},
        {"a.co.uk", "n=v; domain=.co.uk", false},
        {"a.co.uk", "n=v; domain=.CO.UK", false},
        {"me.github.io", "n=v; domain=github.io", false},
        {"a.x.co.uk", "n=v; domain=.x.co.uk", true},
        {"a.x.org", "n=v; domain=.", false},
        {"x.org", "n=v; domain=x.org", true},
        {"1.2.3.4", "n=v; domain=1.2.3.4", true},
        // Without a Domain attribute even a public suffix keeps its own cookie.
        {"co.uk", "n=v", true},
        {"github.io", "n=v", true},
        {"1.2.3.4", "n=v", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " sends " + c.text);
        TKoCookieManager manager(nullptr);
        // This cookie of an unrelated host is the control: a refused line must leave the count at
        // 1, and an accepted one must not show up in the other host's header.
        manager.AddCookieText("keep=1", "other.example");
        manager.AddCookieText(c.text, c.host);
        EXPECT_EQ(manager.CookieCollection()->Count(), c.stored ? 2 : 1);
        TKoURI other("http://other.example/");
        EXPECT_EQ(manager.CookieHeaderFor(&other, false), "keep=1");
    }
}

TEST_F(KoCookieManagerTest, ReplacedCookieIsSentOnceWithTheNewValue) {
    manager_.AddCookieText("SID=1; path=/", "x.org");
    manager_.AddCookieText("SID=2; path=/", "x.org");
    // Name, domain and path are the same in both lines, so the second takes the place of the first
    // instead of adding a record.
    EXPECT_EQ(Stored(), 1);
    EXPECT_EQ(HeaderFor("http://x.org/"), "SID=2");
}

TEST_F(KoCookieManagerTest, ReplacingWithAPastDateOrNoValueStopsTheCookie) {
    // Each round stores a live SID first, so the two ways of stopping it are tested apart. Both
    // elements have to be std::string, or the list would have no common type to deduce.
    for (const std::string& removal : {"SID=gone; expires=" + kPast, std::string("SID=")}) {
        SCOPED_TRACE(removal);
        manager_.AddCookieText("SID=1; expires=" + kFuture, "x.org");
        ASSERT_EQ(HeaderFor("http://x.org/"), "SID=1");
        manager_.AddCookieText(removal, "x.org");
        EXPECT_EQ(HeaderFor("http://x.org/"), "");
    }
    // This is the record from the last round: a line with an empty value replaces the cookie but
    // stays stored, while a past date removes it.
    TKoCookieRFC2109* kept = Find("x.org", "SID");
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->CookieName(), "SID");
}

TEST_F(KoCookieManagerTest, ExpiredCookiesAreNotSentAndAreFreed) {
    manager_.AddCookieText("age=1; max-age=60", "x.org");
    manager_.AddCookieText("date=2; expires=" + kFuture, "x.org");
    manager_.AddCookieText("old=3; expires=" + kPast, "x.org");
    manager_.AddCookieText("session=4", "x.org");
    EXPECT_EQ(HeaderFor("http://x.org/"), "age=1; date=2; session=4");
    EXPECT_EQ(Stored(), 3);
    {
        // Let the minute pass: the same record with its date a minute back.
        TKoCookieIndexLock lock(*manager_.CookieCollection(), caReadWrite);
        // The caller already holds the write lock, and Find takes a read lock on the same thread,
        // so the lock has to allow that nesting. NowUTC counts in days, hence the minute as 60 /
        // SecsPerDay, about 0.0007.
        Find("x.org", "age")->SetExpiresText(HttpDateText(NowUTC() - 60 / SecsPerDay));
    }
    // Nothing calls RemoveExpired here. Asking for the header is enough to drop the outdated
    // record, and the count falls from 3 to 2.
    EXPECT_EQ(HeaderFor("http://x.org/"), "date=2; session=4");
    EXPECT_EQ(Stored(), 2);
    EXPECT_EQ(Find("x.org", "age"), nullptr);
}

TEST_F(KoCookieManagerTest, EmptyValueIsStoredButNeverSent) {
    manager_.AddCookieText("blank=; path=/", "x.org");
    EXPECT_NE(Find("x.org", "blank"), nullptr);
    EXPECT_EQ(HeaderFor("http://x.org/"), "");
}

TEST_F(KoCookieManagerTest, DomainsAreSentInReverseIndexOrderEachInStoredOrder) {
    manager_.AddCookieText("p1=1; domain=.x.org", "a.x.org");
    manager_.AddCookieText("p2=2; domain=.x.org", "a.x.org");
    manager_.AddCookieText("c1=3", "a.x.org");
    manager_.AddCookieText("c2=4", "a.x.org");
    // The parent domain's cookies were stored first but come last, because domains are walked
    // backwards while the cookies within each keep their order. The host b.x.org fits the parent
    // domain alone and gets just p1 and p2.
    EXPECT_EQ(HeaderFor("http://a.x.org/"), "c1=3; c2=4; p1=1; p2=2");
    EXPECT_EQ(HeaderFor("http://b.x.org/"), "p1=1; p2=2");
}

// Each case in a fresh store: the answer to the first URL sets a cookie (after the one of
// "before", when there is one) and the later URL gets "n=v" or nothing.
TEST(KoCookieRules, WhereASetCookieLineIsSentBack) {
    struct Case {
        std::string url;
        std::string line;
        std::string later;
        bool sent;
        // Left out in most rows, which then start from an empty store.
        const char* before = nullptr;
    };
    // Max-Age beats Expires whichever comes first in the line, and a zero or negative age deletes.
    // An age that is not a number is ignored, leaving a session cookie. The twenty-digit age does
    // not fit in 64 bits and must count as very long, not wrap round into the past. A host cannot
    // set a cookie for a name below itself.
    const Case cases[] = {
        {"http://x.org/", "n=v", "http://x.org/a", true},
        {"http://x.org/", "n=v", "http://a.x.org/", false},
        {"http://x.org/", "n=v", "http://evilx.org/", false},
        {"http://x.org/", "n=v", "http://x.org.example/", false},
        {"http://x.org/", "n=v", "http://org/", false},
        {"http://a.x.org/", "n=v", "http://x.org/", false},
        {"http://x.org/", "n=v; Domain=.x.org", "http://x.org/", true},
        {"http://x.org/", "n=v; Domain=.x.org", "http://www.x.org/", true},
        {"http://www.x.org/", "n=v; Domain=x.org", "http://x.org/", true},
        {"http://www.x.org/", "n=v; Domain=x.org", "http://other.x.org/", true},
        {"http://x.org/", "n=v; Domain=www.x.org", "http://www.x.org/", false},
        {"http://x.com/", "n=v; Domain=.com", "http://other.com/", false},
        {"http://X.Org/", "n=v", "http://x.ORG/", true},
        {"http://x.org/", "n=v", "http://X.ORG/", true},
        {"http://www.x.org/", "n=v; Domain=.X.ORG", "http://Sub.x.Org/", true},
        {"http://x.org/", "n=v; Max-Age=60", "http://x.org/", true},
        {"http://x.org/", "n=v; Max-Age=soon", "http://x.org/", true},
        {"http://x.org/", "n=v; Max-Age=0", "http://x.org/", false, "n=old"},
        {"http://x.org/", "n=v; Max-Age=-1", "http://x.org/", false, "n=old"},
        {"http://x.org/", "n=v; Max-Age=0", "http://x.org/", false},
        {"http://x.org/", "n=v; Max-Age=0; Expires=" + kFuture, "http://x.org/", false, "n=old"},
        {"http://x.org/", "n=v; Expires=" + kFuture + "; Max-Age=0", "http://x.org/", false},
        {"http://x.org/", "n=v; Expires=" + kPast + "; Max-Age=3600", "http://x.org/", true},
        {"http://x.org/", "n=v; Max-Age=99999999999999999999", "http://x.org/", true},
        {"http://x.org/", "n=v; Domain=x.org; Max-Age=0", "http://www.x.org/", false,
         "n=old; Domain=x.org"},
        // Name and value of 4096 bytes are kept, one more is refused.
        {"http://x.org/", "n=" + std::string(4095, 'v'), "http://x.org/", true},
        {"http://x.org/", "n=" + std::string(4096, 'v'), "http://x.org/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url + " sets " + c.line.substr(0, 80) + ", then " + c.later);
        TKoCookieManager manager(nullptr);
        TKoURI url(c.url);
        if (c.before) manager.AddCookieText(c.before, url.Host());
        manager.AddCookieText(c.line, url.Host());
        // A deleting line takes the stored cookie with it at once and keeps nothing itself.
        if (c.before) {
            EXPECT_EQ(manager.CookieCollection()->Count(), 0);
        }
        TKoURI later(c.later);
        const std::string header = manager.CookieHeaderFor(&later, false);
        // Cuts the line down to its name and value, "n=v". Without a semicolon find gives npos,
        // and substr then returns the whole line.
        const std::string value = c.line.substr(0, c.line.find(';'));
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings in full, and the
        // size cases hold about 4 KB; the message shows 80 characters.
        EXPECT_TRUE(header == (c.sent ? value : std::string())) << header.substr(0, 80);
    }
}

// 60 hosts of 50 cookies fill the store; a 51st of the first host drops that host's oldest,
// and one of a new host drops the oldest of all.
TEST_F(KoCookieManagerTest, BeyondFiftyADomainOrThreeThousandTheOldestGo) {
    const auto set = [&](int AHost, int ACookie) {
        std::string cookie = "c", host = "h";
        cookie.append(std::to_string(ACookie)).append("=v");
        manager_.AddCookieText(cookie, host.append(std::to_string(AHost)));
    };
    // Cookies go in host by host, so age follows the loops: h0's c0 is the oldest of all, then its
    // c1, and h59's c49 is the newest.
    for (int host = 0; host < 60; ++host)
        for (int cookie = 0; cookie < 50; ++cookie) set(host, cookie);
    EXPECT_EQ(Stored(), 3000);
    set(0, 50);
    EXPECT_EQ(Stored(), 3000);
    // The host h0 already had its 50, so c50 pushes out c0 of the same host and the total does not
    // move.
    EXPECT_EQ(Find("h0", "c0"), nullptr);
    EXPECT_NE(Find("h0", "c1"), nullptr);
    set(60, 0);
    EXPECT_EQ(Stored(), 3000);
    // The new host h60 is far below its own limit, but the store is full, so the oldest record
    // anywhere goes. With c0 gone that is h0's c1.
    EXPECT_EQ(Find("h0", "c1"), nullptr);
    // The survivors lie at the edges of what was dropped and added. The count adds up: 49 cookies
    // of h0, 59 hosts with 50 each and one of h60 make 3000.
    for (const auto& [host, name] :
         {std::pair{"h0", "c2"}, {"h0", "c50"}, {"h1", "c0"}, {"h59", "c49"}, {"h60", "c0"}})
        EXPECT_NE(Find(host, name), nullptr) << host << " " << name;
}

TEST_F(KoCookieManagerTest, PathIsAPrefixOfTheWholeRequestPath) {
    manager_.AddCookieText("doc=1; path=/account", "h");
    manager_.AddCookieText("dir=2; path=/dir/", "h");
    struct Case {
        const char* url;
        const char* header;
    };
    // The path "/dir/" with its slash fits "/dir/page" but neither "/dir" nor "/dirx/page". The
    // path "/account" without a slash fits itself and what lies below it, and the query string
    // does not disturb the match.
    const Case cases[] = {
        {"http://h/account", "doc=1"},  {"http://h/account/x?q=1", "doc=1"}, {"http://h/", ""},
        {"http://h/dir/page", "dir=2"}, {"http://h/dir/", "dir=2"},          {"http://h/dir", ""},
        {"http://h/dirx/page", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(HeaderFor(c.url), c.header);
    }
}

TEST_F(KoCookieManagerTest, Cookie2CarriesPortsAndABadPortStoresNothing) {
    manager_.AddCookie2Text("n=v; Version=1; Port=\"80,8080\"", "h");
    // AddCookie2Text stores the derived record type in the same index, so Find returns it through
    // the base pointer and the cast brings the ports into reach.
    auto* cookie = dynamic_cast<TKoCookieRFC2965*>(Find("h", "n"));
    ASSERT_NE(cookie, nullptr);
    EXPECT_EQ(cookie->PortNumbers(), (std::vector<std::int32_t>{80, 8080}));
    EXPECT_EQ(cookie->Version(), "1");
    // The bad port list throws out of AddCookie2Text before anything is stored, so the cookie from
    // the first line is still the only one.
    EXPECT_THROW(manager_.AddCookie2Text("bad=v; Port=\"80,http\"", "h"), EConvertError);
    EXPECT_EQ(Stored(), 1);
    EXPECT_EQ(HeaderFor("http://h/"), "n=v");
}

TEST_F(KoCookieManagerTest, OnNewCookieDecidesAndSeesTheParsedRecord) {
    std::vector<std::string> seen;
    // The handler gets the record after parsing, with the sending host already filled in as its
    // domain, and its answer goes back through VAccept. A line whose domain does not fit the host
    // is turned away earlier, so "invalid" is missing from seen.
    manager_.SetOnNewCookie([&](TComponent* ASender, TKoCookieRFC2109* ACookie, bool& VAccept) {
        EXPECT_EQ(ASender, &manager_);
        seen.push_back(ACookie->CookieName() + "@" + ACookie->Domain());
        VAccept = ACookie->CookieName() != "refused";
    });
    manager_.AddCookieText("refused=1", "h");
    manager_.AddCookieText("kept=2", "h");
    manager_.AddCookieText("invalid=3; domain=other.org", "h");
    EXPECT_EQ(seen, (std::vector<std::string>{"refused@h", "kept@h"}));
    EXPECT_EQ(Stored(), 1);
    EXPECT_EQ(HeaderFor("http://h/"), "kept=2");
}

TEST(KoCookieManagerLifetime, OnDestroySeesTheCollectionWithoutExpiredCookies) {
    // Starting at -1 tells a handler that never ran from one that saw an empty collection.
    int countAtDestroy = -1;
    {
        TKoCookieManager manager(nullptr);
        manager.AddCookieText("old=1; expires=" + kPast, "h");
        manager.AddCookieText("new=2", "h");
        // The handler runs when the inner scope ends and the manager is destroyed. The collection
        // must still exist at that point, with the expired cookie already gone.
        manager.SetOnDestroy([&](TComponent*, TKoCookies* ACookies) {
            ASSERT_NE(ACookies, nullptr);
            countAtDestroy = ACookies->Count();
        });
    }
    EXPECT_EQ(countAtDestroy, 1);
}

TEST(KoCookieManagerLifetime, AnOwnerFreesItsManager) {
    auto owner = std::make_unique<TComponent>(nullptr);
    bool destroyed = false;
    auto* manager = new TKoCookieManager(owner.get());
    manager->SetOnDestroy([&](TComponent*, TKoCookies*) { destroyed = true; });
    manager->AddCookieText("n=v", "h");
    // Freeing the owner deletes the manager it was given, which in turn calls OnDestroy; a delete
    // of the manager here as well would free it twice.
    owner.reset();
    EXPECT_TRUE(destroyed);
}

// Readers ask for headers while writers add, replace and expire cookies in one shared manager.
// Every header a reader sees must consist of whole cookies the writers could have stored.
TEST(KoCookieManagerThreads, ReadersAndWritersShareOneManager) {
    TKoCookieManager manager(nullptr);
    // Writer numbers have to stay single digits, because the readers recognise a cookie by its
    // exact length.
    constexpr int kWriters = 4;
    constexpr int kReaders = 4;
    constexpr int kRounds = 150;
    std::atomic<int> writersLeft{kWriters};
    std::atomic<bool> badHeader{false};

    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            const std::string host = "w" + std::to_string(w) + ".x.org";
            for (int round = 0; round < kRounds; ++round) {
                // The names go round c0 to c4, so each writer keeps replacing its own five cookies
                // while readers build headers from them.
                std::string cookie = "c";
                cookie.append(std::to_string(round % 5)).append("=").append(std::to_string(w));
                manager.AddCookieText(cookie, host);
                // All writers set this name under the same parent domain, so they compete for one
                // record and the last value stays.
                manager.AddCookieText("shared=" + std::to_string(w) + "; domain=.x.org", host);
                // Each round brings a new name that has already expired; a reader that meets one
                // in a header reports it as bad.
                manager.AddCookieText("gone" + std::to_string(round) + "=1; expires=" + kPast,
                                      host);
                if (round % 10 == 0) manager.RemoveExpired();
            }
            --writersLeft;
        });
    }
    for (int r = 0; r < kReaders; ++r) {
        threads.emplace_back([&, r] {
            TKoURI uri("http://w" + std::to_string(r % kWriters) + ".x.org/");
            // The check comes after the body, so a reader that starts late still reads at least
            // one header.
            do {
                std::string header = manager.CookieHeaderFor(&uri, false);
                while (!header.empty()) {
                    // TakeToken removes the piece from the front of header, so the loop ends once
                    // the string is used up.
                    const std::string piece = TakeToken(header, "; ");
                    // Accepts pieces such as "c3=2", where the last digit must be the writer whose
                    // host this reader asks for. A cookie of another host or a torn value fails
                    // the test.
                    const bool own =
                        piece.size() == 4 && piece[0] == 'c' && piece[3] - '0' == r % kWriters;
                    const bool shared = piece.size() == 8 && piece.starts_with("shared=");
                    if (!own && !shared) badHeader = true;
                }
            } while (writersLeft > 0);
        });
    }
    // The threads refer to the manager, the counter and the flag on this stack frame, so they have
    // to end before the results are read or the function returns.
    for (std::thread& thread : threads) thread.join();

    EXPECT_FALSE(badHeader);
    // Every writer's five names and the one shared cookie: nothing expired is left.
    TKoURI uri("http://w0.x.org/");
    std::string header = manager.CookieHeaderFor(&uri, false);
    std::set<std::string> pieces;
    while (!header.empty()) pieces.insert(TakeToken(header, "; "));
    // Host w0 gets its five own cookies and the shared one. The set would merge repeated pieces,
    // so the stored count is checked separately below.
    EXPECT_EQ(pieces.size(), 6u);
    for (const char* own : {"c0=0", "c1=0", "c2=0", "c3=0", "c4=0"})
        EXPECT_EQ(pieces.count(own), 1u);
    // Four writers with five names each and one shared cookie make 21 records.
    EXPECT_EQ(manager.CookieCollection()->Count(), kWriters * 5 + 1);
}

}  // namespace
}  // namespace ko
