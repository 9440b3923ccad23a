// What a failure of the HTTP client beneath means to a session's caller: the library's
// exception turned into a FetchError of the matching kind, its message naming the peer.
#pragma once

#include <exception>
#include <string>

#include "ko/fetch/FetchError.h"

namespace ko {

/// Where the failed request was going when it failed.
struct FailureScene {
    std::string url{};
    std::string peer{};  // "host:port" of the connection: the server's, or the proxy's
    bool throughProxy = false;
    bool deadlinePassed = false;  // the request's own time-out had run out
    long long timeoutMs = 0;      // that time-out, for the message
};

/// AFailure as a FetchError; a FetchError stays as it is, with the scene's URL when it had
/// none.
FetchError TranslateFailure(const std::exception& AFailure, const FailureScene& AScene);

}  // namespace ko
