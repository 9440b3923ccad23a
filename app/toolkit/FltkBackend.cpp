#include "toolkit/FltkBackend.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Multiline_Input.H>
#include <FL/fl_ask.H>
#include <FL/x.H>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/Forms.h"
#include "toolkit/ScreenBackend.h"

namespace ko {

namespace {

// The font the form names, in FLTK's slot for a program's own font. fontconfig picks the
// nearest installed face when the named one is missing.
constexpr Fl_Font kFormFont = FL_FREE_FONT;

Fl_Color ScreenColor(TColor AColor) {
    switch (AColor) {
        case clBtnFace:
            return fl_rgb_color(240, 240, 240);
        case clWindow:
            return FL_WHITE;
        case clWindowText:
            return FL_BLACK;
        default:
            return fl_rgb_color(AColor & 0xFF, (AColor >> 8) & 0xFF, (AColor >> 16) & 0xFF);
    }
}

// FLTK keeps the pointer, not the text, so the name lives as long as the program; a leading
// space asks for the plain face.
void UseFormFont(const std::string& AName) {
    static std::string name;
    name = " " + AName;
    Fl::set_font(kFormFont, name.c_str());
}

// Pixels of a character for a font height: a negative height is the characters' own, a
// positive one includes the line's leading (about a fifth of it).
int FontPixels(const TFont& AFont) {
    return AFont.Height() < 0 ? -AFont.Height() : std::max(1, AFont.Height() * 4 / 5);
}

// FLTK reads '@' as the start of a symbol and '&' as a shortcut mark; a caption or a message
// shows its characters as they are.
std::string LiteralLabel(const std::string& AText) {
    std::string label;
    for (char c : AText) {
        if (c == '@' || c == '&') label += c;
        label += c;
    }
    return label;
}

// The window closes when the user closes it; Escape, which FLTK takes as a close, does not.
void WindowCallback(Fl_Widget* AWindow, void*) {
    if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
    AWindow->hide();
}

void ButtonCallback(Fl_Widget*, void* AButton) {
    static_cast<TButton*>(AButton)->Click();
}

// What the user types goes back into the memo's lines, so the program reads what the box shows.
void MemoCallback(Fl_Widget* AInput, void* AMemo) {
    TStringList* lines = static_cast<TMemo*>(AMemo)->Lines();
    lines->Clear();
    const std::string text = static_cast<Fl_Multiline_Input*>(AInput)->value();
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find('\n', start);
        lines->Add(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
}

// The FLTK window of a form, with its controls; the labels live as long as the widgets.
class TFltkWindow {
public:
    explicit TFltkWindow(TForm& AForm)
        : window_(AForm.ClientWidth(), AForm.ClientHeight(), nullptr) {
        UseFormFont(AForm.Font()->Name());
        window_.copy_label(AForm.Caption().c_str());
        window_.color(ScreenColor(AForm.Color()));
        window_.xclass("Project1");
        window_.callback(WindowCallback);
        for (TControl* control : AForm.ControlsInTabOrder()) Add(*control, *AForm.Font());
        window_.end();
    }

    void Show() { window_.show(); }

private:
    void Add(TControl& AControl, const TFont& AFont) {
        if (auto* memo = dynamic_cast<TMemo*>(&AControl)) return AddMemo(*memo, AFont);
        if (auto* button = dynamic_cast<TButton*>(&AControl)) return AddButton(*button, AFont);
    }

    void AddMemo(TMemo& AMemo, const TFont& AFont) {
        auto input = std::make_unique<Fl_Multiline_Input>(AMemo.Left(), AMemo.Top(), AMemo.Width(),
                                                          AMemo.Height());
        std::string text;
        for (int i = 0; i < AMemo.Lines()->Count(); ++i)
            text += (i > 0 ? "\n" : "") + AMemo.Lines()->Strings(i);
        input->value(text.c_str());
        input->textfont(kFormFont);
        input->textsize(FontPixels(AFont));
        input->textcolor(ScreenColor(AFont.Color()));
        input->color(ScreenColor(clWindow));
        input->when(FL_WHEN_CHANGED);
        input->callback(MemoCallback, &AMemo);
        widgets_.push_back(std::move(input));
    }

    void AddButton(TButton& AButton, const TFont& AFont) {
        auto button = std::make_unique<Fl_Button>(AButton.Left(), AButton.Top(), AButton.Width(),
                                                  AButton.Height());
        button->copy_label(LiteralLabel(AButton.Caption()).c_str());
        button->labelfont(kFormFont);
        button->labelsize(FontPixels(AFont));
        button->labelcolor(ScreenColor(AFont.Color()));
        button->color(ScreenColor(clBtnFace));
        button->callback(ButtonCallback, &AButton);
        widgets_.push_back(std::move(button));
    }

    Fl_Double_Window window_;
    // Made inside the window, which then holds them; freed before it, so it frees none twice.
    std::vector<std::unique_ptr<Fl_Widget>> widgets_;
};

}  // namespace

void TFltkBackend::Initialize() {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') throw EToolkitError("no display: DISPLAY is not set");
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) throw EToolkitError("cannot open the display " + std::string(name));
    fl_open_display(display);
    Fl::scheme("gtk+");
}

void TFltkBackend::Run(TApplication&, TForm& AMainForm) {
    // Every FLTK top-level window stands for itself on the taskbar, so the main form is there
    // whether or not the application asks for it.
    TFltkWindow window(AMainForm);
    window.Show();
    Fl::run();
}

void TFltkBackend::ShowMessage(const std::string& ATitle, const std::string& AText) {
    fl_message_title(ATitle.c_str());
    fl_close = "OK";
    fl_message("%s", LiteralLabel(AText).c_str());
}

std::unique_ptr<TToolkitBackend> NewScreenBackend() {
    return std::make_unique<TFltkBackend>();
}

std::string NoScreenAdvice() {
    return "The window needs an X display. Without a screen, run it under Xvfb:\n"
           "    xvfb-run -a ./run\n"
           "or see one press of its button with: ./run --press\n";
}

// A program started from a terminal writes to it already.
void AttachToStartingConsole() {}

}  // namespace ko
