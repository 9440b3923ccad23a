/*
 * Checks a set of enum values: membership, union, difference, intersection and equality, partly at
 * compile time.
 */
#include "ko/platform/EnumSet.h"

#include <gtest/gtest.h>

namespace ko {
namespace {

// The value 63 needs a set at least 64 elements wide; 32 bits would not reach it.
enum TColor { clRed, clGreen, clBlue, clLast = 63 };
using TColors = TSet<TColor>;

TEST(EnumSetTest, IncludeExcludeContains) {
    TColors set;
    EXPECT_TRUE(set.IsEmpty());
    set.Include(clGreen);
    set.Include(clLast);
    EXPECT_TRUE(set.Contains(clGreen));
    EXPECT_TRUE(set.Contains(clLast));
    EXPECT_FALSE(set.Contains(clRed));
    set.Exclude(clGreen);
    set.Exclude(clBlue);  // absent: no effect
    EXPECT_EQ(set, TColors{clLast});
    set.Exclude(clLast);
    EXPECT_TRUE(set.IsEmpty());
}

TEST(EnumSetTest, SetAlgebra) {
    constexpr TColors a{clRed, clGreen};
    constexpr TColors b{clGreen, clBlue};
    static_assert((a + b) == TColors{clRed, clGreen, clBlue});
    static_assert((a - b) == TColors{clRed});
    static_assert((a * b) == TColors{clGreen});
    static_assert(!(a == b));
    // The in-place operators, step by step: {red, green} += {green, blue} holds all three, and
    // taking a away leaves blue.
    TColors c = a;
    c += b;
    EXPECT_EQ(c, (TColors{clRed, clGreen, clBlue}));
    c -= a;
    EXPECT_EQ(c, TColors{clBlue});
}

}  // namespace
}  // namespace ko
