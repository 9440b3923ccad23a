// The window program: one window with a text box and a button that fetches the service's page
// over HTTPS. "Project1 --press" runs it without a screen instead: it presses the button once
// and prints what a user would have seen, and the result text.
#include <cstring>
#include <iostream>
#include <memory>

#include "Unit1.h"
#include "toolkit/HeadlessBackend.h"
#include "toolkit/ScreenBackend.h"

namespace {

using namespace ko;

int RunWindow() {
    const std::unique_ptr<TToolkitBackend> screen = NewScreenBackend();
    TApplication application(*screen);
    try {
        application.Initialize();
    } catch (const EToolkitError& failure) {
        std::cerr << "Project1: " << failure.Message() << ".\n" << NoScreenAdvice();
        return 1;
    }
    application.SetMainFormOnTaskbar(true);
    application.CreateForm<TForm1>();
    application.Run();
    return 0;
}

int PressOnce() {
    THeadlessBackend noScreen(&std::cout);
    TApplication application(noScreen);
    application.Initialize();
    application.SetMainFormOnTaskbar(true);
    TForm1* form = application.CreateForm<TForm1>();
    noScreen.PressWhenRun("Button2");
    std::cout << "pressing Button2: GET " << ServiceUrl() << "\n" << std::flush;
    application.Run();
    std::cout << "result text: \"" << form->LastResultText() << "\"\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    AttachToStartingConsole();
    const bool press = argc == 2 && std::strcmp(argv[1], "--press") == 0;
    if (argc > 1 && !press) {
        std::cerr << "usage: Project1 [--press]\n"
                     "  --press  no window: press the button once and print the message boxes\n"
                     "           and the result text\n";
        return 2;
    }
    try {
        return press ? PressOnce() : RunWindow();
    } catch (const ko::Exception& failure) {
        // A description that cannot be read stops the program before its window appears.
        std::cerr << "Project1: " << failure.Message() << "\n";
        return 1;
    }
}
