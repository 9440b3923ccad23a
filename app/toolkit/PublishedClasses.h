// The classes a form description may name, each with a table of the settings it publishes:
// the name a description writes (dots reach into nested objects, "SSLOptions.Method") and how a
// value of the right kind is assigned. The helpers below make one entry per kind of value.
//
//     TPublishedClass memo = PublishedClass<TMemo>("TMemo", {
//         IntegerSetting<TMemo>("Left", [](TMemo& m, int v) { m.SetLeft(v); }),
//         LinesSetting<TMemo>("Lines.Strings", [](TMemo& m) { return m.Lines(); }),
//     });
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "ko/platform/Component.h"
#include "ko/platform/EnumSet.h"
#include "ko/platform/StringList.h"
#include "toolkit/FormDescription.h"
#include "toolkit/Forms.h"

namespace ko {

/// A value of the wrong kind for a setting. The message says what the setting wants ("an
/// integer", "one of maException, maSplit"); Found names the part of the value that is wrong
/// when it is not the whole (a member of a set). The reader adds the line and the names.
class EFormValueError : public Exception {
public:
    explicit EFormValueError(std::string AWanted, std::string AFound = {})
        : Exception(std::move(AWanted)), found_(std::move(AFound)) {}
    std::string ClassName() const override { return "EFormValueError"; }
    const std::string& Found() const { return found_; }

private:
    std::string found_;
};

struct TPublishedSetting {
    std::string Name;
    /// Assigns AValue to ATarget (an object of the setting's class); event settings find their
    /// handler on ARoot, the form being read. Raises EFormValueError for a value of the wrong
    /// kind.
    std::function<void(TComponent& ATarget, const TFormValue& AValue, TForm& ARoot)> Assign;
};

struct TPublishedClass {
    std::string Name;
    /// Makes an object of the class owned by AOwner; empty for a form class, which is made by
    /// the application and read into.
    std::function<TComponent*(TComponent* AOwner)> Create;
    std::vector<TPublishedSetting> Settings;

    /// The setting called AName, nullptr for none.
    const TPublishedSetting* Setting(const std::string& AName) const;
};

/// The classes one description may name.
class TPublishedClasses {
public:
    TPublishedClasses() = default;
    TPublishedClasses(std::initializer_list<TPublishedClass> AClasses) : classes_(AClasses) {}

