#include "ko/http/KoHTTPHeaderInfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "ko/core/KoGlobal.h"
#include "ko/core/KoGlobalProtocols.h"
#include "ko/core/KoSys.h"
#include "ko/http/KoAuthentication.h"
#include "ko/platform/Exception.h"

namespace ko {
namespace {

using Lines = std::vector<std::string>;

// Copies the lines into a plain vector, so that whole lists compare in one expectation. The copy
// is also a snapshot that stays valid when the record composes again and refills its own list.
Lines LinesOf(const TStringList& list) {
    return Lines(list.begin(), list.end());
}

// Cuts each line at its first colon and keeps the name's case as written. A line without a colon
// comes back whole, because find gives npos and substr then takes everything; a stray continuation
// line would therefore show up as an extra name.
Lines NamesOf(const TKoHeaderList& list) {
    Lines names;
    for (const std::string& line : list) names.push_back(line.substr(0, line.find(':')));
    return names;
}

// SetText has to come first, since ParseHeaders reads whatever the wire list holds. Calling this
// again on the same record replaces the earlier head, which is how tests see that a field missing
// from the second head loses its old value.
void ParseHead(TKoEntityHeaderInfo& record, const std::string& head) {
    record.WireHeaders()->SetText(head);
    record.ParseHeaders();
}

/// A scheme object whose authorization text the test chooses.
class TFixedAuthentication : public TKoAuthentication {
public:
    explicit TFixedAuthentication(std::string text) : text_(std::move(text)) {}
    AuthNextStep DecideAuthStep() override { return asSendRequest; }
    // Returned unchanged at each call, so a test can tell this scheme's line from a Basic one. An
    // empty text is the case in which no authorization line may be written.
    std::string AuthorizationText() override { return text_; }
    bool KeepsConnection() const override { return false; }

private:
    std::string text_;
};

// ---- composing ----

TEST(KoRequestHeaderCompose, NewRecordComposesOnlyAcceptAndUserAgent) {
    TKoRequestHeaderInfo request;
    // Nothing was set, so fields that are empty, such as the host and the content type, must yield
    // no line at all instead of a name with an empty value.
    request.ComposeHeaders();
    EXPECT_EQ(
        LinesOf(*request.WireHeaders()),
        Lines({"Accept: text/html, */*", "User-Agent: Mozilla/3.0 (compatible; Kovelt Library)"}));
}

TEST(KoRequestHeaderCompose, ZeroLengthIsComposedAndMinusOneIsNot) {
    TKoRequestHeaderInfo request;
    // Zero is a real length and must reach the server, while -1 means that no length is known.
    // Composing the same record a second time also shows that the "Content-Length: 0" line of the
    // first run does not linger in the wire list.
    request.SetContentLength(0);
    request.ComposeHeaders();
    EXPECT_EQ(request.WireHeaders()->ValueOf("Content-Length"), "0");
    request.SetContentLength(-1);
    request.ComposeHeaders();
    EXPECT_EQ(request.WireHeaders()->IndexOfHeader("Content-Length"), -1);
}

// Fills the request so that each line it can compose is present. Accept and User-Agent are left at
// the values a new record has, and their lines still appear in the expected order.
class KoRequestHeaderComposeOrder : public ::testing::Test {
protected:
    void SetUp() override {
        request.SetConnection("keep-alive");
        request.SetContentVersion("1");
        request.SetContentEncoding("gzip");
        request.SetContentLanguage("en");
        request.SetContentType("text/plain");
        // Larger than 2147483647, so a length squeezed through a signed 32-bit number on its way
        // to the text would come out wrong.
        request.SetContentLength(3000000000);
        request.SetCacheControl("no-cache");
        // Date fields hold local time, so the GMT text is converted on the way in. Composing has
        // to convert it back, and the same GMT text is expected on the wire whatever time zone the
        // test runs in.
        request.SetDate(InternetDateToLocal("Sun, 06 Nov 1994 08:49:37 GMT"));
        request.SetExpires(InternetDateToLocal("Mon, 07 Nov 1994 08:49:37 GMT"));
        request.SetPragma("no-cache");
        request.SetProxyConnection("close");
        request.SetHost("example.org:8888");
        request.SetAcceptCharSet("utf-8");
        request.SetAcceptEncoding("identity");
        request.SetAcceptLanguage("de");
        request.SetFrom("me@example.org");
        request.SetReferer("http://example.org/");
        // Stored without its unit; composing puts "bytes=" in front, so "0-99" leaves as
        // "bytes=0-99".
        request.SetRange("0-99");
        // A request sends this field under another name: it appears on the wire as
        // If-Modified-Since, not as Last-Modified.
        request.SetLastModified(InternetDateToLocal("Sat, 05 Nov 1994 08:49:37 GMT"));
        request.SetAuthenticator(std::make_unique<TFixedAuthentication>("Fixed token"));
    }

