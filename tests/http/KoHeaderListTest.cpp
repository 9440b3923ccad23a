#include "ko/http/KoHeaderList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ko {
namespace {

using Lines = std::vector<std::string>;

TKoHeaderList ListOf(const Lines& lines) {
    TKoHeaderList list;
    for (const std::string& line : lines) list.Add(line);
    return list;
}

Lines LinesOf(const TStringList& list) {
    return Lines(list.begin(), list.end());
}

std::string WithoutSpaces(std::string text) {
    std::erase(text, ' ');
    return text;
}

// ---- reading ----

struct LookupCase {
    const char* what;
    Lines lines;
    const char* name;
    int index;
    const char* value;
};

TEST(KoHeaderListLookup, FindsByNameIgnoringCaseAndJoinsContinuationLines) {
    const LookupCase cases[] = {
        {"lower-case name finds mixed case",
         {"Host: a", "CoNtEnT-TyPe:  text/html  "},
         "content-type",
         1,
         "text/html"},
        {"first of two lines", {"Set-Cookie: a=1", "set-cookie: b=2"}, "SET-COOKIE", 0, "a=1"},
        {"colon inside the value", {"Location: http://h:80/p"}, "Location", 0, "http://h:80/p"},
        {"no space after the colon", {"X:y"}, "x", 0, "y"},
        {"continuation lines joined by one space",
         {"X-Long: first  ", "   second", "\tthird ", "Next: n"},
         "X-Long",
         0,
         "first second third"},
        {"continuation stops at the next header", {"A: 1", " 2", "B: 3", " 4"}, "b", 2, "3 4"},
        {"empty value", {"Empty:", "Other: o"}, "empty", 0, ""},
        {"only white space after the name", {"Blank:   \t "}, "blank", 0, ""},
        {"missing name", {"A: 1"}, "B", -1, ""},
        {"line without colon is never found", {"NoColon", "A: 1"}, "NoColon", -1, ""},
        {"a line without colon has an empty name, its value starts at its second character",
         {"A: 1", "garbage"},
         "",
         1,
         "arbage"},
        {"prefix of a name does not match", {"Content-Length: 5"}, "Content", -1, ""},
        {"longer name does not match", {"Host: a"}, "Hostname", -1, ""},
        {"name with a trailing space is another name", {"Host : a"}, "Host", -1, ""},
    };
    for (const LookupCase& c : cases) {
        SCOPED_TRACE(c.what);
        const TKoHeaderList list = ListOf(c.lines);
        EXPECT_EQ(list.IndexOfHeader(c.name), c.index);
        EXPECT_EQ(list.ValueOf(c.name), c.value);
    }
}

TEST(KoHeaderListLookup, WithoutJoiningOnlyTheFirstLineCounts) {
    TKoHeaderList list = ListOf({"X-Long: first", " second"});
    list.SetJoinFoldedLines(false);
    EXPECT_EQ(list.ValueOf("x-long"), "first");
}

TEST(KoHeaderListLookup, NameAtIsUpperCaseUnlessMatchCase) {
    TKoHeaderList list = ListOf({"Content-Type: a:b", "no colon", ": empty name"});
    EXPECT_EQ(list.NameAt(0), "CONTENT-TYPE");
    EXPECT_EQ(list.NameAt(1), "");
    EXPECT_EQ(list.NameAt(2), "");
    list.SetMatchCase(true);
    EXPECT_EQ(list.NameAt(0), "Content-Type");
    EXPECT_EQ(list.IndexOfHeader("CONTENT-TYPE"), 0) << "lookups ignore case anyway";
}

TEST(KoHeaderListLookup, MalformedLinesAndIndexesGiveShortValuesNeverFailures) {
    const TKoHeaderList list = ListOf({"", ":", "a", " ", "\t:", "a:", ":b"});
    for (int i = -2; i <= list.Count() + 1; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NO_THROW(list.NameAt(i));
        EXPECT_NO_THROW(list.ValueAt(i));
    }
    EXPECT_EQ(list.ValueAt(-1), "");
    EXPECT_EQ(list.ValueAt(list.Count()), "");
    EXPECT_EQ(list.NameAt(list.Count()), "");
    EXPECT_EQ(list.ValueAt(5), "") << "a name at the very end";
    EXPECT_EQ(list.ValueAt(6), "b") << "an empty name";
}

TEST(KoHeaderListLookup, CustomSeparatorEndsTheNameWithoutItsTrailingSpaces) {
    TKoHeaderList list;
    list.SetSeparator(" = ");
    list.SetHeader("realm", "\"x\"");
    EXPECT_EQ(LinesOf(list), Lines({"realm = \"x\""}));
    EXPECT_EQ(list.IndexOfHeader("realm"), 0) << "the name is what precedes \" =\"";
    EXPECT_EQ(list.ValueOf("realm"), "\"x\"");
}

TEST(KoHeaderListLookup, CollectValuesGathersEveryLineOfTheNameInOrder) {
    const TKoHeaderList list = ListOf({"WWW-Authenticate: Basic realm=\"a\"", "Server: s",
                                       "www-authenticate: Digest", " realm=\"b\"", "Other: o"});
    TStringList values;
    values.Add("kept");
    list.CollectValues("WWW-Authenticate", &values);
    EXPECT_EQ(LinesOf(values), Lines({"kept", "Basic realm=\"a\"", "Digest realm=\"b\""}));
    EXPECT_NO_THROW(list.CollectValues("WWW-Authenticate", nullptr));
}

// ---- writing ----

struct SetCase {
    const char* what;
    Lines before;
    const char* name;
    const char* value;
    Lines after;
};

TEST(KoHeaderListSetHeader, ReplacesInPlaceAppendsOrRemoves) {
    const SetCase cases[] = {
        {"existing name keeps its position, spelt as given",
         {"A: 1", "B: 2", "C: 3"},
         "b",
         "x",
         {"A: 1", "b: x", "C: 3"}},
        {"new name is appended", {"A: 1"}, "New", "v", {"A: 1", "New: v"}},
        {"only the first of two lines is replaced", {"A: 1", "a: 2"}, "A", "x", {"A: x", "a: 2"}},
        {"old continuation lines go",
         {"A: 1", "B: 2", " more", "\tmore", "C: 3"},
         "B",
         "x",
         {"A: 1", "B: x", "C: 3"}},
        {"empty value removes the line and its continuations",
         {"A: 1", "B: 2", " more", "C: 3"},
         "b",
         "",
         {"A: 1", "C: 3"}},
        {"empty value of a missing name changes nothing", {"A: 1"}, "B", "", {"A: 1"}},
        {"into an empty list", {}, "Host", "h", {"Host: h"}},
    };
    for (const SetCase& c : cases) {
        SCOPED_TRACE(c.what);
        TKoHeaderList list = ListOf(c.before);
        list.SetHeader(c.name, c.value);
        EXPECT_EQ(LinesOf(list), c.after);
    }
}

TEST(KoHeaderListSetHeader, WithoutFoldingOnlyTheLineItselfChanges) {
    TKoHeaderList list = ListOf({"A: 1", " more", "B: 2"});
    list.SetFoldLongLines(false);
    list.SetHeader("A", std::string(100, 'x') + ", " + std::string(100, 'y'));
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list[1], " more");
    list.SetHeader("A", "");
    EXPECT_EQ(LinesOf(list), Lines({" more", "B: 2"}));
}

