#include "toolkit/Win32Backend.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ko/platform/OSServices.h"
#include "ko/platform/ScopeGuard.h"
#include "toolkit/Forms.h"
#include "toolkit/ScreenBackend.h"

// After the toolkit's headers: <windows.h> makes DEFAULT_CHARSET a macro, which would rewrite
// the toolkit's own constant of that name.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <commctrl.h>

namespace ko {

namespace {

constexpr char kFormClassName[] = "TKoForm";
// A sizeable window with a caption, as a form is by default, whose own painting leaves its
// controls alone.
constexpr DWORD kFormStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
// The main window stands for the program on the taskbar itself: no hidden application window
// owns it. Tab and the arrows move between its controls.
constexpr DWORD kFormExStyle = WS_EX_APPWINDOW | WS_EX_CONTROLPARENT;
// Past IDOK and IDCANCEL, which IsDialogMessage sends for Return and Escape: neither key may
// reach a control of the form by its number.
constexpr int kFirstControlId = 100;

// The system's text for AError without its full stop, then the number.
std::string SystemReason(DWORD AError) {
    std::string reason = SystemErrorText(AError);
    if (!reason.empty() && reason.back() == '.') reason.pop_back();
    return (reason.empty() ? "" : reason + " ") + "(error " + std::to_string(AError) + ")";
}

bool IsSystemColor(TColor AColor) {
    return (AColor & clSystemColor) == clSystemColor;
}

// A system colour's index is the system's own (COLOR_BTNFACE and the others).
COLORREF ScreenColor(TColor AColor) {
    return IsSystemColor(AColor) ? GetSysColor(AColor & 0xFF) : AColor & 0xFFFFFF;
}

// A brush of one colour: the system's own for a system colour, which follows the user's
// colour scheme and is never freed.
class TBrush {
public:
    explicit TBrush(TColor AColor)
        : owned_(!IsSystemColor(AColor)),
          handle_(owned_ ? CreateSolidBrush(ScreenColor(AColor))
                         : GetSysColorBrush(AColor & 0xFF)) {}
    TBrush(const TBrush&) = delete;
    TBrush& operator=(const TBrush&) = delete;
    ~TBrush() {
        if (owned_) DeleteObject(handle_);
    }

    HBRUSH Handle() const { return handle_; }

private:
    bool owned_;
    HBRUSH handle_;
};

HFONT NewFont(const TFont& AFont) {
    const TFontStyles style = AFont.Style();
    return CreateFontA(AFont.Height(), 0, 0, 0, style.Contains(fsBold) ? FW_BOLD : FW_NORMAL,
                       style.Contains(fsItalic), style.Contains(fsUnderline),
                       style.Contains(fsStrikeOut), AFont.Charset(), OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                       AFont.Name().c_str());
}

// A button's caption shows its characters as they are: '&' would mark a shortcut key.
std::string LiteralCaption(const std::string& AText) {
    std::string caption;
    for (char c : AText) {
        if (c == '&') caption += c;
        caption += c;
    }
    return caption;
}

// The box shows the lines one under the other, without a line end after the last, which would
// show as an empty line of its own.
std::string MemoText(const TMemo& AMemo) {
    std::string text;
    for (int i = 0; i < AMemo.Lines()->Count(); ++i)
        text += (i > 0 ? "\r\n" : "") + AMemo.Lines()->Strings(i);
    return text;
}

std::string WindowText(HWND AWindow) {
    std::string text(GetWindowTextLengthA(AWindow) + 1, '\0');
    text.resize(GetWindowTextA(AWindow, text.data(), static_cast<int>(text.size())));
    return text;
}

// The size of the whole window whose client area is the form's.
SIZE WindowSizeFor(const TForm& AForm) {
    RECT frame{0, 0, AForm.ClientWidth(), AForm.ClientHeight()};
    AdjustWindowRectEx(&frame, kFormStyle, FALSE, kFormExStyle);
    return {frame.right - frame.left, frame.bottom - frame.top};
}

// The native window of a form with its controls, for one Run.
class TFormWindow {
public:
    explicit TFormWindow(TForm& AForm)
        : form_(AForm), background_(AForm.Color()), font_(NewFont(*AForm.Font())) {}
    TFormWindow(const TFormWindow&) = delete;
    TFormWindow& operator=(const TFormWindow&) = delete;
    ~TFormWindow() {
        if (handle_ != nullptr) DestroyWindow(handle_);
        DeleteObject(font_);
    }