    void Add(TPublishedClass AClass) { classes_.push_back(std::move(AClass)); }
    /// The class called AName, nullptr for none.
    const TPublishedClass* Find(const std::string& AName) const;

private:
    std::vector<TPublishedClass> classes_;
};

/// The names a description writes for the values of an enumeration.
template <class E>
using TEnumNames = std::vector<std::pair<std::string, E>>;

/// Raises EFormValueError with what a setting wants unless AValue is of AKind.
void ExpectKind(const TFormValue& AValue, TFormValue::TKind AKind, const std::string& AWanted);

/// "one of a, b, c" for the names of ANames.
template <class E>
std::string OneOf(const TEnumNames<E>& ANames) {
    std::string all;
    for (const auto& entry : ANames) all += (all.empty() ? "" : ", ") + entry.first;
    return "one of " + all;
}

/// The value of AName in ANames, nullptr when it is none of them.
template <class E>
const E* FindEnumValue(const TEnumNames<E>& ANames, const std::string& AName) {
    for (const auto& entry : ANames)
        if (entry.first == AName) return &entry.second;
    return nullptr;
}

/// The value of AName in ANames; raises EFormValueError listing them when it is none of them.
template <class E>
E EnumValueOf(const TEnumNames<E>& ANames, const std::string& AName) {
    if (const E* value = FindEnumValue(ANames, AName)) return *value;
    throw EFormValueError(OneOf(ANames));
}

template <class T>
TPublishedClass PublishedClass(std::string AName, std::vector<TPublishedSetting> ASettings) {
    return {std::move(AName), [](TComponent* AOwner) -> TComponent* { return new T(AOwner); },
            std::move(ASettings)};
}

template <class T, class Apply>
TPublishedSetting MakeSetting(std::string AName, Apply AApply) {
    return {std::move(AName), [apply = std::move(AApply)](TComponent& ATarget,
                                                          const TFormValue& AValue, TForm& ARoot) {
                apply(static_cast<T&>(ATarget), AValue, ARoot);
            }};
}

template <class T>
TPublishedSetting Int64Setting(std::string AName, std::function<void(T&, std::int64_t)> ASet) {
    return MakeSetting<T>(std::move(AName),
                          [set = std::move(ASet)](T& target, const TFormValue& value, TForm&) {
                              ExpectKind(value, TFormValue::vkNumber, "an integer");
                              set(target, value.Number);
                          });
}

template <class T>
TPublishedSetting IntegerSetting(std::string AName, std::function<void(T&, int)> ASet) {
    return Int64Setting<T>(
        std::move(AName), [set = std::move(ASet)](T& target, std::int64_t value) {
            if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
                throw EFormValueError("an integer of 32 bits");
            set(target, static_cast<int>(value));
        });
}

template <class T>
TPublishedSetting TextSetting(std::string AName, std::function<void(T&, const std::string&)> ASet) {
    return MakeSetting<T>(std::move(AName),
                          [set = std::move(ASet)](T& target, const TFormValue& value, TForm&) {
                              ExpectKind(value, TFormValue::vkText, "a text");
                              set(target, value.Text);
                          });
}

template <class T>
TPublishedSetting BooleanSetting(std::string AName, std::function<void(T&, bool)> ASet) {
    static const TEnumNames<bool> kBooleans{{"False", false}, {"True", true}};
    return MakeSetting<T>(std::move(AName),
                          [set = std::move(ASet)](T& target, const TFormValue& value, TForm&) {
                              ExpectKind(value, TFormValue::vkName, "True or False");
                              set(target, EnumValueOf(kBooleans, value.Text));
                          });
}

/// ANames, here and in SetSetting, is a table that outlives the setting (a static one).
template <class T, class E>
TPublishedSetting EnumSetting(std::string AName, const TEnumNames<E>& ANames,
                              std::function<void(T&, E)> ASet) {
    return MakeSetting<T>(std::move(AName), [&ANames, set = std::move(ASet)](
                                                T& target, const TFormValue& value, TForm&) {
        ExpectKind(value, TFormValue::vkName, OneOf(ANames));
        set(target, EnumValueOf(ANames, value.Text));
    });
}

template <class T, class E>
TPublishedSetting SetSetting(std::string AName, const TEnumNames<E>& ANames,
                             std::function<void(T&, TSet<E>)> ASet) {
    return MakeSetting<T>(std::move(AName), [&ANames, set = std::move(ASet)](
                                                T& target, const TFormValue& value, TForm&) {
        ExpectKind(value, TFormValue::vkSet, "a set of names");
        TSet<E> members;
        for (const std::string& name : value.Items) {
            const E* member = FindEnumValue(ANames, name);
            if (member == nullptr)
                throw EFormValueError(OneOf(ANames) + " in the set", "the name " + name);
            members.Include(*member);
        }
        set(target, members);
    });
}

/// Lines of text: the list's texts replace those of the object that ALines reaches.
template <class T>
TPublishedSetting LinesSetting(std::string AName, std::function<TStringList*(T&)> ALines) {
    return MakeSetting<T>(std::move(AName),
                          [lines = std::move(ALines)](T& target, const TFormValue& value, TForm&) {
                              ExpectKind(value, TFormValue::vkList, "a list of texts");
                              TStringList* into = lines(target);
                              into->Clear();
                              for (const std::string& line : value.Items) into->Add(line);
                          });
}

/// An event: the value names a handler that the form being read publishes.
template <class T>
TPublishedSetting EventSetting(std::string AName, std::function<void(T&, TNotifyEvent)> ASet) {
    return MakeSetting<T>(std::move(AName),
                          [set = std::move(ASet)](T& target, const TFormValue& value, TForm& root) {
                              ExpectKind(value, TFormValue::vkName, "the name of a handler");
                              TNotifyEvent handler = root.PublishedMethod(value.Text);
                              if (!handler)
                                  throw EFormValueError("a handler of " + root.ClassName() +
                                                        ", which has no " + value.Text);
                              set(target, std::move(handler));
                          });
}

/// The names of the colours a description may write.
const TEnumNames<TColor>& ColorNames();

/// A colour: a number (0x00BBGGRR) or one of the colour names.
template <class T>
TPublishedSetting ColorSetting(std::string AName, std::function<void(T&, TColor)> ASet) {
    return MakeSetting<T>(std::move(AName), [set = std::move(ASet)](
                                                T& target, const TFormValue& value, TForm&) {
        if (value.Kind == TFormValue::vkNumber && value.Number >= 0 && value.Number <= 0xFFFFFFFF)
            return set(target, static_cast<TColor>(value.Number));
        ExpectKind(value, TFormValue::vkName, "a colour: a number or " + OneOf(ColorNames()));
        set(target, EnumValueOf(ColorNames(), value.Text));
    });
}

/// The toolkit's own classes: TMemo and TButton, and TForm as a form class.
TPublishedClasses ToolkitClasses();
/// The settings of a form, published by every form class under its own name.
TPublishedClass FormClass(const std::string& AClassName);

}  // namespace ko
