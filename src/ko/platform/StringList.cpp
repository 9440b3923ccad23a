#include "ko/platform/StringList.h"

#include "ko/platform/SysUtils.h"

namespace ko {

const std::string& TStringList::Strings(int Index) const {
    CheckIndex(Index, Count() - 1);
    return lines_[static_cast<std::size_t>(Index)];
}

void TStringList::SetStrings(int Index, const std::string& S) {
    CheckIndex(Index, Count() - 1);
    lines_[static_cast<std::size_t>(Index)] = S;
}

int TStringList::Add(const std::string& S) {
    lines_.push_back(S);
    return Count() - 1;
}

void TStringList::Insert(int Index, const std::string& S) {
    CheckIndex(Index, Count());
    lines_.insert(lines_.begin() + Index, S);
}

void TStringList::Delete(int Index) {
    CheckIndex(Index, Count() - 1);
    lines_.erase(lines_.begin() + Index);
}

void TStringList::AddStrings(const TStringList& Other) {
    // Copy first: Other may be this list.
    std::vector<std::string> added(Other.lines_);
    lines_.insert(lines_.end(), added.begin(), added.end());
}

int TStringList::IndexOf(const std::string& S) const {
    for (int i = 0; i < Count(); ++i)
        if (SameName(lines_[static_cast<std::size_t>(i)], S)) return i;
    return -1;
}

std::string TStringList::Text() const {
    std::string text;
    for (const std::string& line : lines_) text.append(line).append("\r\n");
    return text;
}

void TStringList::SetText(const std::string& S) {
    lines_.clear();
    std::size_t start = 0;
    while (start < S.size()) {
        std::size_t end = S.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            lines_.push_back(S.substr(start));
            break;
        }
        lines_.push_back(S.substr(start, end - start));
        start = end + 1;
        if (S[end] == '\r' && start < S.size() && S[start] == '\n') ++start;
    }
}

std::string TStringList::Names(int Index) const {
    const std::string& line = Strings(Index);
    std::size_t separator = line.find(nameValueSeparator_);
    return separator == std::string::npos ? std::string() : line.substr(0, separator);
}

std::string TStringList::ValueFromIndex(int Index) const {
    const std::string& line = Strings(Index);
    std::size_t separator = line.find(nameValueSeparator_);
    return separator == std::string::npos ? std::string() : line.substr(separator + 1);
}

int TStringList::IndexOfName(const std::string& Name) const {
    for (int i = 0; i < Count(); ++i) {
        const std::string& line = lines_[static_cast<std::size_t>(i)];
        std::size_t separator = line.find(nameValueSeparator_);
        if (separator != std::string::npos && SameName(line.substr(0, separator), Name)) return i;
    }
    return -1;
}

std::string TStringList::Values(const std::string& Name) const {
    int index = IndexOfName(Name);
    return index < 0 ? std::string() : ValueFromIndex(index);
}

void TStringList::SetValues(const std::string& Name, const std::string& Value) {
    int index = IndexOfName(Name);
    if (Value.empty()) {
        if (index >= 0) Delete(index);
        return;
    }
    std::string line = Name + nameValueSeparator_ + Value;
    if (index < 0)
        Add(line);
    else
        SetStrings(index, line);
}

void TStringList::Assign(const TPersistent* Source) {
    if (auto* list = dynamic_cast<const TStringList*>(Source)) {
        if (list != this) *this = *list;
        return;
    }
    TPersistent::Assign(Source);
}

void TStringList::AssignTo(TPersistent* Dest) const {
    if (auto* list = dynamic_cast<TStringList*>(Dest)) {
        list->Assign(this);
        return;
    }
    TPersistent::AssignTo(Dest);
}

void TStringList::CheckIndex(int Index, int Limit) const {
    if (Index < 0 || Index > Limit)
        throw EListError(Format("List index out of bounds (%d)", Index));
}

bool TStringList::SameName(const std::string& A, const std::string& B) const {
    return caseSensitive_ ? A == B : SameText(A, B);
}

}  // namespace ko