    /// Makes the window and its controls, hidden; raises EToolkitError with the system's reason
    /// when one cannot be made.
    void Create() {
        const SIZE size = WindowSizeFor(form_);
        CreateWindowExA(kFormExStyle, kFormClassName, form_.Caption().c_str(), kFormStyle,
                        CW_USEDEFAULT, CW_USEDEFAULT, size.cx, size.cy, nullptr, nullptr,
                        GetModuleHandleA(nullptr), this);
        if (handle_ == nullptr)
            throw EToolkitError("cannot make the window of " + form_.Name() + ": " +
                                SystemReason(GetLastError()));
        SendMessageA(handle_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
        // Made in tab order: the order of the children is the order the focus moves in.
        int id = kFirstControlId;
        for (TControl* control : form_.ControlsInTabOrder()) Add(*control, id++);
    }

    HWND Handle() const { return handle_; }
    void Show() {
        ShowWindow(handle_, SW_SHOWDEFAULT);
        UpdateWindow(handle_);
    }
    /// A failure that left an event handler; it waits here for Run, because an exception
    /// cannot pass through the system's code between DispatchMessage and the window procedure.
    std::exception_ptr Failure() const { return failure_; }

    static LRESULT CALLBACK Procedure(HWND AWindow, UINT AMessage, WPARAM AWParam, LPARAM ALParam) {
        if (AMessage == WM_NCCREATE) {
            auto* created = static_cast<TFormWindow*>(
                reinterpret_cast<CREATESTRUCTA*>(ALParam)->lpCreateParams);
            created->handle_ = AWindow;
            SetWindowLongPtrA(AWindow, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created));
        }
        auto* window = reinterpret_cast<TFormWindow*>(GetWindowLongPtrA(AWindow, GWLP_USERDATA));
        if (window == nullptr) return DefWindowProcA(AWindow, AMessage, AWParam, ALParam);
        try {
            return window->HandleMessage(AMessage, AWParam, ALParam);
        } catch (...) {
            window->failure_ = std::current_exception();
            DestroyWindow(AWindow);
            return 0;
        }
    }

private:
    LRESULT HandleMessage(UINT AMessage, WPARAM AWParam, LPARAM ALParam) {
        switch (AMessage) {
            case WM_COMMAND:
                Command(HIWORD(AWParam), reinterpret_cast<HWND>(ALParam));
                return 0;
            case WM_ERASEBKGND:
                return EraseBackground(reinterpret_cast<HDC>(AWParam));
            case WM_CTLCOLORBTN:
            case WM_CTLCOLORSTATIC:
                // What a control leaves unpainted around itself is the form's.
                return reinterpret_cast<LRESULT>(background_.Handle());
            case WM_CTLCOLOREDIT:
                return EditColors(reinterpret_cast<HDC>(AWParam));
            case WM_ACTIVATE:
                if (LOWORD(AWParam) == WA_INACTIVE) RememberFocus();
                break;
            case WM_SETFOCUS:
                RestoreFocus();
                return 0;
            case WM_NEXTDLGCTL:
                MoveFocus(AWParam, ALParam);
                return 0;
            case WM_DESTROY:
                PostQuitMessage(0);
                return 0;
            case WM_NCDESTROY:
                return Forget(AWParam, ALParam);
        }
        return DefWindowProcA(handle_, AMessage, AWParam, ALParam);
    }

    // The last message of the window: the object, which may outlive it, no longer answers
    // for it.
    LRESULT Forget(WPARAM AWParam, LPARAM ALParam) {
        HWND closing = handle_;
        handle_ = nullptr;
        SetWindowLongPtrA(closing, GWLP_USERDATA, 0);
        return DefWindowProcA(closing, WM_NCDESTROY, AWParam, ALParam);
    }

    void Add(TControl& AControl, int AId) {
        if (auto* memo = dynamic_cast<TMemo*>(&AControl)) memos_[AddMemo(*memo, AId)] = memo;
        if (auto* button = dynamic_cast<TButton*>(&AControl))
            buttons_[AddButton(*button, AId)] = button;
    }

    HWND AddMemo(TMemo& AMemo, int AId) {
        // Return makes a new line in the box, as in a text editor, rather than pressing a
        // button of the form.
        constexpr DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | ES_MULTILINE |
                                ES_AUTOVSCROLL | ES_WANTRETURN;
        return AddChild(WS_EX_CLIENTEDGE, "EDIT", MemoText(AMemo), style, AMemo, AId);
    }

    HWND AddButton(TButton& AButton, int AId) {
        constexpr DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
        return AddChild(0, "BUTTON", LiteralCaption(AButton.Caption()), style, AButton, AId);
    }

