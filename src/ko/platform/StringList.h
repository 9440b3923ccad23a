// An ordered, growable list of text lines with whole-text access and name=value access.
#pragma once

#include <string>
#include <vector>

#include "ko/platform/Persistent.h"

namespace ko {

class TStringList : public TPersistent {
public:
    TStringList() = default;
    TStringList(std::initializer_list<std::string> lines) : lines_(lines) {}
    TStringList(const TStringList&) = default;
    TStringList& operator=(const TStringList&) = default;
    ~TStringList() override = default;

    int Count() const { return static_cast<int>(lines_.size()); }
    bool IsEmpty() const { return lines_.empty(); }
    /// The line at Index; raises EListError "List index out of bounds (%d)" outside the list.
    const std::string& Strings(int Index) const;
    /// Replaces the line at Index; raises EListError outside the list.
    void SetStrings(int Index, const std::string& S);
    const std::string& operator[](int Index) const { return Strings(Index); }

    /// Appends a line and answers its index.
    int Add(const std::string& S);
    /// Inserts a line before Index (Index == Count() appends); raises EListError otherwise.
    void Insert(int Index, const std::string& S);
    /// Deletes the line at Index; raises EListError outside the list.
    void Delete(int Index);
    void Clear() { lines_.clear(); }
    void AddStrings(const TStringList& Other);

    /// Index of the first line equal to S (ignoring ASCII case unless CaseSensitive), or -1.
    int IndexOf(const std::string& S) const;

    /// Every line followed by CR LF.
    std::string Text() const;
    /// Replaces the lines by the text split at CR LF, LF or CR; a final line end adds no empty
    /// line.
    void SetText(const std::string& S);

    /// name=value access, with NameValueSeparator between name and value.
    char NameValueSeparator() const { return nameValueSeparator_; }
    void SetNameValueSeparator(char C) { nameValueSeparator_ = C; }
    /// The text before the separator on line Index; empty when the line has no separator.
    std::string Names(int Index) const;
    /// The text after the separator on line Index; empty when the line has no separator.
    std::string ValueFromIndex(int Index) const;
    /// Index of the first line whose name equals Name (case as IndexOf), or -1.
    int IndexOfName(const std::string& Name) const;
    /// The value of the first line named Name, empty when none.
    std::string Values(const std::string& Name) const;
    /// Sets the value of Name (appending a line when new); an empty value deletes the line.
    void SetValues(const std::string& Name, const std::string& Value);

    bool CaseSensitive() const { return caseSensitive_; }
    void SetCaseSensitive(bool Value) { caseSensitive_ = Value; }

    void Assign(const TPersistent* Source) override;

    auto begin() const { return lines_.begin(); }
    auto end() const { return lines_.end(); }

protected:
    void AssignTo(TPersistent* Dest) const override;

private:
    void CheckIndex(int Index, int Limit) const;
    bool SameName(const std::string& A, const std::string& B) const;

    std::vector<std::string> lines_;
    char nameValueSeparator_ = '=';
    bool caseSensitive_ = false;
};

}  // namespace ko
