#include "Unit1.h"

#include <memory>

#include "KoPublished.h"
#include "ko/http/KoHTTP.h"
#include "ko/tls/KoSSLOpenSSL.h"
#include "toolkit/FormReader.h"

// Made by the build from Unit1.dfm.
extern const char* const kUnit1Description;

namespace ko {

namespace {

// The objects of one press. The client is made first and freed first: freeing it closes and
// lets go of the handler while the handler is still whole.
struct TPressObjects {
    std::unique_ptr<TKoHTTP> Http = std::make_unique<TKoHTTP>(nullptr);
    std::unique_ptr<TKoSSLIOHandlerSocketOpenSSL> Tls =
        std::make_unique<TKoSSLIOHandlerSocketOpenSSL>(nullptr);

    TPressObjects() = default;
    TPressObjects(const TPressObjects&) = delete;
    TPressObjects& operator=(const TPressObjects&) = delete;
    ~TPressObjects() { Http.reset(); }
};

}  // namespace

std::string ServiceUrl() {
    return std::string("https://") + KO_SERVICE_HOST + ":8888/pls/wzam/htm_db.callhpage";
}

TForm1::TForm1(TComponent* AOwner) : TForm(AOwner) {
    ReadFormDescription(*this, Description(), "Unit1.dfm", Classes());
    Memo1 = Field<TMemo>("Memo1");
    Button2 = Field<TButton>("Button2");
    KoSSLIOHandlerSocketOpenSSL1 =
        Field<TKoSSLIOHandlerSocketOpenSSL>("KoSSLIOHandlerSocketOpenSSL1");
    KoHTTP1 = Field<TKoHTTP>("KoHTTP1");
}

void TForm1::Button2Click(TComponent*) {
    TPressObjects press;
    std::string result;
    try {
        press.Http->Request()->SetContentType("text/html");
        press.Http->SetIOHandler(press.Tls.get());
        try {
            press.Tls->StartTls();
        } catch (...) {
            // Why it failed is dropped: the fetch below fails in the TLS layer and says so.
            ShowMessage("Couldn't load ssl library! ");
        }
        result = press.Http->GetText(ServiceUrl() + "");
    } catch (const Exception& failure) {
        result = "$E " + failure.Message();
    }
    lastResultText_ = result;
}

TNotifyEvent TForm1::PublishedMethod(const std::string& AName) {
    if (AName == "Button2Click") return [this](TComponent* Sender) { Button2Click(Sender); };
    return TForm::PublishedMethod(AName);
}

const std::string& TForm1::Description() {
    static const std::string description = kUnit1Description;
    return description;
}

const TPublishedClasses& TForm1::Classes() {
    static const TPublishedClasses classes = [] {
        TPublishedClasses all = ToolkitClasses();
        all.Add(FormClass("TForm1"));
        all.Add(PublishedTlsHandler());
        all.Add(PublishedHTTPClient());
        return all;
    }();
    return classes;
}

}  // namespace ko
