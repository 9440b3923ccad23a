// Message header lines ("Name: value") in wire order, with access by header name and the
// protocol's line folding: long values are written over continuation lines that begin with
// white space, and reading a value joins those lines again.
#pragma once

#include <memory>
#include <string>

#include "ko/platform/StringList.h"

namespace ko {

class TKoHeaderList : public TStringList {
public:
    TKoHeaderList() = default;
    /// A list that folds the lines it writes at FoldWidth columns.
    explicit TKoHeaderList(int FoldWidth);

    /// Placed between name and value when a line is written; without its trailing spaces it is
    /// what ends the name when a line is read.
    const std::string& Separator() const { return separator_; }
    void SetSeparator(const std::string& Value);
    /// When false, names are compared ignoring case and NameAt answers them in upper case.
    bool MatchCase() const { return matchCase_; }
    void SetMatchCase(bool Value) { matchCase_ = Value; }
    /// When true, reading a value appends the continuation lines that follow its line.
    bool JoinFoldedLines() const { return joinFoldedLines_; }
    void SetJoinFoldedLines(bool Value) { joinFoldedLines_ = Value; }
    /// When true, writing a line longer than FoldWidth folds it over continuation lines.
    bool FoldLongLines() const { return foldLongLines_; }
    void SetFoldLongLines(bool Value) { foldLongLines_ = Value; }
    int FoldWidth() const { return foldWidth_; }
    void SetFoldWidth(int Value) { foldWidth_ = Value; }

    /// The name of line Index (upper case unless MatchCase); empty for a line without the
    /// separator and for an index outside the list.
    std::string NameAt(int Index) const;
    /// The trimmed value of line Index, continuation lines joined by one space when
    /// JoinFoldedLines; empty for an index outside the list.
    std::string ValueAt(int Index) const;
    /// Index of the first line whose name equals Name ignoring case, or -1.
    int IndexOfHeader(const std::string& Name) const;
    /// The value of the first line named Name; empty when there is none.
    std::string ValueOf(const std::string& Name) const;
    /// Writes "Name<Separator>Value" in place of the first line named Name (keeping its
    /// position), or appends it when there is none; an empty Value removes the line and its
    /// continuation lines.
    void SetHeader(const std::string& Name, const std::string& Value);
    /// Name/value access by header name: the same as ValueOf and SetHeader (the list's
    /// separator, not the plain string list's "=").
    std::string Values(const std::string& Name) const { return ValueOf(Name); }
    void SetValues(const std::string& Name, const std::string& Value) { SetHeader(Name, Value); }
    /// Appends to Dest the value of every line named Name, in list order; nothing when Dest is
    /// null.
    void CollectValues(const std::string& Name, TStringList* Dest) const;

    /// Appends the lines of Text, each continuation line joined onto the line before it by one
    /// space as ValueAt joins it: the form a sender must write (RFC 9112 forbids folding).
    void AddUnfolded(const std::string& Text);
    /// Deletes the continuation lines that follow line Index.
    void RemoveFoldedLines(int Index);
    /// Replaces line Index (which must exist) by the folded pieces of Line, in order.
    void FoldAndPlace(const std::string& Line, int Index);
    /// The pieces of Line folded at FoldWidth, breaking only at a space, a tab or a comma
    /// outside double quotes and after the white space that follows the name; every piece
    /// after the first begins with white space. Line breaks in Line end pieces too.
    std::unique_ptr<TStringList> FoldText(const std::string& Line) const;

private:
    /// Length of the name of Line: the text before the first name-ending mark, 0 without one.
    std::size_t NameLength(const std::string& Line) const;
    /// Whether Name allows the quick test of HasName: not empty, without the one-character,
    /// non-letter mark that ends names.
    bool IsPlainName(const std::string& Name) const;
    /// Whether the name of Line equals Name ignoring case.
    bool HasName(const std::string& Line, const std::string& Name, bool Plain) const;
    /// WrapLines of Line at FoldWidth, never breaking between the name and its value.
    std::string WrapAfterName(const std::string& Line) const;

    std::string separator_ = ": ";
    std::string nameEnd_ = ":";  // the separator without its trailing spaces
    bool matchCase_ = false;
    bool joinFoldedLines_ = true;
    bool foldLongLines_ = true;
    int foldWidth_ = 78;
};

}  // namespace ko
