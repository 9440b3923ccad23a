/*
 * Checks that exceptions keep their class name and text when caught as a base, and which bases
 * they have.
 */
#include "ko/platform/Exception.h"

#include <gtest/gtest.h>

namespace ko {
namespace {

TEST(ExceptionTest, ClassNameAndMessageSurviveCatchingAsBase) {
    try {
        throw EFOpenError("Cannot open file \"x\".");
    } catch (const Exception& e) {
        EXPECT_EQ(e.ClassName(), "EFOpenError");
        EXPECT_EQ(e.Message(), "Cannot open file \"x\".");
        EXPECT_STREQ(e.what(), "Cannot open file \"x\".");
    }
}

// EXPECT_THROW also accepts a type derived from the one named, which is what proves the
// inheritance here.
TEST(ExceptionTest, AssignErrorIsAConvertError) {
    EXPECT_THROW(throw EAssignError("a"), EConvertError);
    EXPECT_THROW(throw EReadError("a"), EStreamError);
    EXPECT_THROW(throw EListError("a"), std::exception);
}

}  // namespace
}  // namespace ko
