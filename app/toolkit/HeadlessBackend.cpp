/*
 * Plays the user's part: Run finds each queued button by name and clicks it, and message boxes
 * raised on the way are recorded without waiting.
 */
#include "toolkit/HeadlessBackend.h"

#include "toolkit/Forms.h"

namespace ko {

void THeadlessBackend::Run(TApplication&, TForm& AMainForm) {
    for (const std::string& name : presses_) {
        auto* button = dynamic_cast<TButton*>(AMainForm.FindComponent(name));
        if (button == nullptr)
            throw EToolkitError(AMainForm.Name() + " has no button named " + name);
        Press(*button);
    }
    // A throw above skips this, leaving the queue whole, pressed names included.
    presses_.clear();
}

void THeadlessBackend::ShowMessage(const std::string&, const std::string& AText) {
    messages_.push_back(AText);
    if (echo_ != nullptr) *echo_ << "message box: \"" << AText << "\"\n" << std::flush;
}

void THeadlessBackend::Press(TButton& AButton) {
    AButton.Click();
}

}  // namespace ko
