#include "toolkit/Forms.h"

#include <algorithm>

#include "toolkit/ToolkitBackend.h"

namespace ko {

void TButton::Click() {
    if (!onClick_) return;
    try {
        onClick_(this);
    } catch (const std::exception& failure) {
        // As a toolkit does with any event: the failure is shown, the program goes on.
        TForm* form = dynamic_cast<TForm*>(Owner());
        TApplication* application = form != nullptr ? form->Application() : nullptr;
        // With no form or no application there is nowhere to show the failure, so the same
        // exception goes on to the caller of Click.
        if (application == nullptr) throw;
        application->HandleException(failure);
    }
}

TNotifyEvent TForm::PublishedMethod(const std::string&) {
    return {};
}

TApplication* TForm::Application() const {
    return dynamic_cast<TApplication*>(Owner());
}

void TForm::ShowMessage(const std::string& AText) const {
    TApplication* application = Application();
    if (application == nullptr)
        throw EToolkitError(Name() + " has no application to show a message box with");
    application->ShowMessage(AText);
}

// Names are compared exactly, case included, and the first match wins.
TComponent* TForm::FindComponent(const std::string& AName) const {
    for (int i = 0; i < ComponentCount(); ++i)
        if (Components(i)->Name() == AName) return Components(i);
    return nullptr;
}

void TForm::RaiseMissingField(const std::string& AName, const std::string& AClassName) const {
    throw EToolkitError(ClassName() + " needs a " + AClassName + " named " + AName +
                        " in its description");
}

TApplication::TApplication(TToolkitBackend& ABackend) : TComponent(nullptr), backend_(ABackend) {}

TApplication::~TApplication() {
    // The forms go while the application is whole: their components may still reach it.
    DestroyComponents();
}

void TApplication::Initialize() {
    backend_.Initialize();
}

void TApplication::Run() {
    if (mainForm_ != nullptr) backend_.Run(*this, *mainForm_);
}

void TApplication::ShowMessage(const std::string& AText) {
    backend_.ShowMessage(title_, AText);
}

void TApplication::HandleException(const std::exception& AFailure) {
    ShowMessage(AFailure.what());
}

void TApplication::Notification(TComponent* AComponent, TOperation Operation) {
    // Run tests this pointer, so clearing it when the main form goes keeps Run from using a freed
    // form.
    if (Operation == opRemove && AComponent == mainForm_) mainForm_ = nullptr;
}

std::vector<TControl*> TForm::ControlsInTabOrder() {
    std::vector<TControl*> controls;
    for (int i = 0; i < ComponentCount(); ++i)
        if (auto* control = dynamic_cast<TControl*>(Components(i))) controls.push_back(control);
    std::stable_sort(controls.begin(), controls.end(),
                     [](TControl* a, TControl* b) { return a->TabOrder() < b->TabOrder(); });
    return controls;
}

}  // namespace ko