    HWND AddChild(DWORD AExStyle, const char* AClass, const std::string& AText, DWORD AStyle,
                  const TControl& AControl, int AId) {
        HWND child = CreateWindowExA(AExStyle, AClass, AText.c_str(), AStyle, AControl.Left(),
                                     AControl.Top(), AControl.Width(), AControl.Height(), handle_,
                                     reinterpret_cast<HMENU>(static_cast<INT_PTR>(AId)),
                                     GetModuleHandleA(nullptr), nullptr);
        if (child == nullptr)
            throw EToolkitError("cannot make " + AControl.Name() + " on " + form_.Name() + ": " +
                                SystemReason(GetLastError()));
        SendMessageA(child, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
        return child;
    }

    void Command(WORD ANotification, HWND AControl) {
        if (ANotification == BN_CLICKED && buttons_.contains(AControl)) buttons_[AControl]->Click();
        // What the user types goes back into the memo's lines, so the program reads what the
        // box shows.
        if (ANotification == EN_CHANGE && memos_.contains(AControl))
            memos_[AControl]->Lines()->SetText(WindowText(AControl));
    }

    LRESULT EraseBackground(HDC ADevice) {
        RECT client;
        GetClientRect(handle_, &client);
        FillRect(ADevice, &client, background_.Handle());
        return 1;
    }

    LRESULT EditColors(HDC ADevice) {
        SetTextColor(ADevice, ScreenColor(form_.Font()->Color()));
        SetBkColor(ADevice, GetSysColor(COLOR_WINDOW));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
    }

    // The system gives the keyboard back to the window, not to the control that had it, when
    // the window is active again (after a message box, or another program): the control gets
    // it back here; the first in tab order when none had it yet.
    void RememberFocus() {
        HWND focused = GetFocus();
        if (focused != nullptr && IsChild(handle_, focused)) focused_ = focused;
    }
    void RestoreFocus() {
        HWND target = focused_ != nullptr && IsWindow(focused_)
                          ? focused_
                          : GetNextDlgTabItem(handle_, nullptr, FALSE);
        if (target != nullptr) SetFocus(target);
    }

    // A multi-line edit asks its parent for the next control on Tab, as it would a dialog box.
    void MoveFocus(WPARAM AWParam, LPARAM ALParam) {
        HWND target = ALParam != 0 ? reinterpret_cast<HWND>(AWParam)
                                   : GetNextDlgTabItem(handle_, GetFocus(), AWParam != 0);
        if (target != nullptr) SetFocus(target);
    }

    TForm& form_;
    TBrush background_;
    HFONT font_;
    HWND handle_ = nullptr;
    HWND focused_ = nullptr;
    std::map<HWND, TMemo*> memos_;
    std::map<HWND, TButton*> buttons_;
    std::exception_ptr failure_;
};

// The form has no Cancel button, so Escape closes nothing; a multi-line edit would ask its
// parent to close, as it asks a dialog box.
bool IsEscapeKey(const MSG& AMessage) {
    return AMessage.message == WM_KEYDOWN && AMessage.wParam == VK_ESCAPE;
}

void RunMessageLoop(HWND AWindow) {
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        if (IsEscapeKey(message)) continue;
        // Tab and the arrow keys move the focus between the controls as in a dialog.
        if (IsWindow(AWindow) && IsDialogMessageA(AWindow, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

bool HasStandardHandle(DWORD AWhich) {
    HANDLE handle = GetStdHandle(AWhich);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
           GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

}  // namespace

TWin32Backend::~TWin32Backend() {
    if (registered_) UnregisterClassA(kFormClassName, GetModuleHandleA(nullptr));
}

void TWin32Backend::Initialize() {
    // The controls are the system's own classes, which work without it; it loads the common
    // controls whose look the program's manifest asks for.
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    if (registered_) return;
    WNDCLASSEXA formClass{};
    formClass.cbSize = sizeof formClass;
    formClass.lpfnWndProc = TFormWindow::Procedure;
    formClass.hInstance = GetModuleHandleA(nullptr);
    formClass.hIcon = LoadIconA(nullptr, reinterpret_cast<LPCSTR>(IDI_APPLICATION));
    formClass.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    formClass.lpszClassName = kFormClassName;
    if (RegisterClassExA(&formClass) == 0)
        throw EToolkitError("cannot register the window class " + std::string(kFormClassName) +
                            ": " + SystemReason(GetLastError()));
    registered_ = true;
}

void TWin32Backend::Run(TApplication&, TForm& AMainForm) {
    // The main window stands for the program on the taskbar (kFormExStyle) whether or not the
    // application asks for it: no hidden application window is ever made in its place.
    TFormWindow window(AMainForm);
    window.Create();
    mainWindow_ = window.Handle();
    TScopeExit forget([this] { mainWindow_ = nullptr; });
    window.Show();
    RunMessageLoop(window.Handle());
    if (window.Failure()) std::rethrow_exception(window.Failure());
}

void TWin32Backend::ShowMessage(const std::string& ATitle, const std::string& AText) {
    // Without a window of the program to be modal to, the box holds up the program's windows
    // all the same.
    const HWND owner = mainWindow_ != nullptr && IsWindow(mainWindow_) ? mainWindow_ : nullptr;
    MessageBoxA(owner, AText.c_str(), ATitle.c_str(), MB_OK | (owner ? 0 : MB_TASKMODAL));
}

std::unique_ptr<TToolkitBackend> NewScreenBackend() {
    return std::make_unique<TWin32Backend>();
}

std::string NoScreenAdvice() {
    return "The window cannot be shown. Without it, see one press of its button with:\n"
           "    Project1 --press\n";
}

// A GUI program's output reaches the console it was started from only when it was redirected
// there; otherwise it is sent to that console here, when there is one.
void AttachToStartingConsole() {
    const bool outputLost = !HasStandardHandle(STD_OUTPUT_HANDLE);
    const bool errorLost = !HasStandardHandle(STD_ERROR_HANDLE);
    if (!(outputLost || errorLost) || !AttachConsole(ATTACH_PARENT_PROCESS)) return;
    if (outputLost) std::freopen("CONOUT$", "w", stdout);
    if (errorLost) std::freopen("CONOUT$", "w", stderr);
}

}  // namespace ko
