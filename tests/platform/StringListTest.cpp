#include "ko/platform/StringList.h"

#include <gtest/gtest.h>

#include <functional>

namespace ko {
namespace {

using TLines = std::vector<std::string>;

// Copying into a vector lets one comparison cover count, order and content, embedded NUL bytes
// included.
TLines LinesOf(const TStringList& List) {
    return TLines(List.begin(), List.end());
}

// A line end closes a line instead of separating two, so "a\r\n" gives one line and "\r\n" gives
// one empty line. CR directly followed by LF counts once, but "\n\r" is two ends and gives two
// empty lines. A NUL byte is ordinary content.
TEST(StringListTest, SetTextSplitsAtEveryLineEnd) {
    struct {
        std::string text;
        TLines lines;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\n", {"a"}},
        {"a\r\nb", {"a", "b"}},
        {"a\nb\rc\r\nd\n", {"a", "b", "c", "d"}},
        {"\r\n", {""}},
        {"a\r\n\r\n", {"a", ""}},
        {"\n\r", {"", ""}},
        {"\r\r\n", {"", ""}},
        {"\n\n\n", {"", "", ""}},
        {std::string("x\0y\n", 4), {std::string("x\0y", 3)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        // The leftover line shows that SetText replaces the contents; even the empty text must
        // leave no lines behind.
        TStringList list{"old"};
        list.SetText(c.text);
        EXPECT_EQ(LinesOf(list), c.lines);
    }
}

TEST(StringListTest, TextEndsEveryLineWithCrLf) {
    TStringList list{"a", "", "b"};
    EXPECT_EQ(list.Text(), "a\r\n\r\nb\r\n");
    // Text closes the last line too, and SetText must not read that final CRLF as one more empty
    // line: three lines go out and three come back.
    TStringList copy;
    copy.SetText(list.Text());
    EXPECT_EQ(LinesOf(copy), LinesOf(list));
    EXPECT_EQ(TStringList().Text(), "");
}

TEST(StringListTest, EditingOperations) {
    TStringList list;
    EXPECT_EQ(list.Add("b"), 0);
    EXPECT_EQ(list.Add("d"), 1);
    // Inserting at 0 moves "b" and "d" to 1 and 2, so the next insert at 2 lands between them.
    list.Insert(0, "a");
    list.Insert(2, "c");
    list.Insert(4, "e");  // Count: appends
    EXPECT_EQ(LinesOf(list), (TLines{"a", "b", "c", "d", "e"}));
    list.Delete(1);
    list.SetStrings(0, "A");
    EXPECT_EQ(LinesOf(list), (TLines{"A", "c", "d", "e"}));
    EXPECT_EQ(list[3], "e");
    // The source grows while it is being read here. Only the four original lines may be copied,
    // giving eight, with the first copy at index 4.
    list.AddStrings(list);
    EXPECT_EQ(list.Count(), 8);
    EXPECT_EQ(list.Strings(4), "A");
    list.Clear();
    EXPECT_TRUE(list.IsEmpty());
}

TEST(StringListTest, IndexOutsideTheListRaisesListError) {
    TStringList list{"a", "b"};
    // Insert accepts an index equal to the count, so with two lines its first bad index is 3,
    // while the other calls already fail at 2.
    struct {
        const char* operation;
        std::function<void()> call;
        int index;
    } cases[] = {
        {"Strings", [&] { list.Strings(2); }, 2},
        {"Strings", [&] { list.Strings(-1); }, -1},
        {"SetStrings", [&] { list.SetStrings(2, "x"); }, 2},
        {"Insert", [&] { list.Insert(3, "x"); }, 3},
        {"Insert", [&] { list.Insert(-1, "x"); }, -1},
        {"Delete", [&] { list.Delete(2); }, 2},
        {"Names", [&] { list.Names(5); }, 5},
        {"ValueFromIndex", [&] { list.ValueFromIndex(-7); }, -7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        try {
            c.call();
            ADD_FAILURE() << "no exception";
        } catch (const EListError& e) {
            EXPECT_EQ(e.Message(), "List index out of bounds (" + std::to_string(c.index) + ")");
        }
        // A refused call must change nothing. The rows share one list, so a partial edit would
        // also upset the rows after it.
        EXPECT_EQ(LinesOf(list), (TLines{"a", "b"}));
    }
}

TEST(StringListTest, IndexOfFollowsCaseSensitivity) {
    TStringList list{"Alpha", "beta", "\xC4x"};
    EXPECT_EQ(list.IndexOf("ALPHA"), 0);
    EXPECT_EQ(list.IndexOf("BETA"), 1);
    // The x and X would match, so the high bytes alone decide: 0xC4 and 0xE4 differ by 0x20, the
    // same gap as between "A" and "a".
    EXPECT_EQ(list.IndexOf("\xE4X"), -1);  // only ASCII letters fold
    EXPECT_EQ(list.IndexOf("gamma"), -1);
    list.SetCaseSensitive(true);
    EXPECT_EQ(list.IndexOf("ALPHA"), -1);
    EXPECT_EQ(list.IndexOf("Alpha"), 0);
}

TEST(StringListTest, NameValueAccess) {
    // The first separator ends the name, so "Path=/a=b" keeps "/a=b" as its value. "plain" has
    // neither name nor value.
    TStringList list{"Host=example", "plain", "Path=/a=b", "=empty", "host=second"};
    struct {
        int index;
        std::string name, value;
    } cases[] = {
        {0, "Host", "example"},
        {1, "", ""},
        {2, "Path", "/a=b"},
        {3, "", "empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(list.Names(c.index), c.name);
        EXPECT_EQ(list.ValueFromIndex(c.index), c.value);
    }
    EXPECT_EQ(list.IndexOfName("HOST"), 0);
    EXPECT_EQ(list.IndexOfName("plain"), -1);  // a line without separator has no name
    EXPECT_EQ(list.Values("path"), "/a=b");
    EXPECT_EQ(list.Values("missing"), "");
    list.SetCaseSensitive(true);
    EXPECT_EQ(list.IndexOfName("host"), 4);
}

TEST(StringListTest, SetValuesReplacesAppendsAndDeletes) {
    TStringList list{"a=1", "b=2"};
    // The match ignores case, but the whole line is rewritten with the caller's spelling: "a=1"
    // becomes "A=10".
    list.SetValues("A", "10");
    list.SetValues("c", "3");
    EXPECT_EQ(LinesOf(list), (TLines{"A=10", "b=2", "c=3"}));
    // An empty value deletes the line, and for an unknown name it does nothing instead of
    // appending "absent=".
    list.SetValues("b", "");
    list.SetValues("absent", "");
    EXPECT_EQ(LinesOf(list), (TLines{"A=10", "c=3"}));

    list.SetNameValueSeparator(':');
    list.SetValues("Content-Type", "text/html");
    EXPECT_EQ(list.Strings(2), "Content-Type:text/html");
    EXPECT_EQ(list.Values("content-type"), "text/html");
}

class TNotAList : public TPersistent {};

TEST(StringListTest, AssignCopiesListsAndRefusesOtherKinds) {
    TStringList source{"x=1", "y"};
    // Differs from the default "=", otherwise the check below would pass even if Assign did not
    // copy the separator.
    source.SetNameValueSeparator(':');
    TStringList dest{"old"};
    dest.Assign(&source);
    EXPECT_EQ(LinesOf(dest), LinesOf(source));
    EXPECT_EQ(dest.NameValueSeparator(), ':');
    // Clearing the target before copying would empty the source as well, since they are the same
    // object.
    dest.Assign(&dest);
    EXPECT_EQ(dest.Count(), 2);

    TNotAList other;
    // The message names the source class first and the target second, and a null source is called
    // "nil".
    struct {
        std::function<void()> call;
        std::string message;
    } cases[] = {
        {[&] { dest.Assign(&other); }, "Cannot assign a TNotAList to a TStringList."},
        {[&] { other.Assign(&source); }, "Cannot assign a TStringList to a TNotAList."},
        {[&] { dest.Assign(nullptr); }, "Cannot assign a nil to a TStringList."},
    };
    for (const auto& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << "no exception for " << c.message;
        } catch (const EAssignError& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
}

}  // namespace
}  // namespace ko
