// The toolkit's objects on the headless backend: presses, message boxes, and the default
// handling of a failure that leaves an event handler.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "toolkit/Forms.h"
#include "toolkit/HeadlessBackend.h"

namespace ko {
namespace {

TEST(ToolkitEvents, AFailureLeavingAClickIsShownAndTheProgramGoesOn) {
    THeadlessBackend backend;
    TApplication application(backend);
    TForm* form = application.CreateForm<TForm>();
    form->SetName("Form1");
    auto* button = new TButton(form);
    button->SetName("Button1");
    int clicks = 0;
    // The handler throws on its first call only. The second message can therefore appear only if
    // the first failure was turned into a message box and the run went on to the next press.
    button->SetOnClick([&](TComponent* Sender) {
        EXPECT_EQ(Sender, button);
        if (++clicks == 1) throw std::runtime_error("the first click fails");
        form->ShowMessage("the second click works");
    });
    // Presses are queued by name and carried out inside Run, in order, so two entries give two
    // clicks.
    backend.PressWhenRun("Button1");
    backend.PressWhenRun("Button1");
    application.Run();
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(backend.Messages(),
              (std::vector<std::string>{"the first click fails", "the second click works"}));

    // No element has this name. Unlike a failure inside a handler, this error leaves Run itself.
    backend.PressWhenRun("Button9");
    EXPECT_THROW(application.Run(), EToolkitError);
}

TEST(ToolkitEvents, AFormMissingAnElementItNeedsSaysWhich) {
    TForm form(nullptr);
    form.SetName("Form1");
    (new TMemo(&form))->SetName("Memo1");
    EXPECT_NO_THROW(form.Field<TMemo>("Memo1"));
    try {
        // The name exists but the class is wrong, and the message is worded as for an absent
        // element: the class wanted, then the name.
        form.Field<TButton>("Memo1");
        ADD_FAILURE() << "a memo passed for a button";
    } catch (const EToolkitError& missing) {
        EXPECT_EQ(missing.Message(), "TForm needs a TButton named Memo1 in its description");
    }
    // This form was made without an application, so there is nothing to show a box through and the
    // call throws.
    EXPECT_THROW(form.ShowMessage("no application"), EToolkitError);
}

}  // namespace
}  // namespace ko