    TKoRequestHeaderInfo request;
};

TEST_F(KoRequestHeaderComposeOrder, EntityLinesThenCustomLinesThenRequestLines) {
    request.CustomHeaders()->Add("X-Custom: 1");
    request.CustomHeaders()->Add("X-Other: 2");
    request.ComposeHeaders();
    EXPECT_EQ(NamesOf(*request.WireHeaders()), Lines({"Connection",
                                                      "Content-Version",
                                                      "Content-Encoding",
                                                      "Content-Language",
                                                      "Content-Type",
                                                      "Content-Length",
                                                      "Cache-control",
                                                      "Date",
                                                      "Expires",
                                                      "Pragma",
                                                      "X-Custom",
                                                      "X-Other",
                                                      "Proxy-Connection",
                                                      "Host",
                                                      "Accept",
                                                      "Accept-Charset",
                                                      "Accept-Encoding",
                                                      "Accept-Language",
                                                      "From",
                                                      "Referer",
                                                      "User-Agent",
                                                      "Range",
                                                      "If-Modified-Since",
                                                      "Authorization"}));
    const TKoHeaderList& wire = *request.WireHeaders();
    EXPECT_EQ(wire.ValueOf("Content-Length"), "3000000000");
    EXPECT_EQ(wire.ValueOf("Date"), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(wire.ValueOf("Expires"), "Mon, 07 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(wire.ValueOf("If-Modified-Since"), "Sat, 05 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(wire.ValueOf("Range"), "bytes=0-99");
    EXPECT_EQ(wire.ValueOf("Authorization"), "Fixed token");
    EXPECT_EQ(request.CustomHeaders()->Count(), 2) << "custom lines are copied, not moved";
}

TEST_F(KoRequestHeaderComposeOrder, CustomLineOfALaterFieldIsReplacedInPlaceByTheField) {
    request.CustomHeaders()->Add("host: custom.example");
    request.CustomHeaders()->Add("X-Custom: 1");
    request.ComposeHeaders();
    const Lines names = NamesOf(*request.WireHeaders());
    const auto pragma = std::find(names.begin(), names.end(), "Pragma");
    ASSERT_NE(pragma, names.end());
    EXPECT_EQ(*(pragma + 1), "Host");
    EXPECT_EQ(*(pragma + 2), "X-Custom");
    // NamesOf keeps case, so this counts the field's own spelling. Together with the two positions
    // above, it shows that the lower-case line was replaced and that no second Host was added at
    // the usual place.
    EXPECT_EQ(std::count(names.begin(), names.end(), "Host"), 1);
    EXPECT_EQ(request.WireHeaders()->ValueOf("Host"), "example.org:8888");
}

// Guards against a run that adds to the wire list without emptying it first, which would double
// the custom line.
TEST_F(KoRequestHeaderComposeOrder, ComposingTwiceGivesTheSameLines) {
    request.CustomHeaders()->Add("X-Custom: 1");
    request.ComposeHeaders();
    const Lines first = LinesOf(*request.WireHeaders());
    request.ComposeHeaders();
    EXPECT_EQ(LinesOf(*request.WireHeaders()), first);
}

// The request checks see what VisitTextFields shows them: a composed line it leaves out would
// reach the wire unchecked.
TEST_F(KoRequestHeaderComposeOrder, TextFieldsVisitedAreEveryComposedLineButTheComputedOnes) {
    request.CustomHeaders()->Add("X-Custom: 1");
    request.ComposeHeaders();
    const TKoHeaderList& wire = *request.WireHeaders();
    Lines visited;
    request.VisitTextFields([&](const std::string& name, const std::string& value) {
        visited.push_back(name);
        EXPECT_EQ(wire.ValueOf(name), name == "Range" ? "bytes=" + value : value) << name;
    });
    Lines unvisited;
    for (const std::string& name : NamesOf(wire))
        if (std::find(visited.begin(), visited.end(), name) == visited.end())
            unvisited.push_back(name);
    EXPECT_EQ(unvisited, Lines({"Content-Length", "Date", "Expires", "X-Custom",
                                "If-Modified-Since", "Authorization"}));
    EXPECT_EQ(visited.size(), NamesOf(wire).size() - unvisited.size()) << "each one once";
}

TEST(KoRequestHeaderFields, SetTextFieldTakesTheNamesOfPlainTextLinesOnly) {
    struct Case {
        const char* Name;
        const char* Value;
        bool Taken;
        const char* Line;  // the line composed for it; null: none
    } cases[] = {
        {"cache-control", "no-store", true, "Cache-control: no-store"},
        {"ACCEPT", "a/b", true, "Accept: a/b"},
        {"User-Agent", "", true, nullptr},
        {"Content-Version", "2", true, "Content-Version: 2"},
        {"Proxy-Connection", "close", true, "Proxy-Connection: close"},
        {"Host", "h:1", true, "Host: h:1"},
        {"Range", "bytes=0-1", false, nullptr},
        {"Content-Length", "5", false, nullptr},
        {"Date", "Sun, 06 Nov 1994 08:49:37 GMT", false, nullptr},
        {"Authorization", "Basic eA==", false, nullptr},
        {"Location", "/elsewhere", false, nullptr},
        {"X-Any", "1", false, nullptr},
        {"Accept-", "1", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TKoRequestHeaderInfo request;
        request.ComposeHeaders();
        const Lines untouched = LinesOf(*request.WireHeaders());
        EXPECT_EQ(request.SetTextField(c.Name, c.Value), c.Taken);
        request.ComposeHeaders();
        const Lines lines = LinesOf(*request.WireHeaders());
        if (!c.Taken) {
            EXPECT_EQ(lines, untouched);
            continue;
        }
        const std::string name = std::string(c.Name);
        const auto line = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return TextEquals(l.substr(0, l.find(':')), name);
        });
        if (c.Line == nullptr)
            EXPECT_EQ(line, lines.end());
        else
            EXPECT_EQ(line != lines.end() ? *line : "", c.Line);
    }
}

// The head a client writes never holds a folded line, however long a value grows; the lists
// still fold when a caller asks for it.
TEST(KoRequestHeaderCompose, LongValuesStayOnOneLine) {
    std::string list;
    // Builds "v0, v1, " and so on up to v299: 10 items of 4 characters, 90 of 5 and 200 of 6,
    // together 1690. That is beyond both fold widths in play, 78 for the custom list and 1024 for
    // the wire list, and the commas and spaces offer plenty of places to break.
    for (int i = 0; i < 300; ++i) list.append("v").append(std::to_string(i)).append(", ");
    TKoRequestHeaderInfo request;
    request.SetUserAgent(list + "agent");
    request.CustomHeaders()->SetHeader("X-List", list + "custom");
    // These two entries form one header that the caller folded by hand. Composing has to join
    // them, since copying the custom list entry by entry would carry the fold onto the wire.
    request.CustomHeaders()->Add("X-Folded: a,");
    request.CustomHeaders()->Add("\tb");
    request.ComposeHeaders();
    // Set after composing and straight on the wire list, so the rule is shown to belong to that
    // list and not just to ComposeHeaders. The separate list at the end of the test, made with a
    // width of 1024, does split the same kind of value.
    request.WireHeaders()->SetHeader("Cookie", list + "cookie");
    const TKoHeaderList& wire = *request.WireHeaders();
    for (const std::string& line : wire) {
        // Stops the test before line[0] is looked at. A leading space or tab is what marks a
        // continuation line, so these checks together mean that each entry is a header of its own.
        ASSERT_FALSE(line.empty());
        EXPECT_NE(line[0], ' ');
        EXPECT_NE(line[0], '\t');
    }
    EXPECT_EQ(wire.ValueOf("User-Agent"), list + "agent");
    EXPECT_EQ(wire.ValueOf("X-List"), list + "custom");
    EXPECT_EQ(wire.ValueOf("Cookie"), list + "cookie");
    // With nothing else set, the lines run X-List at 0, X-Folded at 1 and Accept at 2. Had the
    // continuation stayed a separate entry, Accept would be at 3.
    EXPECT_EQ(wire.IndexOfHeader("X-Folded") + 1, wire.IndexOfHeader("Accept"));
    EXPECT_EQ(wire.ValueOf("X-Folded"), "a, b");
    TKoHeaderList folding(1024);
    folding.SetHeader("Cookie", list);
    EXPECT_GT(folding.Count(), 1);
}

TEST(KoRequestHeaderCompose, AuthenticatorWithEmptyTextWritesNoAuthorization) {
    TKoRequestHeaderInfo request;
    // Turned on so that Basic would be available as a fallback. The attached scheme still decides
    // alone: its empty text leaves the header out, and no Basic object takes its place.
    request.SetBasicAuthentication(true);
    request.SetAuthenticator(std::make_unique<TFixedAuthentication>(""));
    request.ComposeHeaders();
    EXPECT_EQ(request.WireHeaders()->IndexOfHeader("Authorization"), -1);
    EXPECT_EQ(request.Authenticator()->ClassName(), "TFixedAuthentication")
        << "an attached scheme is not replaced by Basic";
}

// The steps build on each other: credentials alone attach nothing, the first compose with Basic
// turned on creates the scheme object, and later composes use that same object.
TEST(KoRequestHeaderCompose, BasicAuthenticationAttachesOneSchemeObjectAndReusesIt) {
    TKoRequestHeaderInfo request;
    request.SetUsername("user");
    request.SetPassword("pass");
    request.ComposeHeaders();
    EXPECT_EQ(request.Authenticator(), nullptr) << "without BasicAuthentication";
    EXPECT_EQ(request.WireHeaders()->IndexOfHeader("Authorization"), -1);

    request.SetBasicAuthentication(true);
    request.ComposeHeaders();
    // The part after "Basic " is the Base64 form of "user:pass".
    EXPECT_EQ(request.WireHeaders()->ValueOf("Authorization"), "Basic dXNlcjpwYXNz");
    TKoAuthentication* const scheme = request.Authenticator();
    ASSERT_NE(scheme, nullptr);
    EXPECT_EQ(scheme->ClassName(), "TKoBasicAuthentication");

    // A new user name reaches the record but not the scheme object made earlier, so the line still
    // carries the old pair. Code that changes credentials between requests has to drop the object
    // as well.
    request.SetUsername("other");
    request.ComposeHeaders();
    EXPECT_EQ(request.Authenticator(), scheme);
    EXPECT_EQ(request.WireHeaders()->ValueOf("Authorization"), "Basic dXNlcjpwYXNz")
        << "the attached object keeps the credentials it was given";
    // Dropping the object makes the next compose build a new one from the current fields, now
    // giving the Base64 form of "other:pass".
    request.SetAuthenticator(nullptr);
    request.ComposeHeaders();
    EXPECT_EQ(request.WireHeaders()->ValueOf("Authorization"), "Basic b3RoZXI6cGFzcw==");
}

TEST(KoResponseHeaderCompose, ContentRangeUsesStarsForMissingParts) {
    struct Case {
        std::int64_t start, end, instance;
        const char* value;
    };
    // Zero stands for a missing part. With an end of 0 the range becomes a star, with an instance
    // length of 0 the length does, and with both at 0 there is no header, even though the last
    // case has a start of 7.
    const Case cases[] = {
        {0, 499, 1234, "bytes 0-499/1234"},
        {500, 999, 0, "bytes 500-999/*"},
        {0, 0, 1234, "bytes */1234"},
        {7, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "none");
        TKoResponseHeaderInfo response;
        response.SetContentRangeStart(c.start);
        response.SetContentRangeEnd(c.end);
        response.SetContentRangeInstanceLength(c.instance);
        response.SetAcceptRanges("bytes");
        response.ComposeHeaders();
        const TKoHeaderList& wire = *response.WireHeaders();
        EXPECT_EQ(wire.IndexOfHeader("Content-Range") != -1, c.value != nullptr);
        if (c.value) {
            EXPECT_EQ(wire.ValueOf("Content-Range"), c.value);
        }
        // Accept-Ranges is set in each case and must stay the last line, whether or not a
        // Content-Range line was written.
        EXPECT_EQ(NamesOf(wire).back(), "Accept-Ranges");
    }
}

// ---- parsing ----

TEST(KoResponseHeaderParse, ContentLengthIsAStrictDecimalNumberOf64Bits) {
    struct Case {
        const char* value;
        std::int64_t length;
    };
    // The accepted form is digits only, with spaces allowed around the value but not inside it.
    // Leading zeros pass, so "007" is 7, while a sign is refused even in "-0". 9223372036854775807
    // is the largest value that fits and one more gives -1 instead of wrapping. A comma list
    // counts only if its members are all present and equal: "5, 5" is 5, but "5, 6" and "5," are
    // -1.
    const Case cases[] = {
        {"1234", 1234},
        {"0", 0},
        {"  42  ", 42},
        {"007", 7},
        {"3000000000", 3000000000},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", -1},
        {"99999999999999999999999", -1},
        {"-5", -1},
        {"-0", -1},
        {"+5", -1},
        {"+", -1},
        {"", -1},
        {"abc", -1},
        {"12abc", -1},
        {" 1 2", -1},
        {"0x10", -1},
        {"$10", -1},
        {"1e3", -1},
        {"5, 5", 5},
        {"5,5,5", 5},
        {"5, 6", -1},
        {"5,", -1},
        {",5", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        TKoResponseHeaderInfo response;
        ParseHead(response, std::string("Content-Length: ") + c.value + "\r\n");
        EXPECT_EQ(response.ContentLength(), c.length);
        // A refused value leaves the record as if the header were absent: length -1 and not known.
        // The head without the header, below, ends in the same state.
        EXPECT_EQ(response.ContentLengthKnown(), c.length >= 0);
    }
    TKoResponseHeaderInfo response;
    ParseHead(response, "Server: s\r\n");
    EXPECT_EQ(response.ContentLength(), -1);
    EXPECT_FALSE(response.ContentLengthKnown());
}

TEST(KoResponseHeaderParse, ContentRangeParts) {
    struct Case {
        const char* value;
        std::int64_t start, end, instance;
    };
    // Each part is read by itself and falls to 0 when it is not a plain number. "bytes
    // 0x10-20/0x30" therefore keeps its end of 20 while start and length become 0, and text after
    // the length is ignored.
    const Case cases[] = {
        {"bytes 0-499/1234", 0, 499, 1234},
        {"bytes 500-999/*", 500, 999, 0},
        {"bytes */1234", 0, 0, 1234},
        {"bytes 0-499/1234 trailing", 0, 499, 1234},
        {"bytes 3000000000-3000000099/4000000000", 3000000000, 3000000099, 4000000000},
        {"bytes 0x10-20/0x30", 0, 20, 0},
        {"bytes", 0, 0, 0},
        {"garbage", 0, 0, 0},
        {"bytes x-y/z", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        TKoResponseHeaderInfo response;
        // A leftover value that parsing must overwrite. Without it, the cases that expect an end
        // of 0 would also pass if parsing left the field untouched.
        response.SetContentRangeEnd(77);
        ParseHead(response, std::string("Content-Range: ") + c.value + "\r\n");
        EXPECT_EQ(response.ContentRangeStart(), c.start);
        EXPECT_EQ(response.ContentRangeEnd(), c.end);
        EXPECT_EQ(response.ContentRangeInstanceLength(), c.instance);
    }
}

TEST(KoResponseHeaderParse, ContentRangeRoundTrips) {
    TKoResponseHeaderInfo response;
    ParseHead(response, "Content-Range: bytes 0-499/1234\r\n");
    // Composing rewrites the wire list from the three parsed numbers, so the equal text shows that
    // nothing was lost in the fields, not that the old line survived.
    response.ComposeHeaders();
    EXPECT_EQ(response.WireHeaders()->ValueOf("Content-Range"), "bytes 0-499/1234");
}

TEST(KoResponseHeaderParse, DatesBecomeLocalTimeAndComposeBackAsGMT) {
    const std::string date = "Sun, 06 Nov 1994 08:49:37 GMT";
    TKoResponseHeaderInfo response;
    ParseHead(response, "Date: " + date + "\r\nLast-Modified: Sat, 05 Nov 1994 08:49:37 GMT\r\n" +
                            "Expires: Mon, 07 Nov 1994 08:49:37 GMT\r\n");
    EXPECT_DOUBLE_EQ(response.Date(), InternetDateToLocal(date));
    // A TDateTime counts days, so dates one day apart differ by 1.0.
    EXPECT_DOUBLE_EQ(response.Expires() - response.Date(), 1.0);
    EXPECT_DOUBLE_EQ(response.Date() - response.LastModified(), 1.0);
    response.ComposeHeaders();
    EXPECT_EQ(response.WireHeaders()->ValueOf("Date"), date);

    // The second head has no dates, and each date field must go back to 0 instead of keeping the
    // value from the first head.
    ParseHead(response, "Server: s\r\n");
    EXPECT_EQ(response.Date(), 0);
    EXPECT_EQ(response.Expires(), 0);
    EXPECT_EQ(response.LastModified(), 0);
}

TEST(KoResponseHeaderParse, ExpiresAsSecondsFromNow) {
    struct Case {
        const char* value;
        double seconds;
    };
    const Case cases[] = {{"3600", 3600}, {"0", 0}, {"-60", -60}, {"2147483647", 2147483647.0}};
    // The x87 unit of 32-bit x86 keeps a sum in more bits than the stored date has: on a coarse
    // clock, where both readings equal the library's, a sum compared unrounded can miss it by a
    // last bit. A millisecond either way is far below the second the header counts in.
    const TDateTime slack = 1 / MSecsPerDay;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        TKoResponseHeaderInfo response;
        const TDateTime before = NowLocal();
        ParseHead(response, std::string("Expires: ") + c.value + "\r\n");
        const TDateTime after = NowLocal();
        EXPECT_GE(response.Expires(), before + c.seconds / SecsPerDay - slack);
        EXPECT_LE(response.Expires(), after + c.seconds / SecsPerDay + slack);
    }
    // Not taken as seconds: handed to the date conversion.
    for (const char* value : {"-1", "2147483648", "0x10"}) {
        SCOPED_TRACE(value);
        TKoResponseHeaderInfo response;
        ParseHead(response, std::string("Expires: ") + value + "\r\n");
        EXPECT_DOUBLE_EQ(response.Expires(), InternetDateToLocal(value));
    }
}

TEST(KoResponseHeaderParse, AuthenticateChallengesOnePerLineInArrivalOrder) {
    TKoResponseHeaderInfo response;
    // Has to vanish, as parsing refills the challenge lists instead of adding to them.
    response.WWWAuthenticate()->Add("stale");
    ParseHead(response,
              "WWW-Authenticate: Basic realm=\"one\"\r\nServer: s\r\n"
              "www-authenticate: Negotiate\r\n  abc\r\n"
              "Proxy-Authenticate: Basic realm=\"proxy\"\r\n");
    // Both spellings of the name count, the Server line between them does not matter, and the fold
    // inside the second challenge becomes a single space.
    EXPECT_EQ(LinesOf(*response.WWWAuthenticate()),
              Lines({"Basic realm=\"one\"", "Negotiate abc"}));
    EXPECT_EQ(LinesOf(*response.ProxyAuthenticate()), Lines({"Basic realm=\"proxy\""}));
    ParseHead(response, "Server: s\r\n");
    EXPECT_TRUE(response.WWWAuthenticate()->IsEmpty());
    EXPECT_TRUE(response.ProxyAuthenticate()->IsEmpty());
}

TEST(KoRequestHeaderParse, RangeRoundTripsWithoutItsUnit) {
    TKoRequestHeaderInfo request;
    ParseHead(request, "Range: bytes=0-99\r\nHost: h:81\r\nUser-Agent: ua\r\nAccept: */*\r\n");
    EXPECT_EQ(request.Range(), "0-99");
    EXPECT_EQ(request.Host(), "h:81");
    EXPECT_EQ(request.UserAgent(), "ua");
    request.ComposeHeaders();
    EXPECT_EQ(request.WireHeaders()->ValueOf("Range"), "bytes=0-99");

    ParseHead(request, "Range: 0-99\r\n");
    EXPECT_EQ(request.Range(), "") << "no unit, no range";
    EXPECT_EQ(request.Accept(), "") << "a missing header gives an empty value";
}

/// The fields of a parsed response, for comparing two parses.
std::string Summary(const TKoResponseHeaderInfo& r) {
    // Has a part for each header of RealisticHead, so losing or altering any one of them changes
    // the text.
    return r.ContentType() + "|" + r.Connection() + "|" + std::to_string(r.ContentLength()) + "|" +
           std::to_string(r.ContentRangeStart()) + "-" + std::to_string(r.ContentRangeEnd()) + "/" +
           std::to_string(r.ContentRangeInstanceLength()) + "|" + std::to_string(r.Date()) + "|" +
           r.Location() + "|" + r.Server() + "|" + r.AcceptRanges() + "|" + r.Pragma() + "|" +
           r.WWWAuthenticate()->Text();
}

// Several values hold inner spaces, which are the places where the test below inserts its folds.
// The length is again beyond 32 bits signed.
const Lines RealisticHead = {
    "Date: Sun, 06 Nov 1994 08:49:37 GMT",
    "Server: Apache/2.4.1 (Unix) OpenSSL/1.0.1",
    "Content-Type: text/html; charset=utf-8",
    "Content-Length: 3000000000",
    "Content-Range: bytes 0-499/1234",
    "Connection: keep-alive",
    "Location: http://example.org/a b",
    "Accept-Ranges: bytes",
    "Pragma: no-cache",
    "WWW-Authenticate: Basic realm=\"a b\"",
};

// The ending follows each line, the last one included, and no empty line closes the head.
std::string Joined(const Lines& lines, const char* ending) {
    std::string text;
    for (const std::string& line : lines) text += line + ending;
    return text;
}

TEST(KoResponseHeaderParse, SameFieldsWhateverTheLineEndsAndFolds) {
    TKoResponseHeaderInfo reference;
    ParseHead(reference, Joined(RealisticHead, "\r\n"));
    // These two checks tie the reference to known values. Without them, a parser that failed in
    // the same way on each variant would still compare equal.
    ASSERT_EQ(reference.ContentLength(), 3000000000);
    ASSERT_EQ(reference.Server(), "Apache/2.4.1 (Unix) OpenSSL/1.0.1");
    const std::string expected = Summary(reference);

    for (const char* ending : {"\n", "\r"}) {
        TKoResponseHeaderInfo response;
        ParseHead(response, Joined(RealisticHead, ending));
        EXPECT_EQ(Summary(response), expected);
    }
    // Every space of every value in turn becomes a fold onto a continuation line.
    for (std::size_t line = 0; line < RealisticHead.size(); ++line) {
        const std::string& text = RealisticHead[line];
        // Starting two past the colon skips the space that separates name and value. In the Server
        // line the colon is at 6, the search starts at 8, and the folds fall at 20 and 27.
        for (std::size_t at = text.find(' ', text.find(':') + 2); at != std::string::npos;
             at = text.find(' ', at + 1)) {
            // A fresh copy for each fold, so that a head has exactly one. The space itself is
            // dropped and the rest moves to a new line, indented by a tab when its position is odd
            // and by three spaces when even; either must read back as the single space that was
            // there.
            Lines folded = RealisticHead;
            folded[line] = text.substr(0, at);
            folded.insert(folded.begin() + static_cast<std::ptrdiff_t>(line) + 1,
                          (at % 2 ? "\t" : "   ") + text.substr(at + 1));
            SCOPED_TRACE(folded[line] + " / " + folded[line + 1]);
            TKoResponseHeaderInfo response;
            ParseHead(response, Joined(folded, "\r\n"));
            EXPECT_EQ(Summary(response), expected);
        }
    }
}

// ---- field rules ----

TEST(KoHeaderInfoFields, ValuesOnCreationAndAfterClearFields) {
    TKoResponseHeaderInfo response;
    EXPECT_EQ(response.ContentType(), "text/html");
    EXPECT_EQ(response.ContentLength(), -1);
    EXPECT_FALSE(response.ContentLengthKnown());
    // The two lists start with different widths: the custom list is set up to fold far earlier
    // than the wire list.
    EXPECT_EQ(response.WireHeaders()->FoldWidth(), 1024);
    EXPECT_EQ(response.CustomHeaders()->FoldWidth(), 78);

    ParseHead(response,
              "Content-Type: text/plain\r\nContent-Length: 5\r\nServer: s\r\nPragma: p\r\n"
              "WWW-Authenticate: Basic\r\n");
    response.ClearFields();
    EXPECT_EQ(response.ContentType(), "text/html");
    EXPECT_EQ(response.ContentLength(), -1);
    EXPECT_TRUE(response.ContentLengthKnown()) << "left as it was";
    EXPECT_EQ(response.Pragma(), "p") << "left as it was";
    EXPECT_EQ(response.Server(), "");
    EXPECT_TRUE(response.WWWAuthenticate()->IsEmpty());
    EXPECT_TRUE(response.WireHeaders()->IsEmpty());

    TKoRequestHeaderInfo request;
    request.SetAccept("a");
    request.SetUserAgent("u");
    request.SetHost("h");
    request.SetBasicAuthentication(true);
    request.ClearFields();
    EXPECT_EQ(request.Accept(), "text/html, */*");
    EXPECT_EQ(request.UserAgent(), "Mozilla/3.0 (compatible; Kovelt Library)");
    EXPECT_FALSE(request.BasicAuthentication());
    EXPECT_EQ(request.Host(), "h") << "not a cleared field";
}

TEST(KoHeaderInfoFields, SettersOfLengthAndLists) {
    TKoEntityHeaderInfo entity;
    entity.SetContentLength(10);
    // The setter derives this flag from the value: 10 turns it on and -1 turns it off.
    EXPECT_TRUE(entity.ContentLengthKnown());
    entity.SetContentLength(-1);
    EXPECT_FALSE(entity.ContentLengthKnown());

    TStringList lines{"X-A: 1", "X-B: 2"};
    entity.SetCustomHeaders(&lines);
    // Emptying the caller's list shows that the setter took a copy, so the caller may change or
    // destroy its own list afterwards.
    lines.Clear();
    EXPECT_EQ(LinesOf(*entity.CustomHeaders()), Lines({"X-A: 1", "X-B: 2"}));
    // Null is a valid argument and empties the custom lines.
    entity.SetCustomHeaders(nullptr);
    EXPECT_TRUE(entity.CustomHeaders()->IsEmpty());
}

TEST(KoProxyConnectionInfo, ChangingServerOrPortDropsTheSchemeObject) {
    TKoProxyConnectionInfo proxy;
    proxy.SetProxyServer("proxy.example");
    proxy.SetProxyPort(3128);
    // Attaches a new scheme object before each change, because the change before it has dropped
    // the last one and a null result would otherwise prove nothing.
    const auto attach = [&] {
        proxy.SetAuthenticator(std::make_unique<TFixedAuthentication>("t"));
        return proxy.Authenticator();
    };
    attach();
    // Servers are compared without regard to case, so the scheme object survives, yet the new
    // spelling is stored.
    proxy.SetProxyServer("PROXY.example");
    proxy.SetProxyPort(3128);
    EXPECT_NE(proxy.Authenticator(), nullptr) << "same server ignoring case, same port";
    EXPECT_EQ(proxy.ProxyServer(), "PROXY.example");
    proxy.SetProxyServer("other.example");
    EXPECT_EQ(proxy.Authenticator(), nullptr);
    attach();
    proxy.SetProxyPort(8080);
    EXPECT_EQ(proxy.Authenticator(), nullptr);
    attach();
    proxy.ClearFields();
    EXPECT_EQ(proxy.Authenticator(), nullptr);
    EXPECT_EQ(proxy.ProxyServer(), "");
    EXPECT_EQ(proxy.ProxyPort(), 0);
}

TEST(KoProxyConnectionInfo, AddProxyHeadersWritesProxyAuthorization) {
    TKoProxyConnectionInfo proxy;
    proxy.SetProxyUsername("user");
    proxy.SetProxyPassword("pass");
    TKoHeaderList headers;
    headers.Add("Host: h");
    proxy.AddProxyHeaders(&headers);
    EXPECT_EQ(LinesOf(headers), Lines({"Host: h"})) << "no scheme, no Basic";

    // With Basic on and no scheme attached, the next call creates the object and keeps it in the
    // record, as a request does when composing.
    proxy.SetBasicAuthentication(true);
    proxy.AddProxyHeaders(&headers);
    EXPECT_EQ(LinesOf(headers), Lines({"Host: h", "Proxy-Authorization: Basic dXNlcjpwYXNz"}));
    TKoAuthentication* const scheme = proxy.Authenticator();
    ASSERT_NE(scheme, nullptr);
    // The second call works on a list that already has the line. It must set the header, not
    // append it, because the same list may be filled again for another request.
    proxy.AddProxyHeaders(&headers);
    EXPECT_EQ(proxy.Authenticator(), scheme);
    EXPECT_EQ(headers.Count(), 2) << "replaced, not added";
    // A null list is accepted without a failure.
    EXPECT_NO_THROW(proxy.AddProxyHeaders(nullptr));
}

// ---- assignment ----

TEST(KoHeaderInfoAssign, EntityCopiesItsBodyFieldsOnly) {
    TKoResponseHeaderInfo source;
    ParseHead(source,
              "Content-Type: text/plain\r\nContent-Encoding: gzip\r\nContent-Language: en\r\n"
              "Content-Version: 2\r\nContent-Length: 10\r\nContent-Range: bytes 1-2/3\r\n"
              "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\nExpires: 60\r\nConnection: close\r\n"
              "Pragma: p\r\nServer: s\r\n");
    source.SetLastModified(5.5);
    source.SetCacheControl("c");
    source.CustomHeaders()->Add("X: 1");

    TKoEntityHeaderInfo target;
    target.Assign(&source);
    EXPECT_EQ(LinesOf(*target.WireHeaders()), LinesOf(*source.WireHeaders()));
    EXPECT_EQ(target.WireHeaders()->FoldWidth(), 1024) << "the lines, not the settings";
    EXPECT_EQ(target.ContentType(), "text/plain");
    EXPECT_EQ(target.ContentEncoding(), "gzip");
    EXPECT_EQ(target.ContentLanguage(), "en");
    EXPECT_EQ(target.ContentVersion(), "2");
    EXPECT_EQ(target.ContentLength(), 10);
    EXPECT_EQ(target.ContentRangeStart(), 1);
    EXPECT_EQ(target.ContentRangeEnd(), 2);
    EXPECT_EQ(target.ContentRangeInstanceLength(), 3);
    EXPECT_EQ(target.Date(), source.Date());
    EXPECT_EQ(target.Expires(), source.Expires());
    EXPECT_EQ(target.LastModified(), 5.5);
    EXPECT_EQ(target.Connection(), "");
    EXPECT_EQ(target.Pragma(), "");
    EXPECT_EQ(target.CacheControl(), "");
    EXPECT_TRUE(target.CustomHeaders()->IsEmpty());
    EXPECT_FALSE(target.ContentLengthKnown());

    TKoResponseHeaderInfo response;
    response.Assign(&source);
    EXPECT_EQ(response.ContentLength(), 10);
    EXPECT_EQ(response.Server(), "") << "a response copies as an entity";
}

TEST(KoHeaderInfoAssign, RequestIntoRequestCopiesOnlyTheRequestFields) {
    TKoRequestHeaderInfo source;
    source.SetAccept("a");
    source.SetAcceptCharSet("cs");
    source.SetAcceptEncoding("e");
    source.SetAcceptLanguage("l");
    source.SetFrom("f");
    source.SetUsername("u");
    source.SetPassword("p");
    source.SetReferer("r");
    source.SetUserAgent("ua");
    source.SetBasicAuthentication(true);
    source.SetRange("0-1");
    source.SetHost("h");
    source.SetProxyConnection("pc");
    source.SetContentType("text/plain");
    source.SetAuthenticator(std::make_unique<TFixedAuthentication>("t"));

    TKoRequestHeaderInfo target;
    // Between two requests only the request's own fields travel, and Host and ProxyConnection are
    // not among them. The scheme object stays with the source, whereas user name, password and the
    // Basic setting are copied.
    target.Assign(&source);
    EXPECT_EQ(target.Accept(), "a");
    EXPECT_EQ(target.AcceptCharSet(), "cs");
    EXPECT_EQ(target.AcceptEncoding(), "e");
    EXPECT_EQ(target.AcceptLanguage(), "l");
    EXPECT_EQ(target.From(), "f");
    EXPECT_EQ(target.Username(), "u");
    EXPECT_EQ(target.Password(), "p");
    EXPECT_EQ(target.Referer(), "r");
    EXPECT_EQ(target.UserAgent(), "ua");
    EXPECT_TRUE(target.BasicAuthentication());
    EXPECT_EQ(target.Range(), "0-1");
    EXPECT_EQ(target.Host(), "");
    EXPECT_EQ(target.ProxyConnection(), "");
    EXPECT_EQ(target.ContentType(), "");
    EXPECT_EQ(target.Authenticator(), nullptr);

    TKoEntityHeaderInfo entity;
    // The same source copied into a plain entity takes the other path: now the content type comes
    // over, which the request above did not receive.
    entity.Assign(&source);
    EXPECT_EQ(entity.ContentType(), "text/plain") << "into another kind: as an entity";
}

TEST(KoHeaderInfoAssign, ProxySettingsCopyAllButTheSchemeObject) {
    TKoProxyConnectionInfo source;
    source.SetProxyServer("p.example");
    source.SetProxyPort(3128);
    source.SetProxyUsername("u");
    source.SetProxyPassword("pw");
    source.SetBasicAuthentication(true);
    source.SetAuthenticator(std::make_unique<TFixedAuthentication>("t"));

    TKoProxyConnectionInfo target;
    // Given to the target first, so that the null at the end shows the old object was removed and
    // not merely that the source's was left uncopied.
    target.SetAuthenticator(std::make_unique<TFixedAuthentication>("old"));
    target.Assign(&source);
    EXPECT_EQ(target.ProxyServer(), "p.example");
    EXPECT_EQ(target.ProxyPort(), 3128);
    EXPECT_EQ(target.ProxyUsername(), "u");
    EXPECT_EQ(target.ProxyPassword(), "pw");
    EXPECT_TRUE(target.BasicAuthentication());
    EXPECT_EQ(target.Authenticator(), nullptr) << "another proxy: the old scheme object goes";
}

TEST(KoHeaderInfoAssign, OtherPairingsAreRefused) {
    TKoEntityHeaderInfo entity;
    TKoRequestHeaderInfo request;
    TKoProxyConnectionInfo proxy;
    TKoHeaderList list;
    // Refusal works in both directions and also covers a null source, so an Assign that does not
    // fit throws instead of quietly copying nothing.
    EXPECT_THROW(entity.Assign(&proxy), EAssignError);
    EXPECT_THROW(proxy.Assign(&entity), EAssignError);
    EXPECT_THROW(proxy.Assign(&request), EAssignError);
    EXPECT_THROW(entity.Assign(&list), EAssignError);
    EXPECT_THROW(list.Assign(&entity), EAssignError);
    EXPECT_THROW(entity.Assign(nullptr), EAssignError);
    try {
        request.Assign(&proxy);
        // Reached only if no exception came; without it the test would pass when the assignment
        // was wrongly accepted.
        ADD_FAILURE() << "no failure";
    } catch (const EAssignError& e) {
        // The message names the source's class first and then the target's, each as the actual
        // class of the object.
        EXPECT_EQ(e.Message(), "Cannot assign a TKoProxyConnectionInfo to a TKoRequestHeaderInfo.");
    }
}

}  // namespace
}  // namespace ko
