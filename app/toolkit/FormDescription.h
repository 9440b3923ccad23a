// A form's stored description, read from its text: one block per element, each with its name,
// its class, its settings and the blocks nested in it.
//
//     object Form1: TForm1
//       Caption = 'Form1'
//       Font.Style = []
//       object Memo1: TMemo
//         Lines.Strings = (
//           'Memo1')
//       end
//     end
//
// A value is a number (-11), a quoted text ('it''s', with #13#10 for characters by code, and
// 'a' + 'b' for one text over several lines), a
// name (True, clBtnFace, Button2Click), a set of names ([hoForceEncodeParams]) or a list of
// texts in parentheses. A dotted setting name reaches into a nested object (Font.Name).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ko/platform/Exception.h"

namespace ko {

/// A description that cannot be read or applied. The message starts with the source's name and
/// the line: "Unit1.dfm line 7: TMemo has no setting 'Colour'".
KO_PLATFORM_EXCEPTION(EFormDescriptionError, Exception);

/// Raises EFormDescriptionError "ASource line ALine: AWhat", the one form of its messages.
[[noreturn]] void RaiseFormDescriptionError(const std::string& ASource, int ALine,
                                            const std::string& AWhat);

struct TFormValue {
    enum TKind { vkNumber, vkText, vkName, vkSet, vkList };
    TKind Kind = vkNumber;
    std::int64_t Number = 0;
    std::string Text;                // the text, or the name
    std::vector<std::string> Items;  // the names of a set, the texts of a list

    /// How a message names the value: "the number 5", "the text 'abc'", "the name clRed",
    /// "a set", "a list".
    std::string Described() const;
};

struct TFormSetting {
    std::string Name;
    TFormValue Value;
    int Line = 0;
};

struct TFormElement {
    std::string Name;
    std::string ClassName;
    int Line = 0;
    std::vector<TFormSetting> Settings;
    std::vector<TFormElement> Elements;
};

/// Reads AText, whose messages call it ASource. Raises EFormDescriptionError with the line for
/// anything that is not a well-formed description of one element (with what it holds).
TFormElement ParseFormDescription(const std::string& AText, const std::string& ASource);

}  // namespace ko
