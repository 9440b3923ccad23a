// How a call ended, as one text a test can compare: "" when it returned, else the failure's
// class and message.
#pragma once

#include <string>

#include "ko/core/KoException.h"

namespace ko::test {

template <class TCall>
std::string FailureOf(TCall ACall) {
    try {
        ACall();
    } catch (const EKoException& e) {
        return e.ClassName() + ": " + e.Message();
    }
    return {};
}

}  // namespace ko::test
