#include "ko/http/KoHeaderList.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "ko/core/KoGlobalProtocols.h"
#include "ko/core/KoSys.h"

namespace ko {

namespace {

const char* const FoldBreakText = "\r\n ";
const char* const FoldBreakChars = " \t,";

// Stands in for the white space after a header name while a line is wrapped; any byte that
// is neither a break character, a quote nor part of the break text would do.
const char NoBreakMask = 'x';

bool IsFoldSpace(char C) {
    return C == ' ' || C == '\t';
}

bool IsContinuationLine(const std::string& Line) {
    return !Line.empty() && (Line[0] == ' ' || Line[0] == '\t');
}

char AsciiUpper(char C) {
    return (C >= 'a' && C <= 'z') ? static_cast<char>(C - 'a' + 'A') : C;
}

bool SameAsciiTextPrefix(const std::string& Line, const std::string& Name) {
    for (std::size_t i = 0; i < Name.size(); ++i) {
        if (AsciiUpper(Line[i]) != AsciiUpper(Name[i])) return false;
    }
    return true;
}

/// Text without the characters of value 32 and below at both ends.
std::string_view Trimmed(std::string_view Text) {
    const auto blank = [](char C) { return static_cast<unsigned char>(C) <= 32; };
    while (!Text.empty() && blank(Text.front())) Text.remove_prefix(1);
    while (!Text.empty() && blank(Text.back())) Text.remove_suffix(1);
    return Text;
}

/// Splits at every CR LF, lone CR or lone LF; always yields at least one piece.
std::vector<std::string> SplitAtLineBreaks(const std::string& Text) {
    std::vector<std::string> pieces(1);
    for (std::size_t i = 0; i < Text.size(); ++i) {
        const char c = Text[i];
        if (c != '\r' && c != '\n') {
            pieces.back() += c;
            continue;
        }
        if (c == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n') ++i;
        pieces.emplace_back();
    }
    return pieces;
}

}  // namespace

TKoHeaderList::TKoHeaderList(int FoldWidth) : foldWidth_(FoldWidth) {}

void TKoHeaderList::SetSeparator(const std::string& Value) {
    separator_ = Value;
    nameEnd_ = TrimTextRight(Value);
}

std::size_t TKoHeaderList::NameLength(const std::string& Line) const {
    if (nameEnd_.empty()) return 0;
    const std::size_t at = Line.find(nameEnd_);
    return at == std::string::npos ? 0 : at;
}

std::string TKoHeaderList::NameAt(int Index) const {
    if (Index < 0 || Index >= Count()) return {};
    const std::string& line = Strings(Index);
    std::string name = line.substr(0, NameLength(line));
    return MatchCase() ? name : UpperText(name);
}

std::string TKoHeaderList::ValueAt(int Index) const {
    if (Index < 0 || Index >= Count()) return {};
    const std::string& line = Strings(Index);
    // The value starts after the name and the name-ending mark (one ":" by default); a line
    // without the mark has an empty name, so its value starts after its first character.
    const std::size_t start = NameLength(line) + std::max<std::size_t>(nameEnd_.size(), 1);
    std::string value(Trimmed(std::string_view(line).substr(std::min(start, line.size()))));
    if (!JoinFoldedLines()) return value;
    // Joining trimmed pieces by one space: empty pieces add nothing.
    for (int next = Index + 1; next < Count() && IsContinuationLine(Strings(next)); ++next) {
        const std::string_view piece = Trimmed(Strings(next));
        if (piece.empty()) continue;
        if (!value.empty()) value += ' ';
        value += piece;
    }
    return value;
}

int TKoHeaderList::IndexOfHeader(const std::string& Name) const {
    const bool plain = IsPlainName(Name);
    int index = 0;
    for (const std::string& line : *this) {
        if (HasName(line, Name, plain)) return index;
        ++index;
    }
    return -1;
}

bool TKoHeaderList::IsPlainName(const std::string& Name) const {
    if (nameEnd_.size() != 1 || Name.empty()) return false;
    const char mark = nameEnd_[0];
    // A letter mark could stand inside a line's name in the other letter case.
    const bool letter = (mark >= 'a' && mark <= 'z') || (mark >= 'A' && mark <= 'Z');
    return !letter && Name.find(mark) == std::string::npos;
}

bool TKoHeaderList::HasName(const std::string& Line, const std::string& Name, bool Plain) const {
    // Compared in place: upper-casing or cutting every line for every lookup would dominate
    // parsing. With a one-character mark that a plain name does not hold, the first mark of a
    // matching line is the one right after the name, so the line need not be searched.
    if (Plain) {
        return Line.size() > Name.size() && Line[Name.size()] == nameEnd_[0] &&
               SameAsciiTextPrefix(Line, Name);
    }
    return NameLength(Line) == Name.size() && SameAsciiTextPrefix(Line, Name);
}

std::string TKoHeaderList::ValueOf(const std::string& Name) const {
    return ValueAt(IndexOfHeader(Name));
}

void TKoHeaderList::SetHeader(const std::string& Name, const std::string& Value) {
    int index = IndexOfHeader(Name);
    if (Value.empty()) {
        if (index == -1) return;
        if (FoldLongLines()) RemoveFoldedLines(index);
        Delete(index);
        return;
    }
    if (index == -1) index = Add(std::string());
    const std::string line = Name + Separator() + Value;
    if (FoldLongLines()) {
        RemoveFoldedLines(index);
        FoldAndPlace(line, index);
    } else {
        SetStrings(index, line);
    }
}

void TKoHeaderList::CollectValues(const std::string& Name, TStringList* Dest) const {
    if (Dest == nullptr) return;
    const bool plain = IsPlainName(Name);
    for (int i = 0; i < Count(); ++i) {
        if (HasName(Strings(i), Name, plain)) Dest->Add(ValueAt(i));
    }
}

void TKoHeaderList::AddUnfolded(const std::string& Text) {
    TStringList lines;
    lines.SetText(Text);
    // Built apart and added once complete, so a value folded over many lines is copied once.
    std::string pending;
    bool hasPending = false;
    for (const std::string& line : lines) {
        if (!IsContinuationLine(line)) {
            if (hasPending) Add(pending);
            pending = line;
            hasPending = true;
            continue;
        }
        const std::string_view piece = Trimmed(line);
        if (piece.empty()) continue;
        if (!hasPending && !IsEmpty()) {
            pending = Strings(Count() - 1);
            Delete(Count() - 1);
        }
        while (!pending.empty() && IsFoldSpace(pending.back())) pending.pop_back();
        if (!pending.empty()) pending += ' ';
        pending += piece;
        hasPending = true;
    }
    if (hasPending) Add(pending);
}

void TKoHeaderList::RemoveFoldedLines(int Index) {
    const int next = Index + 1;
    if (next < 0) return;
    while (next < Count() && IsContinuationLine(Strings(next))) Delete(next);
}

void TKoHeaderList::FoldAndPlace(const std::string& Line, int Index) {
    const std::unique_ptr<TStringList> pieces = FoldText(Line);
    SetStrings(Index, pieces->Strings(pieces->Count() - 1));
    for (int piece = pieces->Count() - 2; piece >= 0; --piece)
        Insert(Index, pieces->Strings(piece));
}

std::string TKoHeaderList::WrapAfterName(const std::string& Line) const {
    // The white space after the name's mark is no break opportunity: a break there would only
    // move the whole value onto a continuation line. It is masked while wrapping and put back.
    const std::size_t nameEnd = Line.find(nameEnd_);
    if (nameEnd_.empty() || nameEnd == std::string::npos) {
        return WrapLines(Line, FoldBreakText, FoldBreakChars, FoldWidth());
    }
    std::string masked = Line;
    std::size_t valueStart = nameEnd + nameEnd_.size();
    for (; valueStart < masked.size() && IsFoldSpace(masked[valueStart]); ++valueStart) {
        masked[valueStart] = NoBreakMask;
    }
    std::string wrapped = WrapLines(masked, FoldBreakText, FoldBreakChars, FoldWidth());
    // Unchanged unless the name itself held a break character and was broken.
    if (wrapped.compare(0, valueStart, masked, 0, valueStart) == 0) {
        wrapped.replace(0, valueStart, Line, 0, valueStart);
    } else {
        wrapped = WrapLines(Line, FoldBreakText, FoldBreakChars, FoldWidth());
    }
    return wrapped;
}

std::unique_ptr<TStringList> TKoHeaderList::FoldText(const std::string& Line) const {
    auto result = std::make_unique<TStringList>();
    // The common case, and what wrapping would give for it anyway.
    const bool fits = static_cast<std::int64_t>(Line.size()) <= FoldWidth();
    if (fits && Line.find_first_of("\r\n") == std::string::npos) {
        result->Add(TrimTextRight(Line));
        return result;
    }
    const std::string wrapped = WrapAfterName(Line);
    for (const std::string& raw : SplitAtLineBreaks(wrapped)) {
        std::string piece = TrimTextRight(raw);
        if (result->IsEmpty()) {
            result->Add(piece);
            continue;
        }
        // A line break the caller wrote must not end the header line or the head: an empty
        // piece is dropped, and a piece that does not begin with white space is indented so it
        // stays a continuation of the value.
        if (piece.empty()) continue;
        if (!IsContinuationLine(piece)) piece.insert(0, 1, ' ');
        result->Add(piece);
    }
    return result;
}

}  // namespace ko
