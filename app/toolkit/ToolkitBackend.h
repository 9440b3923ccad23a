// What puts the toolkit's forms on a screen: a backend builds the native window and controls
// from a form's settings, runs the message loop and shows message boxes. The FLTK backend (on
// X) and the Win32 one (on Windows) draw real windows; the headless one stands in for a screen
// in tests.
#pragma once

#include <string>

namespace ko {

class TApplication;
class TForm;

class TToolkitBackend {
public:
    virtual ~TToolkitBackend() = default;

    /// Readies the backend; raises EToolkitError when it cannot (no display).
    virtual void Initialize() = 0;
    /// Shows AMainForm of AApplication with its controls and runs the message loop until the
    /// form is closed. Clicks reach the controls' TButton::Click.
    virtual void Run(TApplication& AApplication, TForm& AMainForm) = 0;
    /// Shows ATitle and AText in a modal message box with one OK button; returns when the
    /// user closed it.
    virtual void ShowMessage(const std::string& ATitle, const std::string& AText) = 0;
};

}  // namespace ko
