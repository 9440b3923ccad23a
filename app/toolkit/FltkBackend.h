// The backend that draws real windows with FLTK on an X display. The only code of the program
// that includes FLTK.
#pragma once

#include <string>

#include "toolkit/ToolkitBackend.h"

namespace ko {

class TFltkBackend : public TToolkitBackend {
public:
    /// Opens the display that DISPLAY names; raises EToolkitError naming it when it cannot.
    void Initialize() override;
    /// Builds the window from the form (client size, caption, colour, font, its memos and
    /// buttons in tab order) and runs FLTK's loop until the window is closed.
    void Run(TApplication& AApplication, TForm& AMainForm) override;
    void ShowMessage(const std::string& ATitle, const std::string& AText) override;
};

}  // namespace ko
