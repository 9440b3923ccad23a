// CookieJar's files: what Save writes for the cookies servers set, what Load makes of the lines
// of curl's and browsers' files, the failures, and saving while requests store cookies.
#include "ko/fetch/CookieJar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fetch/CookieFileLines.h"
#include "ko/core/KoGlobalProtocols.h"
#include "ko/fetch/FetchError.h"
#include "ko/http/KoCookie.h"
#include "ko/http/KoCookieManager.h"
#include "support/TempFolder.h"

namespace ko {
namespace {

using test::CookieLines;
using test::Pieces;
using test::TTempFolder;

// 2100-01-01 00:00:00 UTC, and the latest moment an Internet date text can carry.
const std::string kFuture = "4102444800";
// This is 9999-12-31 23:59:59 UTC. Load also lowers larger expiry times to it.
const std::string kLatest = "253402300799";
const std::string kFileHead = "# Netscape HTTP Cookie File\n";

// Binary mode keeps line ends as they are on disk. A file that cannot be opened reads as empty
// text.
std::string ReadText(const std::filesystem::path& AFile) {
    std::ifstream in(AFile, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteText(const std::filesystem::path& AFile, const std::string& AText) {
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the next step opens it.
    std::ofstream(AFile, std::ios::binary) << AText;
}

std::string SecondsFromNow(std::int64_t ASeconds) {
    return std::to_string(DateTimeToUnix(NowUTC()) + ASeconds);
}

class CookieJarFile : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running without its folder.
    void SetUp() override { ASSERT_TRUE(folder_.Ready()); }
    std::filesystem::path File(const std::string& AName) const { return folder_.File(AName); }

    /// The cookie lines Save writes after Load read AText.
    std::vector<std::string> Reread(const std::string& AText,
                                    SessionCookies ASessionCookies = SessionCookies::Keep) {
        // The text goes through a fresh jar and a second file, so the result shows the form Save
        // gives a cookie, which may differ from the line read.
        WriteText(File("in.txt"), AText);
        CookieJar jar;
        jar.Load(File("in.txt"), ASessionCookies);
        jar.Save(File("out.txt"));
        return CookieLines(ReadText(File("out.txt")));
    }

    TTempFolder folder_{"ko-cookie-jar"};
};

TEST_F(CookieJarFile, SaveWritesCurlsLinesAndLoadKeepsEveryField) {
    struct Case {
        const char* setCookie;
        const char* host;
        std::string line;
    };
    // A Domain attribute gives a leading dot and TRUE in the second field; without it the cookie
    // belongs to the one host and gets FALSE. The expiry is 0 for a cookie that lasts for the
    // session. 01:00 at +0100 is midnight UTC, so "zoned" and "wide" share the same expiry.
    const Case cases[] = {
        {"host=1; Path=/a; Secure; HttpOnly", "www.ko.test",
         "#HttpOnly_www.ko.test\tFALSE\t/a\tTRUE\t0\thost\t1"},
        {"zoned=2; Expires=Fri, 01 Jan 2100 01:00:00 +0100", "www.ko.test",
         "www.ko.test\tFALSE\t/\tFALSE\t" + kFuture + "\tzoned\t2"},
        {"wide=3; Domain=ko.test; Expires=Fri, 01 Jan 2100 00:00:00 GMT", "www.ko.test",
         ".ko.test\tTRUE\t/\tFALSE\t" + kFuture + "\twide\t3"},
        {"late=4; Domain=.ko.test; Expires=Fri, 31 Dec 9999 23:59:59 GMT", "www.ko.test",
         ".ko.test\tTRUE\t/\tFALSE\t" + kLatest + "\tlate\t4"},
        {"ip=5; Path=/e", "10.0.0.1", "10.0.0.1\tFALSE\t/e\tFALSE\t0\tip\t5"},
    };
    CookieJar jar;
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        jar.Manager().AddCookieText(c.setCookie, c.host);
        expected.push_back(c.line);
    }
    // CookieLines returns sorted lines, so the expected ones must be sorted too.
    std::sort(expected.begin(), expected.end());
    jar.Save(File("jar.txt"));
    const std::string saved = ReadText(File("jar.txt"));
    EXPECT_TRUE(saved.starts_with(kFileHead)) << saved;
    EXPECT_EQ(CookieLines(saved), expected);

    CookieJar loaded;
    loaded.Load(File("jar.txt"));
    EXPECT_EQ(loaded.Count(), std::size(cases));
    loaded.Save(File("again.txt"));
    // The whole text is compared, so loading must lose no field and the order of the lines must
    // survive as well.
    EXPECT_EQ(ReadText(File("again.txt")), saved);

    struct Request {
        const char* url;
        std::multiset<std::string> cookies;
    };
    // "host=1" is secure, bound to its exact host and limited to /a, so it drops out over http, on
    // the subdomain, and for the address without a path, which counts as "/". The cookies with a
    // domain also reach the subdomain. "ko.test.example" contains the domain but does not end in
    // it, so it gets none.
    const Request requests[] = {
        {"https://www.ko.test/a/x", {"host=1", "zoned=2", "wide=3", "late=4"}},
        {"http://www.ko.test/a/x", {"zoned=2", "wide=3", "late=4"}},
        {"HTTPS://WWW.KO.TEST", {"zoned=2", "wide=3", "late=4"}},
        {"https://sub.www.ko.test/a/x", {"wide=3", "late=4"}},
        {"http://10.0.0.1/e", {"ip=5"}},
        {"http://10.0.0.1/", {}},
        {"https://ko.test.example/a/", {}},
    };
    for (const Request& r : requests) {
        SCOPED_TRACE(r.url);
        EXPECT_EQ(Pieces(loaded.HeaderFor(r.url)), r.cookies);
    }
}

TEST_F(CookieJarFile, LoadReadsTheLinesCurlAndBrowsersWrite) {
    const std::string cookie = "\tn\tv";
    struct Case {
        std::string line;
        std::string reread;  // "" when the line must be skipped
        SessionCookies sessionCookies = SessionCookies::Keep;
    };
    // Together with the one-letter name this makes 4096 characters, which is still accepted. The
    // row that puts one more "x" in front makes 4097 and is skipped.
    const std::string longValue(4095, 'x');
    // A leading dot or a TRUE flag is enough to make a domain cookie, and Save then writes both. A
    // missing value is read as empty, but a line without a name is skipped. A carriage return at
    // the end is dropped, while one inside the value rejects the line. An expiry of 0 marks a
    // session cookie, which Drop leaves out; 1 is simply a moment long past.
    const Case cases[] = {
        {".ko.test\tTRUE\t/\tFALSE\t" + kFuture + cookie,
         ".ko.test\tTRUE\t/\tFALSE\t" + kFuture + cookie},
        {"ko.test\tTRUE\t/\tFALSE\t0" + cookie, ".ko.test\tTRUE\t/\tFALSE\t0" + cookie},
        {".ko.test\tFALSE\t/\tFALSE\t0" + cookie, ".ko.test\tTRUE\t/\tFALSE\t0" + cookie},
        {"ko.test\tfalse\t/p\ttrue\t0" + cookie, "ko.test\tFALSE\t/p\tTRUE\t0" + cookie},
        {"#HttpOnly_ko.test\tFALSE\t/\tFALSE\t0" + cookie,
         "#HttpOnly_ko.test\tFALSE\t/\tFALSE\t0" + cookie},
        {"ko.test\tFALSE\t/\tFALSE\t0\tn", "ko.test\tFALSE\t/\tFALSE\t0\tn\t"},
        {"ko.test\tFALSE\t/\tFALSE\t0\tn\t", "ko.test\tFALSE\t/\tFALSE\t0\tn\t"},
        {"ko.test\tFALSE\t/\tFALSE\t0" + cookie + "\r", "ko.test\tFALSE\t/\tFALSE\t0" + cookie},
        {"ko.test\tFALSE\t/\tFALSE\t99999999999999999999" + cookie,
         "ko.test\tFALSE\t/\tFALSE\t" + kLatest + cookie},
        {"ko.test\tFALSE\t/\tFALSE\t0\tn\t" + longValue,
         "ko.test\tFALSE\t/\tFALSE\t0\tn\t" + longValue},
        {"ko.test\tFALSE\t/\tFALSE\t" + kFuture + cookie,
         "ko.test\tFALSE\t/\tFALSE\t" + kFuture + cookie, SessionCookies::Drop},
        {"ko.test\tFALSE\t/\tFALSE\t0" + cookie, "", SessionCookies::Drop},
        {"ko.test\tFALSE\t/\tFALSE\t" + SecondsFromNow(-60) + cookie, ""},
        {"ko.test\tFALSE\t/\tFALSE\t1" + cookie, ""},
        {"# ko.test\tFALSE\t/\tFALSE\t0" + cookie, ""},
        {"ko.test\tFALSE\t/\tFALSE\t0", ""},
        {"ko.test\tFALSE\t/\tFALSE\t0" + cookie + "\textra", ""},
        {"ko.test\tMAYBE\t/\tFALSE\t0" + cookie, ""},
        {"ko.test\tFALSE\tp\tFALSE\t0" + cookie, ""},
        {"ko.test\tFALSE\t/\tFALSE\tsoon" + cookie, ""},
        {"ko.test\tFALSE\t/\tFALSE\t-5" + cookie, ""},
        {"ko.test\tFALSE\t/\tFALSE\t" + cookie, ""},
        {".\tTRUE\t/\tFALSE\t0" + cookie, ""},
        {"ko.test\tFALSE\t/\tFALSE\t0\tn\tv\rSet-Cookie: x=y", ""},
        {"ko.test\tFALSE\t/\tFALSE\t0\tn\tx" + longValue, ""},
        // Over the line bound, with a whole line at its end that must not be read as one.
        {std::string(64 * 1024, ' ') + "ko.test\tFALSE\t/\tFALSE\t0" + cookie, ""},
    };
    for (const Case& c : cases) {
        // Some lines are thousands of characters long, so the trace shows only their start.
        SCOPED_TRACE(c.line.substr(0, 80));
        const std::vector<std::string> expected =
            c.reread.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.reread};
        // The heading and the blank line in front must be passed over without producing a cookie
        // or ending the read.
        EXPECT_EQ(Reread(kFileHead + "\n" + c.line + "\n", c.sessionCookies), expected);
    }
}

TEST_F(CookieJarFile, ExpiredCookiesAreNeitherCountedNorWritten) {
    CookieJar jar;
    jar.Manager().AddCookieText("live=1", "ko.test");
    // Stored directly: the manager itself drops an expired cookie as it arrives.
    TKoCookies& cookies = *jar.Manager().CookieCollection();
    // The dates lie after, exactly at and before the Unix epoch, and the last is unreadable. The
    // one at the epoch matters because its time in seconds is 0, which in the file would mean a
    // session cookie and bring the expired one back to life.
    for (const char* expires : {"Sun, 06 Nov 1994 08:49:37 GMT", "Thu, 01 Jan 1970 00:00:00 GMT",
                                "Wed, 31 Dec 1969 23:00:00 GMT", "not a date"}) {
        TKoCookieRFC2109* cookie = cookies.AddRfc2109();
        cookie->SetDomain("ko.test");
        // The date is part of the name, so the four cookies differ and none replaces another.
        cookie->SetCookieName(std::string("gone") + expires);
        cookie->SetCookieValue("1");
        cookie->SetExpiresText(expires);
        // The cookie is indexed last, once its domain and name are set.
        cookies.IndexCookie(cookie);
    }
    EXPECT_EQ(jar.Count(), 1u);
    jar.Save(File("jar.txt"));
    EXPECT_EQ(CookieLines(ReadText(File("jar.txt"))),
              std::vector<std::string>{"ko.test\tFALSE\t/\tFALSE\t0\tlive\t1"});
}

TEST_F(CookieJarFile, LoadReplacesByDomainAndNameWithinTheStoresBounds) {
    CookieJar jar;
    jar.Manager().AddCookieText("n=old; Domain=ko.test", "www.ko.test");
    jar.Manager().AddCookieText("kept=1", "other.test");
    // Domain and name equal those of the stored cookie, so the new value takes its place and the
    // count below is 2, not 3.
    WriteText(File("one.txt"), ".ko.test\tTRUE\t/\tFALSE\t" + kFuture + "\tn\tnew\n");
    jar.Load(File("one.txt"));
    EXPECT_EQ(jar.Count(), 2u);
    EXPECT_EQ(jar.HeaderFor("http://www.ko.test/"), "n=new");

    // The manager keeps 50 cookies of a domain; the oldest go first.
    std::string many;
    for (int i = 0; i < 60; ++i)
        many += "ko.test\tFALSE\t/\tFALSE\t0\tc" + std::to_string(i) + "\tv\n";
    WriteText(File("many.txt"), many);
    jar.Load(File("many.txt"));
    // The domain held "n" and receives 60 more, 61 in all, so the 11 oldest go: "n" and c0 to c9.
    // The 50 left and the one of other.test make 51.
    EXPECT_EQ(jar.Count(), 51u);
    const std::multiset<std::string> sent = Pieces(jar.HeaderFor("http://ko.test/"));
    EXPECT_EQ(sent.count("c59=v"), 1u);
    EXPECT_EQ(sent.count("c9=v"), 0u);
    EXPECT_EQ(sent.count("n=new"), 0u);

    jar.Clear();
    EXPECT_EQ(jar.Count(), 0u);
    EXPECT_EQ(jar.HeaderFor("http://other.test/"), "");
    // Loading after Clear shows that the emptied jar can still store cookies and find them for a
    // request.
    jar.Load(File("one.txt"));
    EXPECT_EQ(jar.HeaderFor("http://www.ko.test/"), "n=new");
}

TEST_F(CookieJarFile, FilesThatCannotBeUsedRaiseNamingTheFile) {
    WriteText(File("jar.txt"), kFileHead);
    std::filesystem::create_directory(File("folder"));
    struct Case {
        bool save;
        std::filesystem::path file;
        FetchFailure failure;
    };
    // Saving fails for a parent folder that does not exist, a target that is itself a folder, and
    // a path that runs through a plain file. Loading fails for an absent file and for a folder.
    const Case cases[] = {
        {true, File("missing/jar.txt"), FetchFailure::WriteFailed},
        {true, File("folder"), FetchFailure::WriteFailed},
        {true, File("jar.txt/inside.txt"), FetchFailure::WriteFailed},
        {false, File("absent.txt"), FetchFailure::ReadFailed},
        {false, File("folder"), FetchFailure::ReadFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.string());
        CookieJar jar;
        // This cookie must outlive the failure: the count of 1 afterwards shows that a failed Load
        // or Save leaves the store alone.
        jar.Manager().AddCookieText("n=v", "ko.test");
        try {
            if (c.save)
                jar.Save(c.file);
            else
                jar.Load(c.file);
            ADD_FAILURE() << "no failure";
        } catch (const FetchError& e) {
            EXPECT_EQ(e.Failure(), c.failure) << FailureName(e.Failure());
            // The message must contain the path, so that a user can tell which file was meant.
            EXPECT_NE(std::string(e.what()).find(c.file.string()), std::string::npos) << e.what();
        }
        EXPECT_EQ(jar.Count(), 1u);
    }
    // No temporary file is left behind, and the files stay as they were.
    std::set<std::string> names;
    // The listing covers the whole folder, so a leftover under any name would show.
    for (const auto& entry : std::filesystem::directory_iterator(folder_.Path()))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"folder", "jar.txt"}));
    EXPECT_EQ(ReadText(File("jar.txt")), kFileHead);
    EXPECT_TRUE(std::filesystem::is_empty(File("folder")));
}

