/*
 * Checks replies that consist of a code and lines of text, in a base form and an RFC form with
 * numeric codes. A reply is filled through its setters or by parsing formatted lines, then read
 * back as code and text, formatted again, or raised as an exception. The two forms differ in what
 * counts as a reply, which line ends one and which exception they raise. Replies held in a
 * collection are also checked for unique codes and for copying.
 */
#include "ko/net/KoReply.h"

#include <gtest/gtest.h>

#include "ko/core/KoException.h"

namespace ko {
namespace {

// Lets a braced list of strings stand as a TStringList inside the case tables and call arguments.
TStringList Lines(std::initializer_list<std::string> lines) {
    return TStringList(lines);
}

// Copies the lines into a vector, so that a whole text is compared in one expectation.
std::vector<std::string> AsVector(const TStringList& list) {
    return std::vector<std::string>(list.begin(), list.end());
}

TEST(KoReplyRFCTest, ValidCodesAreThreeDigitNumbersOrBlank) {
    struct Case {
        const char* code;
        bool valid;
    };
    // Valid numbers run from 100 to 999. An empty code and one of three spaces both count as
    // blank, while "-250" and "25x" show that a sign or a letter spoils a code.
    const Case cases[] = {{"100", true},   {"250", true},  {"999", true},   {"", true},
                          {"   ", true},   {"99", false},  {"1000", false}, {"0", false},
                          {"-250", false}, {"abc", false}, {"25x", false}};
    TKoReplyRFC reply(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(reply.IsValidCode(c.code), c.valid);
    }
}

TEST(KoReplyRFCTest, InvalidCodeIsRefusedAndKeepsTheReply) {
    TKoReplyRFC reply(nullptr);
    reply.SetReply(250, "kept");
    try {
        reply.SetCode("abc");
        FAIL() << "no exception";
    } catch (const EKoException& e) {
        EXPECT_EQ(e.Message(), "Reply Code is not valid: abc");
    }
    // The code is checked before anything changes, so the old code and its text both survive the
    // refusal.
    EXPECT_EQ(reply.Code(), "250");
    EXPECT_EQ(AsVector(reply.Text()), std::vector<std::string>{"kept"});
}

TEST(KoReplyTest, NewCodeClearsTheTextButTheSameCodeKeepsIt) {
    TKoReply reply(nullptr);
    reply.SetReply("A1", "line one\r\nline two");
    EXPECT_EQ(AsVector(reply.Text()), (std::vector<std::string>{"line one", "line two"}));
    // Writing the code it already has must not count as a change, or the two lines would be lost.
    reply.SetCode("A1");
    EXPECT_EQ(reply.Text().Count(), 2);
    reply.SetCode("B2");
    EXPECT_EQ(reply.Code(), "B2");
    EXPECT_TRUE(reply.Text().IsEmpty());
}

TEST(KoReplyTest, CodeIsUniqueWithinItsCollection) {
    TCollection replies(TCollectionItemClass::Of<TKoReplyRFC>());
    auto* first = static_cast<TKoReply*>(replies.Add());
    auto* second = static_cast<TKoReply*>(replies.Add());
    first->SetCode("250");
    first->SetCode("250");  // its own code again is no change, not a clash
    try {
        second->SetCode("250");
        FAIL() << "no exception";
    } catch (const EKoException& e) {
        EXPECT_EQ(e.Message(), "Reply already exists for 250");
    }
    // The refused item keeps its empty code. Both items began with one, so blank codes do not
    // clash.
    EXPECT_EQ(second->Code(), "");
    second->SetCode("550");
    EXPECT_EQ(second->Code(), "550");
}

TEST(KoReplyTest, HasReplyDependsOnTheForm) {
    TKoReply base(nullptr);
    EXPECT_FALSE(base.HasReply());
    // The base form needs a code to count as a reply, while for the RFC form below either text or
    // a code is enough.
    base.Text().Add("text without code");
    EXPECT_FALSE(base.HasReply());
    base.SetCode("x");
    EXPECT_TRUE(base.HasReply());

    TKoReplyRFC rfc(nullptr);
    EXPECT_FALSE(rfc.HasReply());
    rfc.Text().Add("text without code");
    EXPECT_TRUE(rfc.HasReply());
    // Clearing removes the text, so that the code alone decides the next check.
    rfc.ClearReply();
    rfc.SetCode("200");
    EXPECT_TRUE(rfc.HasReply());
}

TEST(KoReplyTest, DisplayNameIsCodeAndFirstLine) {
    TKoReplyRFC reply(nullptr);
    reply.SetCode("421");
    // Without text the name is the bare code, with no space after it.
    EXPECT_EQ(reply.DisplayName(), "421");
    reply.SetReply(421, "Service not available\nclosing");
    EXPECT_EQ(reply.DisplayName(), "421 Service not available");
}

TEST(KoReplyRFCTest, LastLineIsShortOrHasASpaceAfterTheCode) {
    struct Case {
        const char* line;
        bool last;
    };
    // Only the fourth character matters: "250-more" has a hyphen there and "2500 x" a zero, so
    // neither is last. A line of fewer than four characters, even an empty one, ends the reply.
    const Case cases[] = {{"250 done", true}, {"250-more", false}, {"250", true},
                          {"25", true},       {"", true},          {"250 ", true},
                          {"250x", false},    {"2500 x", false}};
    TKoReplyRFC reply(nullptr);
    TKoReply base(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(reply.IsLastLine(c.line), c.last);
        // The base form has no rule for a last line and answers false for each of these.
        EXPECT_FALSE(base.IsLastLine(c.line));
    }
}

TEST(KoReplyRFCTest, ParsesFormattedLines) {
    struct Case {
        const char* name;
        TStringList lines;
        std::string code;
        std::vector<std::string> text;
    };
    // The code comes from the first three characters of a line and the text starts at the fifth.
    // That is why the middle line "b" yields an empty string, "354" yields one empty line, and
    // four spaces before "text" give a blank code.
    const Case cases[] = {
        {"multi-line", Lines({"250-first", "250 second"}), "250", {"first", "second"}},
        {"single", Lines({"220 ready"}), "220", {"ready"}},
        {"digits only", Lines({"354"}), "354", {""}},
        {"short middle line", Lines({"211-a", "b", "211 c"}), "211", {"a", "", "c"}},
        {"blank code", Lines({"    text"}), "", {"text"}},
        {"empty list", Lines({}), "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TKoReplyRFC reply(nullptr);
        // Old content is put in first, so that anything parsing fails to clear shows up, above all
        // with the empty list.
        reply.SetReply(500, "old text");
        reply.ParseFormattedReply(c.lines);
        EXPECT_EQ(reply.Code(), c.code);
        EXPECT_EQ(AsVector(reply.Text()), c.text);
    }
}

TEST(KoReplyRFCTest, ParsingAnInvalidCodeRaises) {
    TKoReplyRFC reply(nullptr);
    EXPECT_THROW(reply.ParseFormattedReply(Lines({"abc hello"})), EKoException);
    // Three digits are not enough, since the value 42 lies below 100.
    EXPECT_THROW(reply.ParseFormattedReply(Lines({"042 too small"})), EKoException);
}

TEST(KoReplyRFCTest, FormatsLinesForTheWire) {
    TKoReplyRFC reply(nullptr);
    reply.SetCode("250");
    EXPECT_EQ(AsVector(reply.FormatReply()), std::vector<std::string>{"250"});
    reply.SetReply(250, "first\nsecond\nthird");
    // A hyphen follows the code on each line but the last, which has a space, matching what
    // IsLastLine looks for.
    const std::vector<std::string> wire{"250-first", "250-second", "250 third"};
    EXPECT_EQ(AsVector(reply.FormatReply()), wire);

    TKoReplyRFC parsed(nullptr);
    parsed.ParseFormattedReply(reply.FormatReply());
    EXPECT_EQ(AsVector(parsed.FormatReply()), wire);

    TKoReplyRFC noCode(nullptr);
    // With no code there is no prefix at all, not even a separator.
    noCode.Text().Add("plain");
    EXPECT_EQ(AsVector(noCode.FormatReply()), std::vector<std::string>{"plain"});
}

TEST(KoReplyRFCTest, RaiseAsErrorCarriesCodeAndText) {
    TKoReplyRFC reply(nullptr);
    reply.ParseFormattedReply(Lines({"550-No such file", "550 Try again"}));
    try {
        reply.RaiseAsError();
    } catch (const EKoReplyRFCError& e) {
        EXPECT_EQ(e.ReplyCode(), 550);
        // The lines are joined with a line break after each one, including the last.
        EXPECT_EQ(e.Message(), "No such file\r\nTry again\r\n");
    }
    reply.ClearReply();
    reply.Text().Add("no code");
    try {
        reply.RaiseAsError();
    } catch (const EKoReplyRFCError& e) {
        // A blank code is reported as the number 0.
        EXPECT_EQ(e.ReplyCode(), 0);
        EXPECT_EQ(e.Message(), "no code\r\n");
    }
}

TEST(KoReplyTest, BaseRaisesAReplyErrorWithTheText) {
    TKoReply reply(nullptr);
    reply.SetReply("X", "went wrong");
    try {
        // The RFC type is caught first: if it is a kind of EKoReplyError, the later handler would
        // accept it and hide the mistake.
        reply.RaiseAsError();
    } catch (const EKoReplyRFCError&) {
        FAIL() << "the base form has no numeric code";
    } catch (const EKoReplyError& e) {
        EXPECT_EQ(e.Message(), "went wrong\r\n");
    }
}

TEST(KoReplyTest, CollectionCopiesReplies) {
    TCollection source(TCollectionItemClass::Of<TKoReplyRFC>());
    static_cast<TKoReply*>(source.Add())->SetReply(250, "ok");
    static_cast<TKoReply*>(source.Add())->SetReply(550, "no\nnever");
    TCollection copy(TCollectionItemClass::Of<TKoReplyRFC>());
    // The copy starts empty, so both replies, with their codes and their split lines, must come
    // from Assign.
    copy.Assign(&source);
    ASSERT_EQ(copy.Count(), 2);
    const auto* second = static_cast<TKoReply*>(copy.Items(1));
    EXPECT_EQ(second->Code(), "550");
    EXPECT_EQ(AsVector(second->Text()), (std::vector<std::string>{"no", "never"}));
}

}  // namespace
}  // namespace ko
