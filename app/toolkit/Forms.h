// The window toolkit's objects as the program sees them: the application, its forms and the
// controls on them. They hold the settings and run the events; what appears on a screen is the
// business of a backend (ToolkitBackend.h), which builds it from these objects.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

#include "ko/platform/Component.h"
#include "ko/platform/EnumSet.h"
#include "ko/platform/Exception.h"
#include "ko/platform/StringList.h"

namespace ko {

class TToolkitBackend;
class TApplication;

/// A failure of the toolkit itself: no display to show a window on, a press of a control that
/// is not there.
KO_PLATFORM_EXCEPTION(EToolkitError, Exception);

/// A colour: 0x00BBGGRR, or a system colour (clSystemColor plus the colour's index), which a
/// backend maps to the screen's own.
using TColor = std::uint32_t;
inline constexpr TColor clSystemColor = 0xFF000000;
inline constexpr TColor clWindow = clSystemColor | 5;
inline constexpr TColor clWindowText = clSystemColor | 8;
inline constexpr TColor clBtnFace = clSystemColor | 15;
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clWhite = 0xFFFFFF;

enum TFontStyle { fsBold, fsItalic, fsUnderline, fsStrikeOut };
using TFontStyles = TSet<TFontStyle>;
inline constexpr int DEFAULT_CHARSET = 1;

/// The font of a form's text. Height is negative for the height of the characters in pixels
/// (-11 is 8 points at 96 pixels per inch), positive for the height of the whole line.
class TFont {
public:
    const std::string& Name() const { return name_; }
    void SetName(const std::string& AValue) { name_ = AValue; }
    int Height() const { return height_; }
    void SetHeight(int AValue) { height_ = AValue; }
    int Charset() const { return charset_; }
    void SetCharset(int AValue) { charset_ = AValue; }
    TColor Color() const { return color_; }
    void SetColor(TColor AValue) { color_ = AValue; }
    TFontStyles Style() const { return style_; }
    void SetStyle(TFontStyles AValue) { style_ = AValue; }

private:
    std::string name_ = "Tahoma";
    int height_ = -11;
    int charset_ = DEFAULT_CHARSET;
    TColor color_ = clWindowText;
    TFontStyles style_;
};

/// What a click calls: the control that was clicked is the sender.
using TNotifyEvent = std::function<void(TComponent* Sender)>;

/// A visible control on a form, placed in the form's client area.
class TControl : public TComponent {
public:
    using TComponent::TComponent;

    int Left() const { return left_; }
    void SetLeft(int AValue) { left_ = AValue; }
    int Top() const { return top_; }
    void SetTop(int AValue) { top_ = AValue; }
    int Width() const { return width_; }
    void SetWidth(int AValue) { width_ = AValue; }
    int Height() const { return height_; }
    void SetHeight(int AValue) { height_ = AValue; }
    /// The control's place in the order the keyboard focus moves in.
    int TabOrder() const { return tabOrder_; }
    void SetTabOrder(int AValue) { tabOrder_ = AValue; }

private:
    int left_ = 0;
    int top_ = 0;
    int width_ = 0;
    int height_ = 0;
    int tabOrder_ = 0;
};

/// A multi-line text box.
class TMemo : public TControl {
public:
    using TControl::TControl;

    /// The lines the box shows; what the user types in the box comes back here.
    TStringList* Lines() { return &lines_; }
    const TStringList* Lines() const { return &lines_; }

private:
    TStringList lines_;
};

/// A push button.
class TButton : public TControl {
public:
    using TControl::TControl;

    const std::string& Caption() const { return caption_; }
    void SetCaption(const std::string& AValue) { caption_ = AValue; }
    const TNotifyEvent& OnClick() const { return onClick_; }
    void SetOnClick(TNotifyEvent AValue) { onClick_ = std::move(AValue); }

    /// Runs OnClick, as a press of the button does. A failure that leaves the handler goes to
    /// the application's default handling (a message box with its text), as every event's does.
    void Click();

private:
    std::string caption_;
    TNotifyEvent onClick_;
};

/// A window. Its settings and controls come from its stored description (FormReader.h); the
/// components on it (visible or not) are owned by it and freed with it.
class TForm : public TComponent {
public:
    /// AOwner is the application (forms are made by TApplication::CreateForm) or, in tests,
    /// nothing.
    explicit TForm(TComponent* AOwner) : TComponent(AOwner) {}

