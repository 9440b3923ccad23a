// A socket handler for the transport tests, aimed at a host and port, whose reads give up after
// a few seconds: long enough never to fire on a sound read, short enough that a broken one fails
// its test instead of hanging it.
#pragma once

#include <memory>
#include <string>

#include "ko/net/KoIOHandlerStack.h"

namespace ko::test {

inline constexpr int BoundedReadTimeout = 5000;

inline std::unique_ptr<TKoIOHandlerStack> NewBoundedHandler(const std::string& AHost, int APort) {
    auto handler = std::make_unique<TKoIOHandlerStack>(nullptr);
    handler->SetHost(AHost);
    handler->SetPort(APort);
    handler->SetReadTimeout(BoundedReadTimeout);
    return handler;
}

}  // namespace ko::test
