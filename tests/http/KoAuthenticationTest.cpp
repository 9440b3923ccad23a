/*
 * Exercises the table of authentication schemes and the Basic scheme built on it. The table maps a
 * name, compared without case, to a class that can create a scheme object, and it is shared by all
 * tests in the process. A scheme object keeps its credentials and the parameters of the server's
 * challenge in one list of text lines, SchemeParams. The usual path is to set the credentials,
 * hand over the challenge, let Advance or DecideAuthStep choose the next step, and then read
 * AuthorizationText.
 */
#include "ko/http/KoAuthentication.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ko/core/KoException.h"
#include "ko/http/KoCoderMIME.h"

namespace ko {
namespace {

TEST(KoAuthScheme, BasicIsRegisteredFromTheStartAndFoundIgnoringCase) {
    for (const char* name : {"Basic", "basic", "BASIC", "bAsIc"}) {
        SCOPED_TRACE(name);
        const TKoAuthenticationClass found = FindAuthScheme(name);
        ASSERT_TRUE(found);
        EXPECT_EQ(found.ClassName(), "TKoBasicAuthentication");
        const auto scheme = found.Create();
        EXPECT_NE(dynamic_cast<TKoBasicAuthentication*>(scheme.get()), nullptr);
        EXPECT_EQ(scheme->ClassName(), "TKoBasicAuthentication");
    }
}

TEST(KoAuthScheme, UnknownNameGivesAnEmptyClass) {
    // The whole name has to match: a prefix such as "Basi" or a trailing space as in "Basic "
    // finds nothing, and the result is an empty class instead of an exception.
    for (const char* name : {"Digest", "", "Basi", "Basic "}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(FindAuthScheme(name).IsEmpty());
    }
}

TEST(KoAuthScheme, RegisteringATakenNameFailsNamingTheRegisteredClass) {
    // A class of its own makes the final check meaningful: had the refused call replaced the
    // entry, FindAuthScheme would name TOtherScheme.
    class TOtherScheme : public TKoBasicAuthentication {};
    try {
        RegisterAuthScheme("basic", TKoAuthenticationClass::Of<TOtherScheme>());
        FAIL() << "a second registration of Basic was accepted";
    } catch (const EKoAlreadyRegisteredAuthenticationMethod& e) {
        EXPECT_EQ(e.Message(),
                  "This authentication method is already registered with class name "
                  "TKoBasicAuthentication.");
    }
    EXPECT_EQ(FindAuthScheme("Basic").ClassName(), "TKoBasicAuthentication");
}

// A second scheme, as a program registers its own.
class TKoTestTokenAuthentication : public TKoAuthentication {
public:
    AuthNextStep DecideAuthStep() override { return asGiveUp; }
    // Reads the password through the base class, so a value set through a base pointer turns up in
    // the text.
    std::string AuthorizationText() override { return "Token " + Password(); }
    bool KeepsConnection() const override { return true; }
};

// The scheme table outlives a single test, so TearDown takes X-Token out again, even after a
// failed ASSERT. Otherwise the next test's registration would meet a taken name.
class KoAuthSchemeRegistration : public ::testing::Test {
protected:
    void TearDown() override { UnregisterAuthScheme("X-Token"); }
};

TEST_F(KoAuthSchemeRegistration, RegisteredSchemeIsFoundAndCreatedAsItself) {
    RegisterAuthScheme("X-Token", TKoAuthenticationClass::Of<TKoTestTokenAuthentication>());
    const TKoAuthenticationClass found = FindAuthScheme("x-token");
    ASSERT_TRUE(found);
    EXPECT_EQ(found.ClassName(), "TKoTestTokenAuthentication");
    const auto scheme = found.Create();
    scheme->SetPassword("t0k3n");
    EXPECT_EQ(scheme->AuthorizationText(), "Token t0k3n");
    // TKoTestTokenAuthentication does not override StepCount, so this is the base class's value;
    // Basic reports 1.
    EXPECT_EQ(scheme->StepCount(), 0);
    EXPECT_EQ(FindAuthScheme("Basic").ClassName(), "TKoBasicAuthentication");
}

TEST_F(KoAuthSchemeRegistration, DuplicateNamesTheFirstClassAndUnregisterFreesTheName) {
    RegisterAuthScheme("X-Token", TKoAuthenticationClass::Of<TKoTestTokenAuthentication>());
    // The inner catch checks the message and rethrows, since EXPECT_THROW has to see the exception
    // leave its statement. Without the rethrow the assertion would report that nothing was thrown.
    EXPECT_THROW(
        try {
            RegisterAuthScheme("X-TOKEN", TKoAuthenticationClass::Of<TKoBasicAuthentication>());
        } catch (const EKoAlreadyRegisteredAuthenticationMethod& e) {
            EXPECT_NE(e.Message().find("class name TKoTestTokenAuthentication."),
                      std::string::npos);
            throw;
        },
        EKoAlreadyRegisteredAuthenticationMethod);
    EXPECT_EQ(FindAuthScheme("X-Token").ClassName(), "TKoTestTokenAuthentication");

    // Unregistering ignores case as lookup does: the name was registered as X-Token and is freed
    // as x-TOKEN, after which another class can take it.
    UnregisterAuthScheme("x-TOKEN");
    EXPECT_TRUE(FindAuthScheme("X-Token").IsEmpty());
    RegisterAuthScheme("X-Token", TKoAuthenticationClass::Of<TKoBasicAuthentication>());
    EXPECT_EQ(FindAuthScheme("X-Token").ClassName(), "TKoBasicAuthentication");
}

TEST(KoAuthentication, CredentialsAreSchemeParamsLines) {
    TKoBasicAuthentication auth;
    auth.SetUsername("Aladdin");
    auth.SetPassword("open sesame");
    EXPECT_EQ(auth.SchemeParams()->Text(), "Username: Aladdin\r\nPassword: open sesame\r\n");
    EXPECT_EQ(auth.Username(), "Aladdin");
    EXPECT_EQ(auth.Password(), "open sesame");

    // Setting an empty value removes the line instead of keeping a blank one, so of the two lines
    // only the password's is left.
    auth.SetUsername("");
    EXPECT_EQ(auth.Username(), "");
    EXPECT_EQ(auth.SchemeParams()->Count(), 1);
}

TEST(KoAuthentication, CredentialsReadBackExactly) {
    // These 207 characters, with commas and a double space, would show any folding, splitting or
    // trimming of long values in the line list. The shorter passwords do the same for outer
    // spaces, a colon and an equals sign.
    const std::string longPassword =
        std::string(90, 'p') + ", with commas, and  spaces " + std::string(90, 'q');
    for (const std::string& password :
         {std::string(" padded "), std::string("a: b"), std::string("x=y"), longPassword}) {
        SCOPED_TRACE(password);
        TKoBasicAuthentication auth;
        auth.SetUsername("user");
        auth.SetPassword(password);
        EXPECT_EQ(auth.Password(), password);
        TKoDecoderMIME decoder(nullptr);
        // Six characters are cut off, the length of "Basic " with its space, which leaves the
        // Base64 part to decode.
        EXPECT_EQ(decoder.DecodeText(auth.AuthorizationText().substr(6)), "user:" + password);
    }
}

struct AuthorizationCase {
    std::string username;
    std::string password;
    std::string expected;
};

TEST(KoBasicAuthentication, AuthorizationTextIsBase64OfUserColonPassword) {
    // With both values empty the text is a lone colon, 0x3A: its bits give the indexes 14 and 32,
    // hence "Og==". A colon inside the password is kept, so "a" and ":b" encode "a::b". The last
    // password is encoded byte for byte, without conversion to UTF-8.
    const AuthorizationCase cases[] = {
        {"Aladdin", "open sesame", "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
        {"", "", "Basic Og=="},
        {"a", ":b", "Basic YTo6Yg=="},
        {"user", "\xe9t\xe9", "Basic dXNlcjrpdOk="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        TKoBasicAuthentication auth;
        auth.SetUsername(c.username);
        auth.SetPassword(c.password);
        EXPECT_EQ(auth.AuthorizationText(), c.expected);
    }
}

// The realm is checked whatever the step turns out to be, since the challenge is read even when
// the decision is to give up.
struct DecideCase {
    const char* name;
    std::vector<std::string> challenge;  // empty: no challenge set
    std::string username;
    int stepIndex;
    AuthNextStep expected;
    std::string realm;
};

TEST(KoBasicAuthentication, DecideAuthStepFollowsTheChallengeAndCredentials) {
    const std::string wally = "Basic realm=\"WallyWorld\"";
    // The user name and step index decide the step; the challenge only supplies the realm. A line
    // starting with "basic" in lower case is not matched, so its realm stays empty while the
    // request is still sent. Quotes are stripped only as a pair, which is why a lone quote remains
    // as the realm.
    const DecideCase cases[] = {
        {"user name set", {wally}, "Aladdin", 0, asSendRequest, "WallyWorld"},
        {"no user name", {wally}, "", 0, asAskApplication, "WallyWorld"},
        {"second step", {wally}, "Aladdin", 1, asGiveUp, "WallyWorld"},
        {"other scheme first",
         {"Digest realm=\"d\", nonce=\"1\"", "Basic realm=\"b\""},
         "u",
         0,
         asSendRequest,
         "b"},
        {"more parameters", {"Basic realm=\"r\", charset=\"UTF-8\""}, "u", 0, asSendRequest, "r"},
        {"unquoted realm", {"Basic realm=Plain"}, "u", 0, asSendRequest, "Plain"},
        {"lone quote", {"Basic realm=\""}, "u", 0, asSendRequest, "\""},
        {"empty quotes", {"Basic realm=\"\""}, "u", 0, asSendRequest, ""},
        {"scheme word only", {"Basic"}, "u", 0, asSendRequest, ""},
        {"scheme word differs in case", {"basic realm=\"x\""}, "u", 0, asSendRequest, ""},
        {"no challenge", {}, "", 0, asAskApplication, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TKoBasicAuthentication auth;
        auth.SetUsername(c.username);
        auth.SetPassword("pw");
        // Without lines SetChallenge is not called at all, so the object keeps a null challenge,
        // which is a different state from an empty list.
        if (!c.challenge.empty()) {
            TStringList challenge;
            for (const auto& line : c.challenge) challenge.Add(line);
            auth.SetChallenge(challenge);
        }
        auth.SetStepIndex(c.stepIndex);
        EXPECT_EQ(auth.Advance(), c.expected);
        EXPECT_EQ(auth.Realm(), c.realm);
    }
}

TEST(KoBasicAuthentication, EveryDecisionAppendsTheChallengeParametersAgain) {
    TKoBasicAuthentication auth;
    auth.SetUsername("Aladdin");
    auth.SetChallenge(TStringList{"Basic realm=\"WallyWorld\", charset=UTF-8"});
    // The parameters are appended without looking for earlier ones, so two calls leave two realm
    // and charset pairs behind the single Username line. The realm keeps its quotes in the list.
    auth.DecideAuthStep();
    auth.DecideAuthStep();
    EXPECT_EQ(auth.SchemeParams()->Text(),
              "Username: Aladdin\r\n"
              "realm: \"WallyWorld\"\r\ncharset: UTF-8\r\n"
              "realm: \"WallyWorld\"\r\ncharset: UTF-8\r\n");
}

TEST(KoBasicAuthentication, ChallengeCannotSupplyCredentials) {
    TKoBasicAuthentication auth;
    // Credentials and challenge parameters share one list, so a server could otherwise plant a
    // user name there. The three entries vary in case and separator, the last one already using
    // the list's own colon; all are dropped and the realm stays.
    auth.SetChallenge(TStringList{"Basic realm=\"x\", username=\"evil\", Password=p, USERNAME:y"});
    EXPECT_EQ(auth.DecideAuthStep(), asAskApplication);
    EXPECT_EQ(auth.Username(), "");
    EXPECT_EQ(auth.Password(), "");
    EXPECT_EQ(auth.SchemeParams()->Text(), "realm: \"x\"\r\n");
}

TEST(KoBasicAuthentication, OneStepThatResetStartsOver) {
    TKoBasicAuthentication auth;
    EXPECT_EQ(auth.StepCount(), 1);
    EXPECT_FALSE(auth.KeepsConnection());
    auth.SetUsername("u");
    // Index 1 equals StepCount, so the steps are used up and Advance gives up although a user name
    // is set. ResetSteps returns to 0 and keeps the user name, so the next Advance sends again.
    auth.SetStepIndex(1);
    EXPECT_EQ(auth.Advance(), asGiveUp);
    auth.ResetSteps();
    EXPECT_EQ(auth.StepIndex(), 0);
    EXPECT_EQ(auth.Advance(), asSendRequest);
}

TEST(KoAuthentication, ChallengeLineIsTheFirstLineBeginningWithTheSchemeName) {
    TKoBasicAuthentication auth;
    EXPECT_EQ(auth.Challenge(), nullptr);
    EXPECT_EQ(auth.ChallengeLine("Basic"), "");

    // The match is on the very start of a line and respects case, unlike FindAuthScheme: the
    // indented line is passed over, the first of the two Basic lines wins, and "basic" finds
    // nothing.
    auth.SetChallenge(TStringList{"Digest nonce=1", " Basic indented", "Basic first", "Basic 2"});
    ASSERT_NE(auth.Challenge(), nullptr);
    EXPECT_EQ(auth.ChallengeLine("Basic"), "Basic first");
    EXPECT_EQ(auth.ChallengeLine("Digest"), "Digest nonce=1");
    EXPECT_EQ(auth.ChallengeLine("basic"), "");
    EXPECT_EQ(auth.ChallengeLine("NTLM"), "");

    auth.SetChallenge(TStringList{"Basic replaced"});
    // Passes the object its own list. SetChallenge must not empty its copy before reading the
    // argument, or the line would be lost; the count of 1 also shows that lists are replaced, not
    // joined.
    auth.SetChallenge(*auth.Challenge());
    EXPECT_EQ(auth.Challenge()->Count(), 1);
    EXPECT_EQ(auth.ChallengeLine("Basic"), "Basic replaced");
}

}  // namespace
}  // namespace ko
