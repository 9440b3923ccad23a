// HTTP authentication schemes: the scheme objects that hold credentials and challenge parameters
// and produce the "Authorization" text, the Basic scheme, and the process-wide scheme registry.
#pragma once

#include <memory>
#include <string>

#include "ko/http/KoHeaderList.h"
#include "ko/platform/Persistent.h"
#include "ko/platform/StringList.h"

namespace ko {

/// A scheme's answer to whether the request can be sent now.
enum AuthNextStep { asAskApplication, asSendRequest, asGiveUp };

/// The base of the authentication schemes. The user name and password are kept as the lines
/// "Username" and "Password" of SchemeParams, beside the parameters the scheme took from the
/// challenge. Credentials leave the object only through AuthorizationText.
class TKoAuthentication : public TPersistent {
public:
    TKoAuthentication();
    ~TKoAuthentication() override;
    TKoAuthentication(const TKoAuthentication&) = delete;
    TKoAuthentication& operator=(const TKoAuthentication&) = delete;

    /// Decides from the challenge and the credentials whether the request can be sent now.
    virtual AuthNextStep DecideAuthStep() = 0;
    /// The number of steps the scheme runs through; the base has none.
    virtual int StepCount() const { return 0; }
    /// Store the credentials as the "Password" and "Username" lines of SchemeParams; an empty
    /// text removes the line.
    virtual void SetPassword(const std::string& APassword);
    virtual void SetUsername(const std::string& AUsername);
    /// Starts the scheme over; the base does nothing.
    virtual void ResetSteps() {}
    /// The value of the "Authorization" (or "Proxy-Authorization") header for the credentials.
    virtual std::string AuthorizationText() = 0;
    /// Whether the scheme needs the connection kept open between its steps.
    virtual bool KeepsConnection() const = 0;

    /// Runs DecideAuthStep.
    AuthNextStep Advance() { return DecideAuthStep(); }
    /// The stored credentials exactly as given (empty when none).
    std::string Username() const;
    std::string Password() const;

    int StepIndex() const { return stepIndex_; }
    void SetStepIndex(int AStepIndex) { stepIndex_ = AStepIndex; }
    /// The scheme's parameters as header lines; owned by the scheme.
    TKoHeaderList* SchemeParams() const { return schemeParams_.get(); }
    /// The copy of the challenge being handled; nullptr until SetChallenge made it.
    TKoHeaderList* Challenge() const { return challenge_.get(); }
    /// Makes Challenge when missing and replaces its lines by a copy of AChallenge's lines.
    void SetChallenge(const TStringList& AChallenge);
    /// The first line of Challenge that begins with ASchemeName (compared with case); empty when
    /// there is no Challenge or no such line.
    std::string ChallengeLine(const std::string& ASchemeName) const;

private:
    std::string ExactValueOf(const std::string& AName) const;

    int stepIndex_ = 0;
    std::unique_ptr<TKoHeaderList> schemeParams_;
    std::unique_ptr<TKoHeaderList> challenge_;
};

/// A reference to a scheme class, able to create a scheme object of that class.
using TKoAuthenticationClass = TClassRef<TKoAuthentication>;

/// The Basic scheme: user name and password, colon-joined, in Base64. It has one step.
class TKoBasicAuthentication : public TKoAuthentication {
public:
    TKoBasicAuthentication() = default;

    /// Appends the parameters of the "Basic" challenge line to SchemeParams (again on every
    /// call), takes Realm from them, and answers asSendRequest when a user name is set,
    /// asAskApplication when not, and asGiveUp once StepIndex has moved past the first step.
    AuthNextStep DecideAuthStep() override;
    int StepCount() const override { return 1; }
    void ResetSteps() override { SetStepIndex(0); }
    /// "Basic " + Base64(user name + ":" + password).
    std::string AuthorizationText() override;
    bool KeepsConnection() const override { return false; }

    /// The realm of the last challenge handled, without its quotes.
    const std::string& Realm() const { return realm_; }

private:
    void AddChallengeParams();

    std::string realm_;
};

/// Registers a scheme class under a name (names compare ignoring case). Raises
/// EKoAlreadyRegisteredAuthenticationMethod, naming the class registered before, when the name
/// is taken; the registry is then unchanged. "Basic" is registered from the start.
void RegisterAuthScheme(const std::string& AName, const TKoAuthenticationClass& AClass);
/// The class registered under the name (ignoring case); an empty reference when none is.
TKoAuthenticationClass FindAuthScheme(const std::string& AName);
/// Removes the name's entry; an unknown name changes nothing.
void UnregisterAuthScheme(const std::string& AName);

}  // namespace ko
