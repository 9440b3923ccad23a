// Answering an authentication challenge: a 401 of the server or a 407 of the proxy. The scheme is
// chosen among the registered ones (the program may change the choice), then given credentials,
// asking the program for them as often as the scheme needs.
#pragma once

#include <functional>

#include "ko/http/KoAuthentication.h"

namespace ko {

class TComponent;
class TKoHTTPRequest;
class TKoHTTPResponse;
class TKoProxyConnectionInfo;

/// Lets the program change (or clear) the scheme class chosen for a challenge.
using TKoOnSelectAuthorization = std::function<void(
    TComponent* Sender, TKoAuthenticationClass& AuthenticationClass, TKoHeaderList* AuthInfo)>;
/// Asks the program for credentials; setting Handled sends them.
using TKoOnAuthorization =
    std::function<void(TComponent* Sender, TKoAuthentication* Authentication, bool& Handled)>;

/// The program's part in answering a challenge; Sender is what the events name.
struct TKoAuthorizationEvents {
    TComponent* Sender = nullptr;
    const TKoOnSelectAuthorization& Select;
    const TKoOnAuthorization& Ask;
};

/// Answers AResponse's 401 challenge for ARequest: a scheme for any challenge whose scheme is
/// registered (unless ARequest has its authenticator already), the request's credentials, the
/// program asked when there is no password; true when the request can be sent again with
/// "Authorization". A program that answers has its credentials kept in ARequest.
bool AnswerServerChallenge(TKoHTTPRequest& ARequest, TKoHTTPResponse& AResponse,
                           const TKoAuthorizationEvents& AEvents);
/// Answers AResponse's 407 challenge the same way for AProxy: the proxy's first challenge
/// decides the scheme, and nothing is sent unless the program takes part.
bool AnswerProxyChallenge(TKoProxyConnectionInfo& AProxy, TKoHTTPResponse& AResponse,
                          const TKoAuthorizationEvents& AEvents);

/// Once the connection has ended: ARequest's authenticator goes when it has run all its steps
/// (the next challenge chooses anew), AProxy's starts its steps again.
void ForgetFinishedAuthentication(TKoHTTPRequest& ARequest, TKoProxyConnectionInfo& AProxy);

}  // namespace ko
