// What the I/O handler's test files share: an opened scripted handler as their fixture, and
// bytes written as numbers.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "support/MemoryTransport.h"

namespace ko::test {

/// An opened scripted handler.
class IOHandlerTest : public ::testing::Test {
protected:
    IOHandlerTest() { handler.OpenHandler(); }
    TKoMemoryTransport handler;
};

/// The text whose bytes are AValues, in order.
inline std::string Bytes(std::initializer_list<int> AValues) {
    std::string text;
    for (int value : AValues) text += static_cast<char>(value);
    return text;
}

}  // namespace ko::test
