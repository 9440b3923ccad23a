#include "ko/http/KoHTTPAuthorization.h"

#include <algorithm>
#include <string>

#include "ko/core/KoSys.h"
#include "ko/http/KoHTTPHeaderInfo.h"
#include "ko/http/KoHTTPMessage.h"

namespace ko {

namespace {

/// How often one challenge may ask the program for credentials that the scheme then still
/// finds wanting.
constexpr int kApplicationAskLimit = 3;

/// The first challenge whose scheme is registered (with AFirstOnly, only the first challenge
/// is looked at); an empty class when there is none.
TKoAuthenticationClass KnownScheme(const TStringList& AChallenges, bool AFirstOnly) {
    const int count = AFirstOnly ? std::min(AChallenges.Count(), 1) : AChallenges.Count();
    for (int i = 0; i < count; ++i) {
        std::string challenge = AChallenges.Strings(i);
        TKoAuthenticationClass scheme = FindAuthScheme(TakeToken(challenge, " "));
        if (scheme) return scheme;
    }
    return {};
}

/// Where a challenge's credentials come from and go back to: the request's or the proxy's.
struct TCredentialSlot {
    std::function<std::string()> Username;
    std::function<std::string()> Password;
    std::function<void(const std::string& AUsername, const std::string& APassword)> Store;
};

/// Gives AAuthenticator, which holds the slot's credentials, AChallenges and advances it, asking
/// the program whenever the scheme wants other credentials; answers whether a request can go.
bool RunChallenge(TKoAuthentication& AAuthenticator, const TKoHeaderList& AChallenges,
                  const TCredentialSlot& ASlot, const TKoAuthorizationEvents& AEvents) {
    AAuthenticator.SetChallenge(AChallenges);
    for (int asked = 0;; ++asked) {
        const AuthNextStep step = AAuthenticator.Advance();
        if (step != asAskApplication) return step == asSendRequest;
        if (!AEvents.Ask || asked == kApplicationAskLimit) return false;
        AAuthenticator.SetUsername(ASlot.Username());
        AAuthenticator.SetPassword(ASlot.Password());
        bool handled = false;
        AEvents.Ask(AEvents.Sender, &AAuthenticator, handled);
        if (!handled) return false;
        ASlot.Store(AAuthenticator.Username(), AAuthenticator.Password());
    }
}

}  // namespace

bool AnswerServerChallenge(TKoHTTPRequest& ARequest, TKoHTTPResponse& AResponse,
                           const TKoAuthorizationEvents& AEvents) {
    TKoHeaderList* challenges = AResponse.WWWAuthenticate();
    if (ARequest.Authenticator() == nullptr) {
        constexpr bool anyChallenge = false;
        TKoAuthenticationClass scheme = KnownScheme(*challenges, anyChallenge);
        if (!scheme) return false;
        if (AEvents.Select) AEvents.Select(AEvents.Sender, scheme, challenges);
        if (!scheme) return false;
        ARequest.SetAuthenticator(scheme.Create());
    }
    if (!AEvents.Ask && TrimText(ARequest.Password()).empty()) return false;
    TKoAuthentication* authenticator = ARequest.Authenticator();
    authenticator->SetUsername(ARequest.Username());
    authenticator->SetPassword(ARequest.Password());
    authenticator->SchemeParams()->SetHeader("Authorization", authenticator->AuthorizationText());
    const TCredentialSlot slot{[&] { return ARequest.Username(); },
                               [&] { return ARequest.Password(); },
                               [&](const std::string& AUsername, const std::string& APassword) {
                                   ARequest.SetBasicAuthentication(true);
                                   ARequest.SetUsername(AUsername);
                                   ARequest.SetPassword(APassword);
                               }};
    return RunChallenge(*authenticator, *challenges, slot, AEvents);
}

bool AnswerProxyChallenge(TKoProxyConnectionInfo& AProxy, TKoHTTPResponse& AResponse,
                          const TKoAuthorizationEvents& AEvents) {
    TKoHeaderList* challenges = AResponse.ProxyAuthenticate();
    if (AProxy.Authenticator() == nullptr) {
        if (challenges->IsEmpty()) return false;
        // A proxy's first challenge decides.
        constexpr bool firstChallengeOnly = true;
        TKoAuthenticationClass scheme = KnownScheme(*challenges, firstChallengeOnly);
        if (AEvents.Select) AEvents.Select(AEvents.Sender, scheme, challenges);
        if (scheme) AProxy.SetAuthenticator(scheme.Create());
    }
    TKoAuthentication* authenticator = AProxy.Authenticator();
    if (authenticator == nullptr || !AEvents.Ask) return false;
    authenticator->SetUsername(AProxy.ProxyUsername());
    authenticator->SetPassword(AProxy.ProxyPassword());
    const TCredentialSlot slot{[&] { return AProxy.ProxyUsername(); },
                               [&] { return AProxy.ProxyPassword(); },
                               [&](const std::string& AUsername, const std::string& APassword) {
                                   AProxy.SetProxyUsername(AUsername);
                                   AProxy.SetProxyPassword(APassword);
                               }};
    return RunChallenge(*authenticator, *challenges, slot, AEvents);
}

void ForgetFinishedAuthentication(TKoHTTPRequest& ARequest, TKoProxyConnectionInfo& AProxy) {
    const auto finished = [](const TKoAuthentication* AAuthenticator) {
        return AAuthenticator != nullptr &&
               AAuthenticator->StepCount() == AAuthenticator->StepIndex();
    };
    if (finished(ARequest.Authenticator())) ARequest.SetAuthenticator(nullptr);
    if (finished(AProxy.Authenticator())) AProxy.Authenticator()->ResetSteps();
}

}  // namespace ko
