#include "toolkit/FormDescription.h"

#include <cctype>
#include <charconv>

namespace ko {

namespace {

// The default kind is tkEnd, which is what the tokenizer hands out once the text is used up. Line
// is where the token starts, so messages point there.
struct TToken {
    enum TKind { tkEnd, tkName, tkNumber, tkText, tkSymbol };
    TKind Kind = tkEnd;
    std::string Text;  // the name, the text's characters, the symbol
    std::int64_t Number = 0;
    int Line = 1;
};

// The cast matters here and below: the character functions are undefined for negative values,
// which a plain char may hold for bytes above 127.
bool IsNameStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
// The dot counts as part of a name, so Font.Name comes out as one token.
bool IsNamePart(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.';
}
bool IsDigit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// Cuts the description into tokens, one at a time, counting lines.
class TTokenizer {
public:
    // Both strings are kept by reference and must outlive the tokenizer.
    TTokenizer(const std::string& AText, const std::string& ASource)
        : text_(AText), source_(ASource) {}

    // The first character picks the kind of token. A minus starts a number only when a digit
    // follows directly: -11 is one number, while "- 11" gives the symbol '-' and then 11. At the
    // end of the text each further call returns tkEnd again.
    TToken Next() {
        SkipSpace();
        TToken token;
        token.Line = line_;
        if (at_ >= text_.size()) return token;
        char c = text_[at_];
        if (IsNameStart(c)) return ReadName(token);
        if (IsDigit(c) || (c == '-' && at_ + 1 < text_.size() && IsDigit(text_[at_ + 1])))
            return ReadNumber(token);
        if (c == '\'' || c == '#') return ReadText(token);
        token.Kind = TToken::tkSymbol;
        token.Text = std::string(1, c);
        ++at_;
        return token;
    }

    [[noreturn]] void Fail(int ALine, const std::string& AWhat) const {
        RaiseFormDescriptionError(source_, ALine, AWhat);
    }

private:
    // The one place where lines are counted. That is enough because no token contains a line
    // break: a quoted text that reaches one is refused.
    void SkipSpace() {
        while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) {
            if (text_[at_] == '\n') ++line_;
            ++at_;
        }
    }

    // The text has at least its first character, so back() is valid. "Font." and "Font..Name" are
    // refused here.
    TToken& ReadName(TToken& token) {
        std::size_t start = at_;
        while (at_ < text_.size() && IsNamePart(text_[at_])) ++at_;
        token.Kind = TToken::tkName;
        token.Text = text_.substr(start, at_ - start);
        if (token.Text.back() == '.' || token.Text.find("..") != std::string::npos)
            Fail(line_, "'" + token.Text + "' is not a setting name");
        return token;
    }

    // Steps over the first character unchecked, as Next has already seen that it is a digit or a
    // minus before a digit. Values must fit 64 signed bits: 9223372036854775807 is read, one more
    // is refused.
    TToken& ReadNumber(TToken& token) {
        std::size_t start = at_++;
        while (at_ < text_.size() && IsDigit(text_[at_])) ++at_;
        const char* first = text_.data() + start;
        const char* last = text_.data() + at_;
        auto [end, error] = std::from_chars(first, last, token.Number);
        if (error != std::errc() || end != last)
            Fail(line_, "the number " + text_.substr(start, at_ - start) + " is out of range");
        token.Kind = TToken::tkNumber;
        return token;
    }

    // A text is quoted pieces ('it''s') and character codes (#13) written one after the other.
    TToken& ReadText(TToken& token) {
        token.Kind = TToken::tkText;
        // Pieces join only when they touch: 'ab'#13#10'cd' is one token of six characters, while
        // 'ab' 'cd' with a space between is two tokens. Lists depend on that to tell their items
        // apart.
        while (at_ < text_.size() && (text_[at_] == '\'' || text_[at_] == '#')) {
            if (text_[at_] == '\'')
                ReadQuoted(token.Text);
            else
                ReadCode(token.Text);
        }
        return token;
    }

    void ReadQuoted(std::string& into) {
        ++at_;
        for (;;) {
            if (at_ >= text_.size() || text_[at_] == '\n')
                Fail(line_, "a text has no closing quote");
            if (text_[at_] == '\'') {
                // A doubled quote stands for one: in 'it''s' the quote after "it" is followed by
                // another, so a single quote is added and both are skipped. The quote after "s"
                // has none behind it and ends the piece.
                if (at_ + 1 < text_.size() && text_[at_ + 1] == '\'') {
                    into += '\'';
                    at_ += 2;
                    continue;
                }
                ++at_;
                return;
            }
            into += text_[at_++];
        }
    }

    // The code becomes one byte, hence the limit of 255: #13 is a carriage return, while #256 and
    // a '#' without digits are refused.
    void ReadCode(std::string& into) {
        std::size_t start = ++at_;
        while (at_ < text_.size() && IsDigit(text_[at_])) ++at_;
        int code = -1;
        auto [end, error] = std::from_chars(text_.data() + start, text_.data() + at_, code);
        if (error != std::errc() || start == at_ || code > 255)
            Fail(line_, "'#" + text_.substr(start, at_ - start) + "' is not a character code");
        into += static_cast<char>(code);
    }

    const std::string& text_;
    const std::string& source_;
    std::size_t at_ = 0;
    int line_ = 1;
};

// Deeper nesting than any form has; it keeps a broken text from exhausting the stack.
constexpr int kMaxDepth = 32;

// token_ is always the first token not yet used. Each reading method starts with it on its own
// first token and leaves it just past its last; a method that breaks this shifts everything read
// after it.
class TParser {
public:
    TParser(const std::string& AText, const std::string& ASource) : tokens_(AText, ASource) {
        Advance();
    }