TEST(KoHeaderListSetHeader, ValuesAndSetValuesUseTheHeaderSyntax) {
    TKoHeaderList list;
    list.SetValues("Host", "example.org");
    EXPECT_EQ(LinesOf(list), Lines({"Host: example.org"}));
    EXPECT_EQ(list.Values("HOST"), "example.org");
}

// ---- folding ----

std::string CommaList(int items) {
    std::string text;
    for (int i = 0; i < items; ++i) {
        if (i > 0) text += ',';
        text += "item";
        text += std::to_string(i);
    }
    return text;
}

TEST(KoHeaderListFolding, LongValueWithoutBreakCharactersStaysOnOneLine) {
    TKoHeaderList list;
    const std::string value(200, 'v');
    list.SetHeader("X-Token", value);
    EXPECT_EQ(LinesOf(list), Lines({"X-Token: " + value}));
    EXPECT_EQ(list.ValueOf("x-token"), value);
}

TEST(KoHeaderListFolding, CommasBreakIntoContinuationLinesThatJoinBack) {
    TKoHeaderList list = ListOf({"Before: b", "X-List: old", " old continuation", "After: a"});
    const std::string value = CommaList(40);
    list.SetHeader("X-List", value);

    ASSERT_GT(list.Count(), 4);
    EXPECT_EQ(list[0], "Before: b");
    EXPECT_EQ(list[list.Count() - 1], "After: a");
    EXPECT_EQ(list[1].rfind("X-List: item0,", 0), 0u);
    for (int i = 1; i < list.Count() - 1; ++i) {
        SCOPED_TRACE(list[i]);
        EXPECT_LE(list[i].size(), 78u);
        if (i > 1) {
            EXPECT_EQ(list[i][0], ' ');
        }
        if (i < list.Count() - 2) {
            EXPECT_EQ(list[i].back(), ',') << "broken right after a comma";
        }
    }
    EXPECT_EQ(WithoutSpaces(list.ValueOf("X-List")), value);
}

