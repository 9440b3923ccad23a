#include "toolkit/FormReader.h"

namespace ko {

namespace {

class TFormReader {
public:
    TFormReader(TForm& AForm, const std::string& ASource, const TPublishedClasses& AClasses)
        : form_(AForm), source_(ASource), classes_(AClasses) {}

    // The class table must list the form's own class too, since ClassOf looks it up to find the
    // form's settings.
    void Read(const TFormElement& ARoot) {
        if (ARoot.ClassName != form_.ClassName())
            Fail(ARoot.Line,
                 "the description is of a " + ARoot.ClassName + ", not of a " + form_.ClassName());
        form_.SetName(ARoot.Name);
        Assign(form_, ARoot, ClassOf(ARoot));
        for (const TFormElement& element : ARoot.Elements) Create(element);
    }

private:
    [[noreturn]] void Fail(int ALine, const std::string& AWhat) const {
        RaiseFormDescriptionError(source_, ALine, AWhat);
    }

    const TPublishedClass& ClassOf(const TFormElement& AElement) const {
        const TPublishedClass* published = classes_.Find(AElement.ClassName);
        if (published == nullptr)
            Fail(AElement.Line,
                 "unknown class " + AElement.ClassName + " (of " + AElement.Name + ")");
        return *published;
    }

    void Create(const TFormElement& AElement) {
        const TPublishedClass& published = ClassOf(AElement);
        // A class without a Create function is taken to be a form class.
        if (!published.Create)
            Fail(AElement.Line, AElement.Name + " is a " + published.Name +
                                    ", a form, which cannot be placed on a form");
        // Checked before creation. Names set by earlier calls are what a repeated one is found by,
        // and the form's own name is compared separately.
        if (form_.FindComponent(AElement.Name) != nullptr || AElement.Name == form_.Name())
            Fail(AElement.Line, "a second element named " + AElement.Name);
        // The parser accepts deeper nesting, but only the form itself may hold elements here.
        if (!AElement.Elements.empty())
            Fail(AElement.Elements.front().Line,
                 "a " + published.Name + " holds no elements (in " + AElement.Name + ")");
        TComponent* component = published.Create(&form_);
        component->SetName(AElement.Name);
        Assign(*component, AElement, published);
    }

    void Assign(TComponent& ATarget, const TFormElement& AElement,
                const TPublishedClass& AClass) const {
        for (const TFormSetting& setting : AElement.Settings) {
            const TPublishedSetting* published = AClass.Setting(setting.Name);
            if (published == nullptr)
                Fail(setting.Line, AClass.Name + " has no setting '" + setting.Name + "' (in " +
                                       AElement.Name + ")");
            // Fail throws from inside a handler, and handlers of the same try do not catch that,
            // so its message is not wrapped a second time. For a value of the wrong kind, Found()
            // names the offending part if it is set; otherwise the whole value is described, such
            // as "the number 5".
            try {
                published->Assign(ATarget, setting.Value, form_);
            } catch (const EFormValueError& wanted) {
                const std::string found =
                    wanted.Found().empty() ? setting.Value.Described() : wanted.Found();
                Fail(setting.Line, AElement.Name + "." + setting.Name + " wants " +
                                       wanted.Message() + ", not " + found);
            } catch (const Exception& refused) {
                Fail(setting.Line, AElement.Name + "." + setting.Name + " refuses " +
                                       setting.Value.Described() + ": " + refused.Message());
            }
        }
    }

    TForm& form_;
    const std::string& source_;
    const TPublishedClasses& classes_;
};

}  // namespace

void ReadFormDescription(TForm& AForm, const std::string& ADescription, const std::string& ASource,
                         const TPublishedClasses& AClasses) {
    TFormReader(AForm, ASource, AClasses).Read(ParseFormDescription(ADescription, ASource));
}

}  // namespace ko
