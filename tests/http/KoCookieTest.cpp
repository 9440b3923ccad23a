#include "ko/http/KoCookie.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ko/core/KoException.h"
#include "ko/core/KoGlobalProtocols.h"
#include "ko/core/KoSys.h"

namespace ko {
namespace {

// Dates far from now either way, so no case depends on when it runs.
const std::string kPast = "Sun, 06 Nov 1994 08:49:37 GMT";
const std::string kFuture = "Tue, 06 Nov 2096 08:49:37 GMT";

/// Seconds from now to an Internet date text.
double SecondsUntil(const std::string& ADate) {
    // Both dates are local times counted in days, so the difference times SecsPerDay gives
    // seconds, negative for a past date.
    return (InternetDateToLocal(ADate) - NowLocal()) * SecsPerDay;
}

TEST(KoCookieLoadText, SplitsTheCookieAndItsAttributes) {
    struct Case {
        const char* text;
        const char* name;
        const char* value;
        const char* path;
        const char* domain;
        bool secure;
    };
    // The first "=" splits name from value, so "a=b=c" gives "a" and "b=c", while a piece without
    // "=" leaves both empty. Of two paths the first wins, "secure=1" is not the Secure flag, and
    // an empty path falls back to "/". A lone quote as the path gives an empty path instead.
    const Case cases[] = {
        {"SID=31d4; Path=/; Secure", "SID", "31d4", "/", "", true},
        {"a=b=c", "a", "b=c", "/", "", false},
        {"flag", "", "", "/", "", false},
        {"", "", "", "/", "", false},
        {"n=v; path=\"/q\"; domain=.x.org; SECURE", "n", "v", "/q", ".x.org", true},
        {"n=v;Path=/a;PATH=/b", "n", "v", "/a", "", false},
        {"n=v; path=; secure=1", "n", "v", "/", "", false},
        {" n=v ;;; Domain=x.org;", "n", "v", "/", "x.org", false},
        {"n=v; Path=\"", "n", "v", "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TKoCookieRFC2109 cookie(nullptr);
        cookie.LoadText(c.text);
        EXPECT_EQ(cookie.CookieName(), c.name);
        EXPECT_EQ(cookie.CookieValue(), c.value);
        EXPECT_EQ(cookie.CookiePath(), c.path);
        EXPECT_EQ(cookie.Domain(), c.domain);
        EXPECT_EQ(cookie.Secure(), c.secure);
        EXPECT_EQ(cookie.ParsedCookieText(), c.text);
    }
}

TEST(KoCookieLoadText, HttpOnlyIsReadWrittenAndCopied) {
    struct Case {
        const char* text;
        bool httpOnly;
        const char* serverText;
    };
    const Case cases[] = {
        {"n=v; HttpOnly", true, "n=v; path=/; HttpOnly"},
        {"n=v; secure; httponly; path=/a", true, "n=v; path=/a; secure; HttpOnly"},
        {"n=v; Secure", false, "n=v; path=/; secure"},
        {"HttpOnly=v", false, "HttpOnly=v; path=/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TKoCookieRFC2109 cookie(nullptr);
        cookie.LoadText(c.text);
        EXPECT_EQ(cookie.HttpOnly(), c.httpOnly);
        EXPECT_EQ(cookie.ServerText(), c.serverText);
        // The copy starts from the opposite flag, so only copying can make them agree.
        TKoCookieRFC2965 copy(nullptr);
        copy.SetHttpOnly(!c.httpOnly);
        copy.Assign(&cookie);
        EXPECT_EQ(copy.HttpOnly(), c.httpOnly);
    }
}

// LoadText compares its argument with the text it last parsed, and a setter does not touch that
// text. Loading the same text again therefore keeps "changed", while a new text resets the record:
// the path goes from "/p" back to "/".
TEST(KoCookieLoadText, TheSameTextIsNotParsedAgain) {
    TKoCookieRFC2109 cookie(nullptr);
    cookie.LoadText("n=v; path=/p");
    cookie.SetCookieValue("changed");
    cookie.LoadText("n=v; path=/p");
    EXPECT_EQ(cookie.CookieValue(), "changed");
    cookie.LoadText("n=w");
    EXPECT_EQ(cookie.CookieValue(), "w");
    EXPECT_EQ(cookie.CookiePath(), "/");
}

TEST(KoCookieExpiry, MaxAgeWithoutExpiresGivesADateAheadInTheNetscapeForm) {
    TKoCookieRFC2109 cookie(nullptr);
    EXPECT_EQ(cookie.FormVersion(), cvRFC2109);
    // The clock is read on both sides of LoadText, because the expiry is counted from a moment
    // somewhere between the two readings.
    const TDateTime before = NowLocal();
    cookie.LoadText("n=v; max-age=60");
    const TDateTime after = NowLocal();
    EXPECT_EQ(cookie.FormVersion(), cvNetscape);
    // The date is written to the whole second, so it may lie up to one second early.
    const TDateTime expires = InternetDateToLocal(cookie.ExpiresText());
    EXPECT_GE(expires, before + 59 / SecsPerDay);
    EXPECT_LE(expires, after + 60 / SecsPerDay);
    // The lower bound is 60 less one second for the date's cut-off fraction, one more for the age
    // being a whole number, and the time that passed between the two readings.
    EXPECT_GE(static_cast<double>(cookie.MaxAge()), 58 - (after - before) * SecsPerDay);
    EXPECT_LE(cookie.MaxAge(), 60);
    // The age appears as a date because the form is now cvNetscape; no max-age is written.
    EXPECT_EQ(cookie.ServerText(), "n=v; path=/; expires=" + cookie.ExpiresText());
}

TEST(KoCookieExpiry, ExpiresKeepsItsTextAndTheRecordsForm) {
    TKoCookieRFC2109 cookie(nullptr);
    cookie.LoadText("n=v; expires=" + kFuture);
    EXPECT_EQ(cookie.ExpiresText(), kFuture);
    EXPECT_EQ(cookie.FormVersion(), cvRFC2109);
    // Max-Age replaces what the date gave.
    EXPECT_EQ(cookie.MaxAge(), -1);
    // The time left shrinks as the clock runs, so the reading before the setter is the upper limit
    // and the one after it the lower. The extra second in the lower limit covers the fraction lost
    // in a whole MaxAge.
    const double most = SecondsUntil(kFuture);
    cookie.SetExpiresText(kFuture);
    const double least = SecondsUntil(kFuture);
    EXPECT_GE(static_cast<double>(cookie.MaxAge()), least - 1);
    EXPECT_LE(static_cast<double>(cookie.MaxAge()), most);
}

// An unreadable date is still kept word for word as the expires text. It yields no age, so MaxAge
// stays at -1 after loading and at the 5 set by hand.
TEST(KoCookieExpiry, UnreadableValuesLeaveMaxAgeAlone) {
    TKoCookieRFC2109 cookie(nullptr);
    cookie.LoadText("n=v; max-age=soon; expires=someday");
    EXPECT_EQ(cookie.MaxAge(), -1);
    EXPECT_EQ(cookie.ExpiresText(), "someday");
    cookie.SetMaxAge(5);
    cookie.SetExpiresText("never");
    EXPECT_EQ(cookie.MaxAge(), 5);
    EXPECT_EQ(cookie.ExpiresText(), "never");
}

TEST(KoCookieServerText, WritesTheAttributesOfItsForm) {
    struct Case {
        const char* text;
        std::string expected;
    };
    // The output order is fixed whatever the input order: "secure; path=/a" comes back as
    // "path=/a; secure". The RFC 2109 form leaves out expires, and an empty value drops the whole
    // name=value pair.
    const Case cases[] = {
        {"n=v; Path=/p; Domain=.x.org; Secure; Comment=c; Version=1; expires=Tue, 06 Nov 2096 "
         "08:49:37 GMT",
         "n=v; path=/p; domain=.x.org; secure; comment=c; version=1"},
        {"n=v", "n=v; path=/"},
        {"n=; domain=h", "path=/; domain=h"},
        {"n=v; secure; path=/a", "n=v; path=/a; secure"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TKoCookieRFC2109 cookie(nullptr);
        cookie.LoadText(c.text);
        EXPECT_EQ(cookie.ServerText(), c.expected);
    }
    TKoNetscapeCookie netscape(nullptr);
    netscape.LoadText("n=v; expires=" + kPast + "; secure");
    EXPECT_EQ(netscape.ServerText(), "n=v; path=/; expires=" + kPast + "; secure");
    EXPECT_EQ(netscape.ClientText(), "n=v");

    // Setting the age directly keeps the RFC 2109 form, so max-age itself is written, unlike a
    // max-age read by LoadText, which becomes a date.
    TKoCookieRFC2109 ageOnly(nullptr);
    ageOnly.SetCookieName("n");
    ageOnly.SetCookieValue("v");
    ageOnly.SetMaxAge(30);
    EXPECT_EQ(ageOnly.ServerText(), "n=v; path=/; max-age=30");
}

TEST(KoCookieValidity, DomainAgainstTheSendingHost) {
    struct Case {
        const char* host;
        const char* domain;
        bool valid;
    };
    // Letter case is ignored, and a suffix must begin at a dot, so "evilx.org" does not match
    // "x.org". A numeric host needs the same address in full. A host that itself starts with a dot
    // matches just the same text: ".a.x.org" fails against ".x.org".
    const Case cases[] = {
        {"1.2.3.4", "1.2.3.4", true},      {"1.2.3.4", ".2.3.4", false},
        {"a.x.org", ".x.org", true},       {"a.x.org", "x.org", true},
        {"x.org", "x.org", true},          {"b.a.x.org", ".x.org", true},
        {"evilx.org", "x.org", false},     {"a.y.org", ".x.org", false},
        {"x.org.example", "x.org", false}, {"A.x.org", "a.x.org", true},
        {"x.org", ".x.org", true},         {".x.org", ".X.ORG", true},
        {"WWW.X.org", ".x.ORG", true},     {"x.org", ".", false},
        {".a.x.org", ".x.org", false},     {".x.org", "x.org", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " / " + c.domain);
        TKoCookieRFC2109 cookie(nullptr);
        cookie.SetDomain(c.domain);
        EXPECT_EQ(cookie.IsValidFor(c.host), c.valid);
    }
}

TEST(KoCookieRFC2965, PortListsAndFlags) {
    struct Case {
        const char* text;
        std::vector<std::int32_t> ports;
    };
    // A missing or empty list means port 80, but an unquoted value such as Port=8080 leaves the
    // list empty rather than falling back to 80.
    const Case cases[] = {
        {"n=v; Port=\"80,8080\"", {80, 8080}},
        {"n=v; Port=\" 81 , 82 \"", {81, 82}},
        {"n=v", {80}},
        {"n=v; Port", {80}},
        {"n=v; Port=\"\"", {80}},
        {"n=v; Port=\"", {80}},
        {"n=v; Port=8080", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TKoCookieRFC2965 cookie(nullptr);
        cookie.LoadText(c.text);
        EXPECT_EQ(cookie.PortNumbers(), c.ports);
    }
    TKoCookieRFC2965 cookie(nullptr);
    EXPECT_EQ(cookie.FormVersion(), cvRFC2965);
    cookie.LoadText("n=v; CommentURL=http://h/why; Discard");
    EXPECT_EQ(cookie.CommentURL(), "http://h/why");
    EXPECT_TRUE(cookie.Discard());
}

// The gap in "80,,81" counts as a piece and fails to convert, although a wholly empty list is
// accepted.
TEST(KoCookieRFC2965, PortPieceThatIsNotANumberFails) {
    for (const char* text : {"n=v; Port=\"80,x\"", "n=v; Port=\"80,,81\""}) {
        SCOPED_TRACE(text);
        TKoCookieRFC2965 cookie(nullptr);
        EXPECT_THROW(cookie.LoadText(text), EConvertError);
    }
}

TEST(KoCookieRFC2965, SetPortAtGrowsByOneAtMost) {
    TKoCookieRFC2965 cookie(nullptr);
    cookie.SetPortAt(0, 81);
    cookie.SetPortAt(1, 82);
    cookie.SetPortAt(0, 83);
    EXPECT_EQ(cookie.PortNumbers(), (std::vector<std::int32_t>{83, 82}));
    // The list holds two ports here, so 2 would be the next free place; 3 would leave a gap and -1
    // lies before the start.
    for (int index : {-1, 3}) {
        SCOPED_TRACE(index);
        try {
            cookie.SetPortAt(index, 1);
            FAIL() << "index accepted";
        } catch (const EKoException& e) {
            EXPECT_EQ(e.Message(), "Index out of range.");
        }
    }
    // A refused index leaves the list as it was.
    EXPECT_EQ(cookie.PortNumbers().size(), 2u);
}

TEST(KoCookieAssign, CopiesWhatServerTextWouldDrop) {
    TKoCookieRFC2109 source(nullptr);
    source.LoadText("SID=; expires=" + kPast + "; domain=.x.org; comment=c");
    TKoCookieRFC2965 target(nullptr);
    target.LoadText("SID=old; Port=\"81\"; secure; Discard");
    // Assign copies field by field rather than through ServerText, which would lose the empty
    // value and the expires date. What the source lacks is reset too: Secure and Discard are
    // cleared, the ports return to 80 and the form becomes the source's.
    target.Assign(&source);
    EXPECT_EQ(target.CookieName(), "SID");
    EXPECT_EQ(target.CookieValue(), "");
    EXPECT_EQ(target.ExpiresText(), kPast);
    EXPECT_EQ(target.Domain(), ".x.org");
    EXPECT_EQ(target.Comment(), "c");
    EXPECT_FALSE(target.Secure());
    EXPECT_FALSE(target.Discard());
    EXPECT_EQ(target.FormVersion(), cvRFC2109);
    EXPECT_EQ(target.PortNumbers(), std::vector<std::int32_t>{80});

    TKoNetscapeCookie other(nullptr);
    other.LoadText("x=y");
    // A TKoNetscapeCookie as source leaves the target's name as it was.
    target.Assign(&other);
    EXPECT_EQ(target.CookieName(), "SID");
}

class KoCookiesIndex : public ::testing::Test {
protected:
    // The domain is set after loading, so it holds whatever the text says. When the name and
    // domain are already indexed, the new record leaves the collection and the returned pointer
    // must not be used.
    TKoCookieRFC2109* Indexed(const std::string& AText, const std::string& ADomain) {
        TKoCookieRFC2109* cookie = cookies_.AddRfc2109();
        cookie->LoadText(AText);
        cookie->SetDomain(ADomain);
        cookies_.IndexCookie(cookie);
        return cookie;
    }
    /// "domain:name>value ..." for the whole index, in its order.
    std::string IndexText() {
        TKoCookieIndexLock lock(cookies_, caRead);
        std::string text;
        // The domain is written before its entries, so one whose records are all gone still shows,
        // as in "y.org:".
        for (const TKoCookieDomain& domain : lock.Index()) {
            text += domain.Domain + ":";
            for (const TKoCookieIndexEntry& entry : domain.Cookies)
                text += entry.CookieName + ">" + entry.Cookie->CookieValue() + " ";
        }
        return text;
    }

    TKoCookies cookies_;
};

TEST_F(KoCookiesIndex, SameNameAndDomainReplacesTheFirstRecordsContents) {
    TKoCookieRFC2109* first = Indexed("SID=1", "x.org");
    Indexed("other=2", "x.org");
    Indexed("SID=3", "a.x.org");
    EXPECT_EQ(cookies_.Count(), 3);
    // This matches the first record despite the different case. Its contents move into that
    // record, which keeps its place and the index spelling "SID", so pointers held to it stay
    // valid.
    Indexed("sid=4; path=/p", "X.org");
    EXPECT_EQ(cookies_.Count(), 3);
    EXPECT_EQ(IndexText(), "x.org:SID>4 other>2 a.x.org:SID>3 ");
    EXPECT_EQ(first->CookiePath(), "/p");
    // Indexing a record that is already indexed must not treat it as its own duplicate and remove
    // it.
    cookies_.IndexCookie(first);
    EXPECT_EQ(cookies_.Count(), 3);
}

TEST_F(KoCookiesIndex, AFreedRecordTakesOnlyItsOwnEntry) {
    Indexed("a=1", "x.org");
    TKoCookieRFC2109* b = Indexed("b=2", "x.org");
    TKoCookieRFC2109* moved = Indexed("c=3", "y.org");
    delete b;
    EXPECT_EQ(IndexText(), "x.org:a>1 y.org:c>3 ");
    {
        // Renamed and moved while indexed: freeing it must still leave no entry behind.
        TKoCookieIndexLock lock(cookies_, caReadWrite);
        // The new name and domain equal those of the first record. A removal that searched by them
        // would take "a>1" and leave an entry pointing at the freed record.
        moved->SetDomain("x.org");
        moved->SetCookieName("a");
    }
    delete moved;
    EXPECT_EQ(IndexText(), "x.org:a>1 y.org:");
    EXPECT_EQ(cookies_.Count(), 1);
}

TEST_F(KoCookiesIndex, RecordsOfBothFormsLiveInTheCollection) {
    TKoCookieRFC2965* cookie = cookies_.AddRfc2965();
    EXPECT_EQ(cookie->Collection(), &cookies_);
    EXPECT_EQ(cookies_.AddRfc2109()->ClassName(), "TKoCookieRFC2109");
    EXPECT_EQ(cookies_.Count(), 2);
    cookie->SetDomain("x.org");
    cookies_.IndexCookie(cookie);
    // Clear takes the records and their index entries, yet the emptied domain stays listed.
    cookies_.Clear();
    EXPECT_EQ(IndexText(), "x.org:");
}

}  // namespace
}  // namespace ko
