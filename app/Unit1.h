// The program's main window: a text box and a button whose press fetches the service's page
// over HTTPS with objects of its own, and keeps the result text (the page, or "$E " and the
// failure) where nothing shows it.
#pragma once

#include <string>

#include "toolkit/Forms.h"
#include "toolkit/PublishedClasses.h"

namespace ko {

class TKoHTTP;
class TKoSSLIOHandlerSocketOpenSSL;

/// The page every press fetches: https, the service host the build was given, port 8888.
std::string ServiceUrl();

class TForm1 : public TForm {
public:
    /// Made by TApplication::CreateForm; reads the window's stored description, which makes
    /// its controls and the two library components on it. Raises EFormDescriptionError when
    /// the description cannot be read, EToolkitError when it lacks one of the four elements.
    explicit TForm1(TComponent* AOwner);

    TMemo* Memo1 = nullptr;
    TButton* Button2 = nullptr;
    TKoSSLIOHandlerSocketOpenSSL* KoSSLIOHandlerSocketOpenSSL1 = nullptr;
    TKoHTTP* KoHTTP1 = nullptr;

    /// The fetch command: a fresh client and TLS handler per press, freed at its end. When the
    /// TLS layer cannot be made ready it says "Couldn't load ssl library! " in a message box and
    /// still tries the fetch; a failure becomes the result text "$E " and its message.
    void Button2Click(TComponent* Sender);
    /// The result text of the last press ("" before the first).
    const std::string& LastResultText() const { return lastResultText_; }

    TNotifyEvent PublishedMethod(const std::string& AName) override;

    /// The window's stored description, as the program carries it.
    static const std::string& Description();
    /// The classes that description may name.
    static const TPublishedClasses& Classes();

private:
    std::string lastResultText_;
};

}  // namespace ko
