// The stored form description: its text read into elements, and a form built from it, where
// every fault is refused with a message that names it and its line; the window program's own
// form holds every value of its description.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Unit1.h"
#include "ko/http/KoHTTP.h"
#include "ko/tls/KoSSLOpenSSL.h"
#include "toolkit/FormReader.h"
#include "toolkit/HeadlessBackend.h"

namespace ko {
namespace {

// Parses one description that mixes text, number, set, name and list values with a nested element,
// then checks the resulting tree. Only the parser runs here: no form is built, so the class and
// setting names need not exist.
TEST(FormDescriptionText, ReadsEveryKindOfValueWithItsLine) {
    const TFormElement root = ParseFormDescription(
        "object Form1: TForm1\n"
        "  Caption = 'it''s'#13#10'two' +\n"
        "    ' lines'\n"
        "  Font.Height = -11\n"
        "  Font.Style = [fsBold, fsItalic]\n"
        "  Empty = []\n"
        "  OnClick = Button2Click\n"
        "  object Memo1: TMemo\n"
        "    Lines.Strings = (\n"
        "      'one'\n"
        "      '')\n"
        "  end\n"
        "end\n",
        "test.dfm");
    EXPECT_EQ(root.Name, "Form1");
    EXPECT_EQ(root.ClassName, "TForm1");
    // ASSERT stops the test here when the count is wrong, since the checks below index into the
    // vector. The nested memo's own setting is not among the five.
    ASSERT_EQ(root.Settings.size(), 5u);
    // A doubled quote stands for one quote, #13#10 adds the line break between the quoted pieces,
    // and '+' continues the text on the next line: it's, CR LF, two, then " lines".
    EXPECT_EQ(root.Settings[0].Value.Text, "it's\r\ntwo lines");
    EXPECT_EQ(root.Settings[1].Name, "Font.Height");
    EXPECT_EQ(root.Settings[1].Value.Number, -11);
    EXPECT_EQ(root.Settings[1].Line, 4);
    EXPECT_EQ(root.Settings[2].Value.Kind, TFormValue::vkSet);
    EXPECT_EQ(root.Settings[2].Value.Items, (std::vector<std::string>{"fsBold", "fsItalic"}));
    // An empty pair of brackets is a set without items, not a missing value.
    EXPECT_TRUE(root.Settings[3].Value.Items.empty());
    EXPECT_EQ(root.Settings[4].Value.Kind, TFormValue::vkName);
    EXPECT_EQ(root.Settings[4].Value.Text, "Button2Click");
    ASSERT_EQ(root.Elements.size(), 1u);
    const TFormElement& memo = root.Elements[0];
    EXPECT_EQ(memo.Line, 8);
    ASSERT_EQ(memo.Settings.size(), 1u);
    EXPECT_EQ(memo.Settings[0].Value.Kind, TFormValue::vkList);
    // The empty quoted text counts as an item of its own, even with the closing parenthesis right
    // behind it.
    EXPECT_EQ(memo.Settings[0].Value.Items, (std::vector<std::string>{"one", ""}));
}

// A plain form read with the window program's classes; each description holds one fault.
TEST(FormDescriptionReader, RefusesEachFaultNamingItAndItsLine) {
    struct TCase {
        const char* What;
        std::string Body;  // between "object Form1: TForm" and "end"
        std::string Message;
    };
    const TCase cases[] = {
        {"an unknown class", "  object Grid1: TStringGrid\n  end\n",
         "test.dfm line 2: unknown class TStringGrid (of Grid1)"},
        {"an unknown setting", "  object Memo1: TMemo\n    Colour = clRed\n  end\n",
         "test.dfm line 3: TMemo has no setting 'Colour' (in Memo1)"},
        {"a text for a number", "  object Memo1: TMemo\n    Left = 'wide'\n  end\n",
         "test.dfm line 3: Memo1.Left wants an integer, not the text 'wide'"},
        {"a number beyond 32 bits", "  ClientWidth = 4294967296\n",
         "test.dfm line 2: Form1.ClientWidth wants an integer of 32 bits, not the number "
         "4294967296"},
        {"a number for True or False", "  object KoHTTP1: TKoHTTP\n    AllowCookies = 1\n  end\n",
         "test.dfm line 3: KoHTTP1.AllowCookies wants True or False, not the number 1"},
        {"an unknown enumeration value",
         "  object Tls: TKoSSLIOHandlerSocketOpenSSL\n    MaxLineAction = maTruncate\n  end\n",
         "test.dfm line 3: Tls.MaxLineAction wants one of maException, maSplit, not the name "
         "maTruncate"},
        {"an unknown member of a set",
         "  object KoHTTP1: TKoHTTP\n    HTTPOptions = [hoFast]\n  end\n",
         "test.dfm line 3: KoHTTP1.HTTPOptions wants one of hoInProcessAuth, hoKeepOrigProtocol, "
         "hoForceEncodeParams in the set, not the name hoFast"},
        {"a name for a text", "  Caption = Form1\n",
         "test.dfm line 2: Form1.Caption wants a text, not the name Form1"},
        {"a handler the form lacks", "  object B: TButton\n    OnClick = Button3Click\n  end\n",
         "test.dfm line 3: B.OnClick wants a handler of TForm, which has no Button3Click, not the "
         "name Button3Click"},
        {"two elements of one name", "  object B: TButton\n  end\n  object B: TMemo\n  end\n",
         "test.dfm line 4: a second element named B"},
        {"an element inside a control",
         "  object M: TMemo\n    object B: TButton\n    end\n  end\n",
         "test.dfm line 3: a TMemo holds no elements (in M)"},
        {"a form placed on a form", "  object F: TForm1\n  end\n",
         "test.dfm line 2: F is a TForm1, a form, which cannot be placed on a form"},
        {"a block without its end", "  object M: TMemo\n",
         "test.dfm line 4: the end of the text in the block of Form1"},
        {"a text without its closing quote", "  Caption = 'Form1\n",
         "test.dfm line 2: a text has no closing quote"},
        {"a '+' without the text it joins", "  Caption = 'Form' +\n  Color = clRed\n",
         "test.dfm line 3: 'Color' after '+' where a text belongs"},
        {"an unknown font style", "  Font.Style = [fsBold, fsBlod]\n",
         "test.dfm line 2: Form1.Font.Style wants one of fsBold, fsItalic, fsUnderline, "
         "fsStrikeOut in the set, not the name fsBlod"},
        {"a setting without its value", "  Caption =\n  object M: TMemo\n  end\n",
         "test.dfm line 3: 'object' where a value belongs"},
        {"a character code beyond a byte", "  Caption = #256\n",
         "test.dfm line 2: '#256' is not a character code"},
    };
    for (const TCase& c : cases) {
        // Adds the case's description to a failure message, as the assertions below are the same
        // for every case.
        SCOPED_TRACE(c.What);
        // Each case gets a fresh backend, application and form, so elements created before a
        // refusal cannot affect the next case, which may reuse their names.
        THeadlessBackend backend;
        TApplication application(backend);
        TForm* form = application.CreateForm<TForm>();
        try {
            // The form is a plain TForm to match the class in the first line, while the class
            // table comes from TForm1 so that the bodies can name its controls and components.
            ReadFormDescription(*form, "object Form1: TForm\n" + c.Body + "end\n", "test.dfm",
                                TForm1::Classes());
            // Reached only when the reader raised nothing; without it an accepted fault would pass
            // unnoticed.
            ADD_FAILURE() << "accepted";
        } catch (const EFormDescriptionError& refused) {
            // The whole message is compared, so rewording one in the reader means changing the
            // table too.
            EXPECT_EQ(refused.Message(), c.Message);
        }
    }
}

// The mismatch lies in the opening line itself, so the description needs no settings or elements,
// and the form needs neither an application nor a backend.
TEST(FormDescriptionReader, RefusesADescriptionOfAnotherForm) {
    TForm form(nullptr);
    try {
        ReadFormDescription(form, "object Form2: TForm2\nend\n", "test.dfm", TForm1::Classes());
        ADD_FAILURE() << "accepted";
    } catch (const EFormDescriptionError& refused) {
        EXPECT_EQ(refused.Message(),
                  "test.dfm line 1: the description is of a TForm2, not of a TForm");
    }
}

// Creates the real form through the application and compares it with literal values, so an edit to
// the stored description has to be repeated here.
TEST(Project1Form, HoldsEveryValueOfItsStoredDescription) {
    THeadlessBackend backend;
    TApplication application(backend);
    TForm1* form = application.CreateForm<TForm1>();
    // The first form an application creates becomes its main form.
    EXPECT_EQ(application.MainForm(), form);

    EXPECT_EQ(form->Name(), "Form1");
    EXPECT_EQ(form->Caption(), "Form1");
    EXPECT_EQ(form->ClientWidth(), 426);
    EXPECT_EQ(form->ClientHeight(), 293);
    EXPECT_EQ(form->Color(), clBtnFace);
    EXPECT_EQ(form->Font()->Name(), "Tahoma");
    EXPECT_EQ(form->Font()->Height(), -11);
    EXPECT_EQ(form->Font()->Charset(), DEFAULT_CHARSET);
    EXPECT_EQ(form->Font()->Color(), clWindowText);
    EXPECT_TRUE(form->Font()->Style().IsEmpty());
    EXPECT_EQ(form->TextHeight(), 13);

    const TMemo& memo = *form->Memo1;
    // Position, size and tab order are compared as one list, so a failure prints all five numbers
    // together, in the order left, top, width, height, tab order.
    EXPECT_EQ(
        (std::vector<int>{memo.Left(), memo.Top(), memo.Width(), memo.Height(), memo.TabOrder()}),
        (std::vector<int>{48, 8, 185, 89, 0}));
    // The text of the lines ends each line with a break, the last one included, so the single line
    // Memo1 reads back with CR LF behind it.
    EXPECT_EQ(memo.Lines()->Text(), "Memo1\r\n");

    const TButton& button = *form->Button2;
    EXPECT_EQ((std::vector<int>{button.Left(), button.Top(), button.Width(), button.Height(),
                                button.TabOrder()}),
              (std::vector<int>{112, 232, 75, 25, 1}));
    EXPECT_EQ(button.Caption(), "Button2");
    // Checks only that a handler is attached; it is not called.
    EXPECT_TRUE(button.OnClick());

    const TKoSSLIOHandlerSocketOpenSSL& tls = *form->KoSSLIOHandlerSocketOpenSSL1;
    EXPECT_EQ(tls.MaxLineAction(), maException);
    EXPECT_EQ(tls.Port(), 0);
    EXPECT_EQ(tls.DefaultPort(), 0);
    EXPECT_EQ(tls.SSLOptions()->Method(), sslvSSLv2);
    EXPECT_EQ(tls.SSLOptions()->Mode(), sslmUnassigned);
    EXPECT_TRUE(tls.SSLOptions()->VerifyMode().IsEmpty());
    EXPECT_EQ(tls.SSLOptions()->VerifyDepth(), 0);

    const TKoHTTP& http = *form->KoHTTP1;
    EXPECT_TRUE(http.AllowCookies());
    EXPECT_FALSE(http.ProxyParams()->BasicAuthentication());
    EXPECT_EQ(http.ProxyParams()->ProxyPort(), 0);
    EXPECT_EQ(http.Request()->ContentLength(), -1);
    EXPECT_EQ(http.Request()->Accept(), "text/html, */*");
    EXPECT_FALSE(http.Request()->BasicAuthentication());
    EXPECT_EQ(http.Request()->UserAgent(), "Mozilla/3.0 (compatible; Kovelt Library)");
    // Compares the whole set, so an additional option fails the test just as a missing one does.
    EXPECT_EQ(http.HTTPOptions(), TKoHTTPOptions{hoForceEncodeParams});
    // The form holds a TLS handler as well, but the client is not linked to it.
    EXPECT_EQ(http.IOHandler(), nullptr) << "nothing uses the form's own client";

    // The casts give the list one element type, which the loop needs because the four members have
    // different classes. The name printed on failure tells which component has the wrong owner.
    for (TComponent* component :
         {static_cast<TComponent*>(form->Memo1), static_cast<TComponent*>(form->Button2),
          static_cast<TComponent*>(form->KoSSLIOHandlerSocketOpenSSL1),
          static_cast<TComponent*>(form->KoHTTP1)})
        EXPECT_EQ(component->Owner(), form) << component->Name();
}

}  // namespace
}  // namespace ko
