// The backend that draws real windows with the Win32 API, for the Windows build. The only code
// of the program that includes <windows.h>.
#pragma once

#include <string>

#include "toolkit/ToolkitBackend.h"

// The system's window handle, declared as <windows.h> declares it, so that this header needs
// none of the system's headers.
struct HWND__;

namespace ko {

class TWin32Backend : public TToolkitBackend {
public:
    TWin32Backend() = default;
    TWin32Backend(const TWin32Backend&) = delete;
    TWin32Backend& operator=(const TWin32Backend&) = delete;
    /// Lets go of the window class that Initialize registered.
    ~TWin32Backend() override;

    /// Readies the common controls and registers the class of the form windows; raises
    /// EToolkitError with the system's reason when the class cannot be registered (as when
    /// another backend of the program holds it).
    void Initialize() override;
    /// Builds the window from the form (client size, caption, colour, font, its memos and
    /// buttons in tab order) and runs the message loop until the window is closed. A failure
    /// that leaves an event handler closes the window and is raised here.
    void Run(TApplication& AApplication, TForm& AMainForm) override;
    /// A MessageBox with one OK button, modal to the running main window.
    void ShowMessage(const std::string& ATitle, const std::string& AText) override;

private:
    bool registered_ = false;
    HWND__* mainWindow_ = nullptr;
};

}  // namespace ko
