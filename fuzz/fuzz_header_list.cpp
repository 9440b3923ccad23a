// Header list under arbitrary lines, names and values: reading never fails, and a line written
// by SetHeader reads back as the value it was given.
//
// Input: the list text, a header name, a value and a line to fold, each ended by a backslash
// and one other character (a doubled backslash is a literal one); the last bytes choose the
// settings.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "ko/core/KoGlobalProtocols.h"
#include "ko/core/KoSys.h"
#include "ko/http/KoHeaderList.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

/// The text without its white space and control characters (what folding may change).
std::string Visible(const std::string& text) {
    std::string visible;
    for (unsigned char c : text) {
        if (c > 32) visible += static_cast<char>(c);
    }
    return visible;
}

bool HasAnyOf(const std::string& text, const char* chars) {
    return text.find_first_of(chars) != std::string::npos;
}

void ReadEveryLine(const ko::TKoHeaderList& list) {
    for (int i = -1; i <= list.Count(); ++i) {
        const std::string name = list.NameAt(i);
        (void)list.ValueAt(i);
        if (i < 0 || i >= list.Count() || list.MatchCase()) continue;
        // A line is found by its own name, at or before it.
        const int found = list.IndexOfHeader(name);
        Require(found >= 0 && found <= i);
    }
}

void CheckSetHeader(ko::TKoHeaderList& list, const std::string& name, const std::string& value) {
    const int countBefore = list.Count();
    const bool existed = list.IndexOfHeader(name) != -1;
    list.SetHeader(name, value);
    if (value.empty()) {
        Require(list.Count() < countBefore || !existed);
        return;
    }
    // Without folding the old continuation lines stay and join the new value. Names that
    // folding may split, and line breaks, are outside what reads back unchanged too.
    if (!list.FoldLongLines()) return;
    if (HasAnyOf(name, ":\r\n \t,") || HasAnyOf(value, "\r\n")) return;
    const int index = list.IndexOfHeader(name);
    Require(index >= 0);
    const bool folded = index + 1 < list.Count() && !list[index + 1].empty() &&
                        (list[index + 1][0] == ' ' || list[index + 1][0] == '\t');
    const std::string read = list.ValueOf(name);
    if (!folded) {
        Require(read == ko::TrimText(value));
    } else if (list.JoinFoldedLines()) {
        Require(Visible(read) == Visible(value));
    }
}

void CheckFolding(const ko::TKoHeaderList& list, const std::string& line) {
    const auto pieces = list.FoldText(line);
    Require(pieces->Count() >= 1);
    std::string joined;
    for (int i = 0; i < pieces->Count(); ++i) {
        const std::string& piece = (*pieces)[i];
        Require(!HasAnyOf(piece, "\r\n"));
        if (i > 0) Require(!piece.empty() && (piece[0] == ' ' || piece[0] == '\t'));
        joined += piece;
    }
    Require(Visible(joined) == Visible(line));
    const std::string wrapped = ko::WrapLines(line, "\r\n ", " \t,", list.FoldWidth());
    Require(Visible(wrapped) == Visible(line));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string text = input.ConsumeRandomLengthString();
    const std::string name = input.ConsumeRandomLengthString();
    const std::string value = input.ConsumeRandomLengthString();
    const std::string line = input.ConsumeRandomLengthString();

    ko::TKoHeaderList list;
    list.SetFoldWidth(input.ConsumeIntegralInRange(-4, 300));
    list.SetMatchCase(input.ConsumeBool());
    list.SetJoinFoldedLines(input.ConsumeBool());
    list.SetFoldLongLines(input.ConsumeBool());
    list.SetText(text);

    ReadEveryLine(list);
    (void)list.ValueOf(name);
    ko::TStringList values;
    list.CollectValues(name, &values);
    CheckSetHeader(list, name, value);
    ReadEveryLine(list);
    CheckFolding(list, line);
    return 0;
}
