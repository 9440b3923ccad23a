/*
 * Links the names in a form description to setters on live objects. A class is found by name, then
 * a setting in its table; the setting's Assign checks the value's kind, converts it and calls the
 * setter. Both lookups return nullptr for an unknown name, while a value that does not fit raises
 * EFormValueError.
 */
#include "toolkit/PublishedClasses.h"

namespace ko {

namespace {

const TEnumNames<TFontStyle> kFontStyles{{"fsBold", fsBold},
                                         {"fsItalic", fsItalic},
                                         {"fsUnderline", fsUnderline},
                                         {"fsStrikeOut", fsStrikeOut}};

// EnumSetting keeps a reference to its table, not a copy, so this one and kFontStyles live at
// namespace scope. A charset outside the table is refused, and so is one written as a number.
const TEnumNames<int> kCharsets{{"ANSI_CHARSET", 0}, {"DEFAULT_CHARSET", DEFAULT_CHARSET}};

// Left, Top, Width, Height and TabOrder, which every control has.
std::vector<TPublishedSetting> ControlSettings(std::vector<TPublishedSetting> AMore) {
    // The shared settings come first and Setting returns the first match, so an entry in AMore
    // that reuses one of these names would never be reached.
    std::vector<TPublishedSetting> settings{
        IntegerSetting<TControl>("Left", [](TControl& c, int v) { c.SetLeft(v); }),
        IntegerSetting<TControl>("Top", [](TControl& c, int v) { c.SetTop(v); }),
        IntegerSetting<TControl>("Width", [](TControl& c, int v) { c.SetWidth(v); }),
        IntegerSetting<TControl>("Height", [](TControl& c, int v) { c.SetHeight(v); }),
        IntegerSetting<TControl>("TabOrder", [](TControl& c, int v) { c.SetTabOrder(v); }),
    };
    for (TPublishedSetting& setting : AMore) settings.push_back(std::move(setting));
    return settings;
}

}  // namespace

const TPublishedSetting* TPublishedClass::Setting(const std::string& AName) const {
    for (const TPublishedSetting& setting : Settings)
        if (setting.Name == AName) return &setting;
    return nullptr;
}

// The result points into the vector: a later Add may move the entries and leave it dangling.
const TPublishedClass* TPublishedClasses::Find(const std::string& AName) const {
    for (const TPublishedClass& published : classes_)
        if (published.Name == AName) return &published;
    return nullptr;
}

void ExpectKind(const TFormValue& AValue, TFormValue::TKind AKind, const std::string& AWanted) {
    if (AValue.Kind != AKind) throw EFormValueError(AWanted);
}

// Built on the first call and kept for the rest of the program, as settings look names up here at
// each assignment. For example, clBtnFace gives 0xFF000000 | 15, which is 0xFF00000F.
const TEnumNames<TColor>& ColorNames() {
    static const TEnumNames<TColor> names{{"clBlack", clBlack},
                                          {"clWhite", clWhite},
                                          {"clWindow", clWindow},
                                          {"clWindowText", clWindowText},
                                          {"clBtnFace", clBtnFace}};
    return names;
}

// Create stays empty because the form already exists when its settings are read. A dotted name
// such as Font.Height is matched as one whole string; the lambda is what reaches into the font.
TPublishedClass FormClass(const std::string& AClassName) {
    return {
        AClassName,
        {},
        {
            TextSetting<TForm>("Caption", [](TForm& f, const std::string& v) { f.SetCaption(v); }),
            IntegerSetting<TForm>("ClientWidth", [](TForm& f, int v) { f.SetClientWidth(v); }),
            IntegerSetting<TForm>("ClientHeight", [](TForm& f, int v) { f.SetClientHeight(v); }),
            ColorSetting<TForm>("Color", [](TForm& f, TColor v) { f.SetColor(v); }),
            EnumSetting<TForm, int>("Font.Charset", kCharsets,
                                    [](TForm& f, int v) { f.Font()->SetCharset(v); }),
            ColorSetting<TForm>("Font.Color", [](TForm& f, TColor v) { f.Font()->SetColor(v); }),
            IntegerSetting<TForm>("Font.Height", [](TForm& f, int v) { f.Font()->SetHeight(v); }),
            TextSetting<TForm>("Font.Name",
                               [](TForm& f, const std::string& v) { f.Font()->SetName(v); }),
            SetSetting<TForm, TFontStyle>("Font.Style", kFontStyles,
                                          [](TForm& f, TFontStyles v) { f.Font()->SetStyle(v); }),
            IntegerSetting<TForm>("TextHeight", [](TForm& f, int v) { f.SetTextHeight(v); }),
            IntegerSetting<TForm>("PixelsPerInch", [](TForm& f, int v) { f.SetPixelsPerInch(v); }),
        }};
}

// Each call builds a fresh table, so a caller can Add its own classes without changing anyone
// else's.
TPublishedClasses ToolkitClasses() {
    return {
        FormClass("TForm"),
        PublishedClass<TMemo>("TMemo", ControlSettings({LinesSetting<TMemo>(
                                           "Lines.Strings", [](TMemo& m) { return m.Lines(); })})),
        PublishedClass<TButton>(
            "TButton",
            ControlSettings({
                TextSetting<TButton>("Caption",
                                     [](TButton& b, const std::string& v) { b.SetCaption(v); }),
                EventSetting<TButton>(
                    "OnClick", [](TButton& b, TNotifyEvent v) { b.SetOnClick(std::move(v)); }),
            })),
    };
}

}  // namespace ko
