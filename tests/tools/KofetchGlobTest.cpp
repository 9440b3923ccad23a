// kofetch's URL globs against what curl 7.88 makes of the same patterns: the URLs in their
// order with what each glob matched, the texts that are no globs, every malformed pattern
// with its message, the cap on URLs, and the "#N" of an -o name.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#ifdef KOFETCH_PATH  // the URL units are built with the program

#include "KofetchGlob.h"

namespace ko::kofetch {
namespace {

using TTexts = std::vector<std::string>;

// Keeps the order and any duplicates, so comparing the result checks both the sequence and the
// number of URLs. The matches are dropped here; a separate test checks them.
TTexts UrlsOf(const std::vector<TGlobUrl>& AUrls) {
    TTexts urls;
    for (const TGlobUrl& url : AUrls) urls.push_back(url.Url);
    return urls;
}

// Turns a refusal into text that can be compared. A pattern that expands without error gives a
// fixed string that equals none of the expected messages, so a missing refusal fails the test. Any
// other exception type passes through to gtest.
std::string GlobMessageOf(const std::string& APattern) {
    try {
        ExpandGlob(APattern);
    } catch (const EKofetchGlob& failure) {
        return failure.Message();
    }
    return "(no glob error)";
}

TEST(KofetchGlob, ExpandsEachFormAsCurlDoes) {
    // The width of a number comes from the first bound alone: [08-11] pads to 08 and 09, while
    // [8-011] starts with a bare 8. A step stops at the last value not above the end, so [1-10:4]
    // gives 1, 5, 9 and drops 13. The range ending at 9223372036854775807 has the largest signed
    // 64-bit value as its last, where one more increment would overflow. Equal alternatives are
    // not merged, and an empty pattern still yields one empty URL.
    const std::pair<std::string, TTexts> cases[] = {
        {"http://h/{a,b,c}", {"http://h/a", "http://h/b", "http://h/c"}},
        {"http://h/{a,,b}", {"http://h/a", "http://h/", "http://h/b"}},
        {"http://h/{,}", {"http://h/", "http://h/"}},
        {"http://h/{one}x", {"http://h/onex"}},
        {"http://h/[1-3]", {"http://h/1", "http://h/2", "http://h/3"}},
        {"http://h/[3-3]", {"http://h/3"}},
        {"http://h/[08-11]", {"http://h/08", "http://h/09", "http://h/10", "http://h/11"}},
        {"http://h/[001-3]", {"http://h/001", "http://h/002", "http://h/003"}},
        {"http://h/[8-011]", {"http://h/8", "http://h/9", "http://h/10", "http://h/11"}},
        {"http://h/[1-10:4]", {"http://h/1", "http://h/5", "http://h/9"}},
        {"http://h/[1-10:9]", {"http://h/1", "http://h/10"}},
        {"http://h/[1-2:01]", {"http://h/1", "http://h/2"}},
        {"http://h/[a-e:2]", {"http://h/a", "http://h/c", "http://h/e"}},
        {"http://h/[X-Z]", {"http://h/X", "http://h/Y", "http://h/Z"}},
        {"http://h/[9223372036854775806-9223372036854775807]",
         {"http://h/9223372036854775806", "http://h/9223372036854775807"}},
        // The last glob varies fastest.
        {"http://h/{a,b}[1-2]x{y,z}",
         {"http://h/a1xy", "http://h/a1xz", "http://h/a2xy", "http://h/a2xz", "http://h/b1xy",
          "http://h/b1xz", "http://h/b2xy", "http://h/b2xz"}},
        {"http://h/plain", {"http://h/plain"}},
        {"", {""}},
    };
    for (const auto& [pattern, urls] : cases) {
        // Names the pattern in a failure; since the check below is not fatal, the remaining cases
        // still run.
        SCOPED_TRACE(pattern);
        EXPECT_EQ(UrlsOf(ExpandGlob(pattern)), urls);
    }
}

// Four globs of two values each make 2*2*2*2 = 16 URLs. With the last varying fastest, index 7 is
// 0*8 + 1*4 + 1*2 + 1: the first value of the first glob and the second of the other three, hence
// a, 02, q and the empty text.
TEST(KofetchGlob, RecordsWhatEachGlobMatchedInItsOrder) {
    const std::vector<TGlobUrl> urls = ExpandGlob("http://h/{a,b}/x[01-02]/[p-q].{gz,}");
    // Must be fatal: the checks below index up to 15 and would read past the end of a shorter
    // result.
    ASSERT_EQ(urls.size(), 16u);
    EXPECT_EQ(urls[0].Matches, (TTexts{"a", "01", "p", "gz"}));
    EXPECT_EQ(urls[7].Url, "http://h/a/x02/q.");
    // An empty alternative still takes its place in the matches; leaving it out would shift the
    // numbers of later globs. Ranges are recorded as written into the URL, padding included.
    EXPECT_EQ(urls[7].Matches, (TTexts{"a", "02", "q", ""}));
    EXPECT_EQ(urls[15].Matches, (TTexts{"b", "02", "q", ""}));
    // The empty pair is plain text, so there is one URL and it has no match.
    EXPECT_TRUE(ExpandGlob("http://h/[]")[0].Matches.empty());
}

TEST(KofetchGlob, LeavesEscapesBracketPairsAndIPv6AddressesAsText) {
    // Outside a set a backslash goes only when it escapes a brace or bracket. Text in brackets
    // that is kept does not stop later globs: after a[] or [::1], a [1-2] still expands.
    const std::pair<std::string, TTexts> cases[] = {
        {"http://h/x\\{a\\}\\[1\\]", {"http://h/x{a}[1]"}},
        {"http://h/a\\b\\", {"http://h/a\\b\\"}},  // a backslash before anything else stays
        {"http://h/{a\\,b,c\\}}", {"http://h/a,b", "http://h/c}"}},
        {"http://h/{a\\b,c}", {"http://h/ab", "http://h/c"}},  // in a set, any char is escaped
        {"http://h/?a[]=1&b[]=[1-2]", {"http://h/?a[]=1&b[]=1", "http://h/?a[]=1&b[]=2"}},
        {"http://[::1]:8080/", {"http://[::1]:8080/"}},
        {"http://[fe80::1%25eth0]:8080/", {"http://[fe80::1%25eth0]:8080/"}},
        {"http://u@[::1]/[1-2]", {"http://u@[::1]/1", "http://u@[::1]/2"}},
        {"[::1]:8080/x", {"[::1]:8080/x"}},
        {"http://h/[::ffff:1.2.3.4]", {"http://h/[::ffff:1.2.3.4]"}},
    };
    for (const auto& [pattern, urls] : cases) {
        SCOPED_TRACE(pattern);
        EXPECT_EQ(UrlsOf(ExpandGlob(pattern)), urls);
    }
}

// An unclosed glob is reported at its opening character, a nested one at the inner opening. Range
// errors point to the start of the faulty bound or step, not to the exact character: in [1-2:1x]
// the step starts at 15 although the x is at 16.
TEST(KofetchGlob, RefusesAMalformedPatternSayingWhatAndWhere) {
    // Positions count from 1, as curl's do.
    const std::pair<std::string, std::string> cases[] = {
        {"http://h/{a,b", "unmatched brace in URL position 10"},
        {"http://h/{a,b\\}", "unmatched brace in URL position 10"},
        {"http://h/[1-2", "unmatched bracket in URL position 10"},
        {"http://h/a}b", "unmatched close brace/bracket in URL position 11"},
        {"http://h/a]b", "unmatched close brace/bracket in URL position 11"},
        {"http://h/{a}b}", "unmatched close brace/bracket in URL position 14"},
        {"http://h/\\\\{a,b}", "unmatched close brace/bracket in URL position 16"},  // "\{" is {
        {"http://h/{a,{b,c}}", "nested brace in URL position 13"},
        {"http://h/{a,[1-2]}", "nested brace in URL position 13"},
        {"http://h/{a]b,c}", "unexpected close bracket in URL position 12"},
        {"http://h/{}", "empty string within braces in URL position 11"},
        {"http://h/[5-1]", "bad range (its end is below its start) in URL position 13"},
        {"http://h/[c-a]", "bad range (its end is below its start) in URL position 13"},
        {"http://h/[1-5:0]", "bad range (step 0) in URL position 15"},
        {"http://h/[1-2:2]", "bad range (its step is longer than the range) in URL position 15"},
        {"http://h/[a-a:2]", "bad range (its step is longer than the range) in URL position 15"},
        {"http://h/[a-9]",
         "bad range (letters of one case expected, as in a-z) in URL position 13"},
        {"http://h/[a-Z]",
         "bad range (letters of one case expected, as in a-z) in URL position 13"},
        {"http://h/[a-bc]",
         "bad range (letters of one case expected, as in a-z) in URL position 13"},
        {"http://h/[1-a]", "bad range (a number expected) in URL position 13"},
        {"http://h/[1x-2]", "bad range (a number expected) in URL position 11"},
        {"http://h/[1-2:]", "bad range (a number expected) in URL position 15"},
        {"http://h/[1-2:1x]", "bad range (a number expected) in URL position 15"},
        {"http://h/[1-{2,3}]", "bad range (a number expected) in URL position 13"},
        {"http://h/[1-99999999999999999999]", "bad range (a number too large) in URL position 13"},
        {"http://h/[1]", "bad range (FIRST-LAST or FIRST-LAST:STEP expected) in URL position 11"},
        {"http://h/[-1-2]",
         "bad range (FIRST-LAST or FIRST-LAST:STEP expected) in URL position 11"},
        {"http://h/?a[x]=1",
         "bad range (FIRST-LAST or FIRST-LAST:STEP expected) in URL position 13"},
        {"http://h/[1:2]", "bad range (FIRST-LAST or FIRST-LAST:STEP expected) in URL position 11"},
        {"http://h/[fe80::1%]",
         "bad range (FIRST-LAST or FIRST-LAST:STEP expected) in URL position 11"},
    };
    for (const auto& [pattern, problem] : cases) {
        SCOPED_TRACE(pattern);
        EXPECT_EQ(GlobMessageOf(pattern), problem + ": " + pattern);
    }
}

TEST(KofetchGlob, RefusesMoreThanTheMostUrlsBeforeMakingThem) {
    // Exactly the limit is allowed, by a single range or by a product such as 1000*100.
    EXPECT_EQ(ExpandGlob("http://h/[1-100000]").size(), MostGlobUrls);
    EXPECT_EQ(ExpandGlob("http://h/[1-1000][1-100]").size(), MostGlobUrls);
    // The position is that of the glob whose factor takes the product over the limit. In the last
    // case 1000*10 still fits and the third glob's 11 makes 110000, so position 39 is reported.
    // The range from 0 to 18446744073709551615 has 2^64 values, a count that wraps to 0 in 64
    // bits.
    const std::pair<std::string, std::string> cases[] = {
        {"http://h/[1-100001]", "too many URLs (more than 100000) in URL position 10"},
        {"http://h/[1-1000][0-100]", "too many URLs (more than 100000) in URL position 18"},
        {"http://h/[0-18446744073709551615]",
         "too many URLs (more than 100000) in URL position 10"},
        {"http://h/[1-1000]{a,b,c,d,e,f,g,h,i,j}{a,b,c,d,e,f,g,h,i,j,k}",
         "too many URLs (more than 100000) in URL position 39"},
    };
    for (const auto& [pattern, problem] : cases) {
        SCOPED_TRACE(pattern);
        EXPECT_EQ(GlobMessageOf(pattern), problem + ": " + pattern);
    }
}

TEST(KofetchGlobReferences, ReplaceTheNumberOfAMatchAndKeepEveryOtherHash) {
    const TTexts none;
    const TTexts two = {"a", "b"};
    TTexts twelve;
    // Twelve one-letter matches, a to l, tell "#12" read as a whole number (l) from "#1" followed
    // by a 2 (a2).
    for (char c = 'a'; c < 'a' + 12; ++c) twelve.emplace_back(1, c);
    struct TCase {
        std::string Name;
        // Only a reference, so the lists above must outlive the table.
        const TTexts& Matches;
        std::string Filled;
    };
    // Numbers start at 1. A reference with no match, such as #0, #3 of two or one too large for an
    // integer, stays as written. In "##2" the first hash stays and "#2" becomes b.
    const TCase cases[] = {
        {"file_#1_#2.txt", two, "file_a_b.txt"},
        {"#2#1", two, "ba"},
        {"#3_#0_#_##2_#x", two, "#3_#0_#_#b_#x"},
        {"#01", two, "a"},  // curl reads every digit after '#'
        {"#12_#1", twelve, "l_a"},
        {"#13", twelve, "#13"},
        {"#99999999999999999999999", twelve, "#99999999999999999999999"},
        {"#1", none, "#1"},
        {"", two, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(FillGlobReferences(c.Name, c.Matches), c.Filled);
    }
}

}  // namespace
}  // namespace ko::kofetch

#endif