    const std::string& Caption() const { return caption_; }
    void SetCaption(const std::string& AValue) { caption_ = AValue; }
    int ClientWidth() const { return clientWidth_; }
    void SetClientWidth(int AValue) { clientWidth_ = AValue; }
    int ClientHeight() const { return clientHeight_; }
    void SetClientHeight(int AValue) { clientHeight_ = AValue; }
    TColor Color() const { return color_; }
    void SetColor(TColor AValue) { color_ = AValue; }
    TFont* Font() { return &font_; }
    const TFont* Font() const { return &font_; }
    /// The height of a line of the font, as the form was laid out with; kept, not applied.
    int TextHeight() const { return textHeight_; }
    void SetTextHeight(int AValue) { textHeight_ = AValue; }
    int PixelsPerInch() const { return pixelsPerInch_; }
    void SetPixelsPerInch(int AValue) { pixelsPerInch_ = AValue; }

    /// The controls on the form in the order the keyboard focus moves through them (TabOrder;
    /// equal places keep the order they were made in), as a backend lays them out.
    std::vector<TControl*> ControlsInTabOrder();

    /// The event handler the form publishes under AName (what a description's "OnClick =
    /// Button2Click" names); an empty handler when it publishes none by that name.
    virtual TNotifyEvent PublishedMethod(const std::string& AName);

    /// The application that made the form; nullptr for a form made without one.
    TApplication* Application() const;
    /// Shows AText in a modal message box with one OK button and returns when it is closed.
    /// Raises EToolkitError for a form without an application.
    void ShowMessage(const std::string& AText) const;

    /// The owned component named AName as a T; raises EToolkitError naming the form, the
    /// component and the class when there is none of that class.
    template <class T>
    T* Field(const std::string& AName) const {
        T* found = dynamic_cast<T*>(FindComponent(AName));
        if (found == nullptr) RaiseMissingField(AName, ClassNameOf(typeid(T)));
        return found;
    }
    /// The owned component named AName, nullptr for none.
    TComponent* FindComponent(const std::string& AName) const;

private:
    [[noreturn]] void RaiseMissingField(const std::string& AName,
                                        const std::string& AClassName) const;

    std::string caption_;
    int clientWidth_ = 0;
    int clientHeight_ = 0;
    TColor color_ = clBtnFace;
    TFont font_;
    int textHeight_ = 13;
    int pixelsPerInch_ = 96;
};

/// The program's application object: it makes the forms, owns them, and runs the message loop
/// of its backend until the main form is closed.
class TApplication : public TComponent {
public:
    explicit TApplication(TToolkitBackend& ABackend);
    ~TApplication() override;

    /// Readies the backend (for a screen: opens the display). Raises EToolkitError when it
    /// cannot.
    void Initialize();
    /// Whether the main form itself stands for the program on the taskbar (instead of a hidden
    /// application window).
    bool MainFormOnTaskbar() const { return mainFormOnTaskbar_; }
    void SetMainFormOnTaskbar(bool AValue) { mainFormOnTaskbar_ = AValue; }
    /// The title of the program: the caption of its message boxes.
    const std::string& Title() const { return title_; }
    void SetTitle(const std::string& AValue) { title_ = AValue; }

    /// Makes a form of class F owned by the application; the first one made is the main form.
    template <class F>
    F* CreateForm() {
        F* form = new F(this);
        if (mainForm_ == nullptr) mainForm_ = form;
        return form;
    }
    TForm* MainForm() const { return mainForm_; }
    /// Shows the main form and runs the message loop until it is closed; returns at once
    /// without one.
    void Run();

    void ShowMessage(const std::string& AText);
    /// The default handling of a failure that left an event handler: a message box with its
    /// text.
    void HandleException(const std::exception& AFailure);
    TToolkitBackend& Backend() const { return backend_; }

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    TToolkitBackend& backend_;
    TForm* mainForm_ = nullptr;
    bool mainFormOnTaskbar_ = false;
    std::string title_ = "Project1";
};

}  // namespace ko