TEST(KoHeaderListFolding, QuotedStretchIsNeverBroken) {
    const std::string quoted = "\"" + CommaList(20) + "\"";
    const std::string value = "a, " + quoted + ", b, c";
    TKoHeaderList list;
    list.SetHeader("X-Q", value);
    bool found = false;
    for (const std::string& line : list) found = found || line.find(quoted) != std::string::npos;
    EXPECT_TRUE(found) << list.Text();
    EXPECT_EQ(WithoutSpaces(list.ValueOf("X-Q")), WithoutSpaces(value));
}

TEST(KoHeaderListFolding, WidthComesFromFoldWidth) {
    TKoHeaderList wide(1024);
    const std::string value = CommaList(40);
    wide.SetHeader("X-List", value);
    EXPECT_EQ(LinesOf(wide), Lines({"X-List: " + value}));
}

TEST(KoHeaderListFolding, FoldTextOfAShortTextIsOnePiece) {
    const TKoHeaderList list;
    EXPECT_EQ(LinesOf(*list.FoldText("Host: example.org")), Lines({"Host: example.org"}));
    EXPECT_EQ(LinesOf(*list.FoldText("")), Lines({""}));
}

TEST(KoHeaderListFolding, FoldAndPlacePutsThePiecesInOrderAtTheIndex) {
    TKoHeaderList list = ListOf({"A: 1", "placeholder", "C: 3"});
    const std::string line = "B: " + CommaList(30);
    const auto pieces = list.FoldText(line);
    ASSERT_GT(pieces->Count(), 1);
    list.FoldAndPlace(line, 1);
    Lines expected = {"A: 1"};
    for (const std::string& piece : *pieces) expected.push_back(piece);
    expected.push_back("C: 3");
    EXPECT_EQ(LinesOf(list), expected);
}

TEST(KoHeaderListFolding, LineBreaksInAValueCannotStartANewHeaderLine) {
    const char* values[] = {"a\r\nInjected: 1", "a\nInjected: 1", "a\rInjected: 1",
                            "a\r\n\r\nInjected: 1"};
    for (const char* value : values) {
        SCOPED_TRACE(value);
        TKoHeaderList list = ListOf({"Host: h"});
        list.SetHeader("X", value);
        EXPECT_EQ(list.IndexOfHeader("Injected"), -1);
        EXPECT_EQ(list.ValueOf("X"), "a Injected: 1");
        for (const std::string& line : list) EXPECT_FALSE(line.empty());
    }
}

TEST(KoHeaderListFolding, RemoveFoldedLinesStopsAtTheNextHeader) {
    TKoHeaderList list = ListOf({"A: 1", " a", "\tb", "B: 2", " c"});
    list.RemoveFoldedLines(0);
    EXPECT_EQ(LinesOf(list), Lines({"A: 1", "B: 2", " c"}));
    list.RemoveFoldedLines(1);
    EXPECT_EQ(LinesOf(list), Lines({"A: 1", "B: 2"}));
    list.RemoveFoldedLines(list.Count() - 1);
    EXPECT_EQ(list.Count(), 2);
}

TEST(KoHeaderListFolding, AddUnfoldedJoinsEveryContinuationOntoItsLine) {
    struct Case {
        Lines before;
        std::string text;
        Lines after;
    };
    const Case cases[] = {
        {{}, "A: 1\r\n more\r\n\tand more\r\nB: 2", {"A: 1 more and more", "B: 2"}},
        {{"X: a"}, " b\r\nY: c\r\n d", {"X: a b", "Y: c d"}},
        {{}, "A: 1  \r\n   \r\n  2\nB:\r\n x", {"A: 1 2", "B: x"}},
        {{"X: a"}, "A: 1\r\nB: 2", {"X: a", "A: 1", "B: 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TKoHeaderList list = ListOf(c.before);
        list.AddUnfolded(c.text);
        EXPECT_EQ(LinesOf(list), c.after);
    }
}

}  // namespace
}  // namespace ko
