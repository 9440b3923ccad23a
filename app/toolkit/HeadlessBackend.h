// A backend without a screen, for tests and for a look at the program on a machine without a
// display: it shows nothing, records each message box's text, and presses buttons by name.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "toolkit/ToolkitBackend.h"

namespace ko {

class TButton;

class THeadlessBackend : public TToolkitBackend {
public:
    /// With AEcho, each message box's text is also written there, one line each.
    explicit THeadlessBackend(std::ostream* AEcho = nullptr) : echo_(AEcho) {}

    void Initialize() override {}
    /// Presses the buttons given to PressWhenRun, in order, then ends as a closed window does.
    /// Raises EToolkitError for a name that is no button of AMainForm.
    void Run(TApplication& AApplication, TForm& AMainForm) override;
    /// Records AText (the user's OK is taken as given at once).
    void ShowMessage(const std::string& ATitle, const std::string& AText) override;

    /// Asks Run to press the button named AButtonName.
    void PressWhenRun(const std::string& AButtonName) { presses_.push_back(AButtonName); }
    /// Presses AButton now, as a click on it does.
    void Press(TButton& AButton);
    /// The texts of the message boxes shown so far, oldest first.
    const std::vector<std::string>& Messages() const { return messages_; }

private:
    std::ostream* echo_;
    std::vector<std::string> presses_;
    std::vector<std::string> messages_;
};

}  // namespace ko