    TFormElement Description() {
        TFormElement root = Element(0);
        if (token_.Kind != TToken::tkEnd) Unexpected("after the last 'end'");
        return root;
    }

private:
    void Advance() { token_ = tokens_.Next(); }

    bool IsSymbol(char c) const { return token_.Kind == TToken::tkSymbol && token_.Text[0] == c; }

    void ExpectSymbol(char c, const std::string& AContext) {
        if (!IsSymbol(c)) Unexpected(std::string("where '") + c + "' belongs " + AContext);
        Advance();
    }

    // The name is copied before Advance, which overwrites token_.
    std::string ExpectName(const char* AWhat) {
        if (token_.Kind != TToken::tkName) Unexpected(std::string("where ") + AWhat + " belongs");
        std::string name = token_.Text;
        Advance();
        return name;
    }

    [[noreturn]] void Unexpected(const std::string& AWhere) const {
        std::string found = token_.Kind == TToken::tkEnd    ? "the end of the text"
                            : token_.Kind == TToken::tkText ? "a text"
                            : token_.Kind == TToken::tkNumber
                                ? "the number " + std::to_string(token_.Number)
                                : "'" + token_.Text + "'";
        tokens_.Fail(token_.Line, found + " " + AWhere);
    }

    // object <Name>: <Class>, its settings and nested blocks, end
    TFormElement Element(int ADepth) {
        TFormElement element;
        element.Line = token_.Line;
        if (token_.Kind != TToken::tkName || token_.Text != "object")
            Unexpected("where 'object' belongs");
        // The outermost block has depth 0, so 32 levels are accepted and the 33rd is refused
        // before anything in it is read.
        if (ADepth == kMaxDepth) tokens_.Fail(token_.Line, "blocks are nested too deeply");
        Advance();
        element.Name = ExpectName("the element's name");
        ExpectSymbol(':', "after the element's name");
        element.ClassName = ExpectName("the element's class");
        // "end" and "object" are ordinary names to the tokenizer and get their meaning here, so no
        // setting can be called either. A text that stops inside a block yields tkEnd, which is
        // not a name, and fails instead of looping.
        for (;;) {
            if (token_.Kind != TToken::tkName) Unexpected("in the block of " + element.Name);
            if (token_.Text == "end") break;
            if (token_.Text == "object")
                element.Elements.push_back(Element(ADepth + 1));
            else
                element.Settings.push_back(Setting());
        }
        Advance();
        return element;
    }

    TFormSetting Setting() {
        TFormSetting setting;
        setting.Line = token_.Line;
        setting.Name = ExpectName("a setting's name");
        ExpectSymbol('=', "after " + setting.Name);
        setting.Value = Value();
        return setting;
    }

    TFormValue Value() {
        TFormValue value;
        // A number or a name is a single token, passed by the Advance after the switch. Text, Set
        // and List return directly because they have already moved past their own last token.
        switch (token_.Kind) {
            case TToken::tkNumber:
                value.Number = token_.Number;
                break;
            case TToken::tkText:
                return Text();
            case TToken::tkName:
                // A value left out would take the next block's first word for itself.
                if (token_.Text == "object" || token_.Text == "end")
                    Unexpected("where a value belongs");
                value.Kind = TFormValue::vkName;
                value.Text = token_.Text;
                break;
            default:
                if (IsSymbol('[')) return Set();
                if (IsSymbol('(')) return List();
                Unexpected("where a value belongs");
        }
        Advance();
        return value;
    }

    // 'text' + 'text' ...: a long text written over several lines.
    TFormValue Text() {
        TFormValue value;
        value.Kind = TFormValue::vkText;
        value.Text = token_.Text;
        Advance();
        // 'ab' + 'cd' gives the one text "abcd"; a '+' with no text after it is an error.
        while (IsSymbol('+')) {
            Advance();
            if (token_.Kind != TToken::tkText) Unexpected("after '+' where a text belongs");
            value.Text += token_.Text;
            Advance();
        }
        return value;
    }

    // [name, name, ...]
    TFormValue Set() {
        TFormValue value;
        value.Kind = TFormValue::vkSet;
        Advance();
        // [] gives an empty set. A comma is required before each name but the first, and a name
        // after each comma, so [a b] and [a,] both fail.
        while (!IsSymbol(']')) {
            if (!value.Items.empty()) ExpectSymbol(',', "between the names of a set");
            value.Items.push_back(ExpectName("a name of the set"));
        }
        Advance();
        return value;
    }

    // ('text' 'text' ...)
    TFormValue List() {
        TFormValue value;
        value.Kind = TFormValue::vkList;
        Advance();
        // Items follow each other without commas, and a '+' between them is refused, since each
        // text is an item of its own.
        while (!IsSymbol(')')) {
            if (token_.Kind != TToken::tkText) Unexpected("where a text of the list belongs");
            value.Items.push_back(token_.Text);
            Advance();
        }
        Advance();
        return value;
    }

    TTokenizer tokens_;
    TToken token_;
};

}  // namespace

std::string TFormValue::Described() const {
    switch (Kind) {
        case vkNumber:
            return "the number " + std::to_string(Number);
        case vkText:
            return "the text '" + Text + "'";
        case vkName:
            return "the name " + Text;
        case vkSet:
            return "a set";
        case vkList:
            return "a list";
    }
    return {};
}

void RaiseFormDescriptionError(const std::string& ASource, int ALine, const std::string& AWhat) {
    throw EFormDescriptionError(ASource + " line " + std::to_string(ALine) + ": " + AWhat);
}

// The tree owns copies of its strings, so it stays valid after the parser and AText are gone.
TFormElement ParseFormDescription(const std::string& AText, const std::string& ASource) {
    return TParser(AText, ASource).Description();
}

}  // namespace ko