// A Save that read the store without its lock shows here in the sanitizer build, as a read of
// memory that a request storing a cookie freed.
TEST_F(CookieJarFile, SavesWholeFilesWhileRequestsStoreCookies) {
    CookieJar jar;
    constexpr int kWriters = 2;
    constexpr int kEach = 500;
    // Counts the writers still at work; each lowers it as its last step, and the saving loop ends
    // at zero.
    std::atomic<int> running{kWriters};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; i < kEach; ++i) {
                // Each cookie gets a host of its own, so none replaces another and the bound for
                // one domain is not reached.
                const std::string host = std::to_string(w) + "-" + std::to_string(i) + ".ko.test";
                jar.Manager().AddCookieText(std::string("c=") + std::to_string(i), host);
                jar.HeaderFor(std::string("http://") + host + "/");
            }
            --running;
        });
    int saves = 0;
    // The body runs at least once, even if the writers finish before the first check.
    do {
        jar.Save(File("jar.txt"));
        CookieJar loaded;
        loaded.Load(File("jar.txt"));
        // How many cookies a file holds at this moment depends on timing, so it is compared with
        // itself: a line cut short would be counted as a line but skipped by Load.
        EXPECT_EQ(loaded.Count(), CookieLines(ReadText(File("jar.txt"))).size());
        ++saves;
    } while (running > 0);
    // The last save comes after the join, so it must hold all 2 * 500 = 1000 cookies.
    for (std::thread& writer : writers) writer.join();
    jar.Save(File("jar.txt"));
    CookieJar loaded;
    loaded.Load(File("jar.txt"));
    EXPECT_EQ(loaded.Count(), std::size_t{kWriters * kEach}) << saves << " saves";
}

}  // namespace
}  // namespace ko
