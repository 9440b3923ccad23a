/*
 * Pins down the day-number form of dates and times: a value counts days from 1899-12-30, the date
 * is found by rounding down, and the time of day is the fraction added to it. The tests encode
 * calendar fields, decode the result through two shared helpers and compare, then cover weekdays,
 * Unix seconds, the clock and text patterns. Tables trace the case in hand, since a failure inside
 * a helper would not show which row it came from.
 */
#include "ko/platform/DateTime.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>
#include "support/TimeZoneFixture.h"

#include <cmath>

#include "ko/platform/Exception.h"

namespace ko {
namespace {

struct TDate {
    int year, month, day;
};
struct TTime {
    int hour, min, sec, msec;
};

void ExpectDate(TDateTime Value, TDate Expected) {
    int y, m, d;
    DecodeDate(Value, y, m, d);
    EXPECT_EQ(y, Expected.year);
    EXPECT_EQ(m, Expected.month);
    EXPECT_EQ(d, Expected.day);
}

void ExpectTime(TDateTime Value, TTime Expected) {
    int h, n, s, z;
    DecodeTime(Value, h, n, s, z);
    EXPECT_EQ(h, Expected.hour);
    EXPECT_EQ(n, Expected.min);
    EXPECT_EQ(s, Expected.sec);
    EXPECT_EQ(z, Expected.msec);
}

// Whole days are exact in a double, so the serials are compared without a tolerance. 1900-03-01 is
// 61 because 1900 has no February 29: January 1 is 2, and 31 + 28 days follow.
TEST(DateTimeTest, EncodeDateAnchors) {
    struct {
        TDate date;
        double serial;
    } cases[] = {
        {{1899, 12, 30}, 0},      {{1899, 12, 31}, 1},    {{1899, 12, 29}, -1},
        {{1900, 1, 1}, 2},        {{1900, 3, 1}, 61},     {{1970, 1, 1}, 25569},
        {{2000, 2, 29}, 36585},   {{1, 1, 1}, -693593},   {{9999, 12, 31}, 2958465},
        {{1600, 2, 29}, -109512}, {{1800, 1, 1}, -36522},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.date.year << "-" << c.date.month << "-" << c.date.day);
        EXPECT_EQ(EncodeDate(c.date.year, c.date.month, c.date.day), c.serial);
        ExpectDate(c.serial, c.date);
    }
}

// Walks all 3652059 days of the years 1 to 9999 and counts day number and weekday alongside, so a
// gap or a repeat at a month or year end shows. ASSERT ends the test at the first bad day instead
// of reporting the later ones too.
TEST(DateTimeTest, EveryDayOfTheCalendarRoundTrips) {
    double expected = EncodeDate(1, 1, 1);
    int expectedWeekDay = DayOfWeek(expected);
    for (int year = 1; year <= 9999; ++year) {
        for (int month = 1; month <= 12; ++month) {
            for (int day = 1; day <= DaysInMonth(year, month); ++day) {
                TDateTime value;
                ASSERT_TRUE(TryEncodeDate(year, month, day, value));
                ASSERT_EQ(value, expected) << year << "-" << month << "-" << day;
                int y, m, d;
                // Three quarters into the day must still give the same date, also below zero: -1 +
                // 0.75 is -0.25, which cutting towards zero would place on day 0.
                DecodeDate(value + 0.75, y, m, d);
                ASSERT_TRUE(y == year && m == month && d == day)
                    << year << "-" << month << "-" << day;
                ASSERT_EQ(DayOfWeek(value), expectedWeekDay);
                expected += 1;
                // Weekdays run from 1 to 7 and wrap: 6 gives 7, and 7 gives 1.
                expectedWeekDay = expectedWeekDay % 7 + 1;
            }
        }
    }
}

TEST(DateTimeTest, LeapYears) {
    struct {
        int year;
        bool leap;
    } cases[] = {{1900, false}, {2000, true}, {2004, true},
                 {2100, false}, {1600, true}, {1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.year);
        EXPECT_EQ(IsLeapYear(c.year), c.leap);
        EXPECT_EQ(DaysInMonth(c.year, 2), c.leap ? 29 : 28);
        TDateTime ignored;
        EXPECT_EQ(TryEncodeDate(c.year, 2, 29, ignored), c.leap);
    }
}

TEST(DateTimeTest, DateAndTimeDecodeTogetherOnBothSidesOfTheOrigin) {
    struct {
        TDate date;
        TTime time;
    } cases[] = {
        {{1899, 12, 29}, {6, 0, 0, 0}},      {{1899, 12, 30}, {0, 0, 0, 0}},
        {{1899, 12, 30}, {23, 59, 59, 999}}, {{1899, 12, 29}, {23, 59, 59, 999}},
        {{1899, 12, 29}, {0, 0, 0, 1}},      {{1800, 2, 28}, {12, 34, 56, 789}},
        {{1, 1, 1}, {0, 0, 0, 0}},           {{1, 1, 1}, {18, 0, 0, 500}},
        {{2024, 2, 29}, {8, 49, 37, 45}},    {{9999, 12, 31}, {23, 59, 59, 999}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.date.year << "-" << c.date.month << "-" << c.date.day
                                        << " " << c.time.hour << ":" << c.time.min << ":"
                                        << c.time.sec << "." << c.time.msec);
        TDateTime value = EncodeDate(c.date.year, c.date.month, c.date.day) +
                          EncodeTime(c.time.hour, c.time.min, c.time.sec, c.time.msec);
        ExpectDate(value, c.date);
        ExpectTime(value, c.time);
    }
    // The time counts forward from midnight before the origin too: day -1 plus 0.25 is -0.75,
    // which means 06:00 on the 29th, not 18:00.
    EXPECT_EQ(EncodeDate(1899, 12, 29) + EncodeTime(6, 0, 0, 0), -0.75);
}

TEST(DateTimeTest, HalfAMillisecondBeforeMidnightIsTheNextDay) {
    // This is 0.4 ms short of a full day. Rounded to the nearest millisecond it is 24:00, so the
    // carry has to reach the date and the weekday; otherwise the old date would appear with time
    // zero.
    const double almostDay = (MSecsPerDay - 0.4) / MSecsPerDay;
    struct {
        TDate day, next;
    } cases[] = {
        {{2020, 12, 31}, {2021, 1, 1}},
        {{1899, 12, 29}, {1899, 12, 30}},
        {{1800, 2, 28}, {1800, 3, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.day.year);
        TDateTime value = EncodeDate(c.day.year, c.day.month, c.day.day) + almostDay;
        ExpectDate(value, c.next);
        ExpectTime(value, {0, 0, 0, 0});
        EXPECT_EQ(DayOfWeek(value), DayOfWeek(EncodeDate(c.next.year, c.next.month, c.next.day)));
    }
}

// Each row steps outside a field's range or names a day its month lacks, as 1900-02-29. The Try
// form reports this by returning false, the plain form by throwing.
TEST(DateTimeTest, ImpossibleDatesAndTimesRaiseConvertError) {
    TDate dates[] = {{0, 1, 1},    {10000, 1, 1}, {2001, 2, 29}, {1900, 2, 29}, {2000, 13, 1},
                     {2000, 0, 1}, {2000, 4, 31}, {2000, 1, 0},  {2000, 1, 32}, {-5, 1, 1}};
    for (const auto& d : dates) {
        SCOPED_TRACE(testing::Message() << d.year << "-" << d.month << "-" << d.day);
        TDateTime ignored;
        EXPECT_FALSE(TryEncodeDate(d.year, d.month, d.day, ignored));
        // Caught by hand because the message is checked too; ADD_FAILURE, unlike FAIL, lets the
        // remaining rows run.
        try {
            EncodeDate(d.year, d.month, d.day);
            ADD_FAILURE() << "no exception";
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message(), "Invalid argument to date encode");
        }
    }
    TTime times[] = {{24, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0}, {0, 0, 0, 1000},
                     {-1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, -1, 0}, {0, 0, 0, -1}};
    for (const auto& t : times) {
        SCOPED_TRACE(testing::Message() << t.hour << ":" << t.min << ":" << t.sec << "." << t.msec);
        TDateTime ignored;
        EXPECT_FALSE(TryEncodeTime(t.hour, t.min, t.sec, t.msec, ignored));
        try {
            EncodeTime(t.hour, t.min, t.sec, t.msec);
            ADD_FAILURE() << "no exception";
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message(), "Invalid argument to time encode");
        }
    }
}

// 1e300 is finite but far beyond the calendar, so it is answered like infinity. Zero date fields
// cannot be mistaken for a date, since months and days start at 1, whereas zero time fields alone
// look like midnight.
TEST(DateTimeTest, NonFiniteValuesNameNoDate) {
    for (double value : {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e300}) {
        SCOPED_TRACE(value);
        ExpectDate(value, {0, 0, 0});
        ExpectTime(value, {0, 0, 0, 0});
        EXPECT_EQ(DayOfWeek(value), 0);
        EXPECT_THROW(FormatDateTime("yyyy", value), EConvertError);
    }
}

// 1 is Sunday and 7 is Saturday. -0.0001 is about 8.6 seconds before midnight, so it still belongs
// to 1899-12-29, a Friday, and gives 6 just as -0.75 does.
TEST(DateTimeTest, DayOfWeekOfKnownDates) {
    struct {
        TDateTime value;
        int weekDay;
    } cases[] = {
        {EncodeDate(1899, 12, 30), 7},
        {EncodeDate(1899, 12, 31), 1},
        {EncodeDate(1899, 12, 29), 6},
        {-0.75, 6},
        {-0.0001, 6},
        {EncodeDate(1994, 11, 6), 1},
        {EncodeDate(2000, 1, 1), 7},
        {EncodeDate(1, 1, 1), 2},
        {EncodeDate(2024, 2, 29) + 0.5, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(DayOfWeek(c.value), c.weekDay);
    }
}

// Day 0 lies 25569 days before 1970, and 25569 * 86400 = 2209161600, the large negative count in
// the table. A second is no exact binary fraction of a day, so getting the same integer back
// depends on rounding.
TEST(DateTimeTest, UnixSecondsConvertBothWays) {
    struct {
        std::int64_t seconds;
        TDate date;
        TTime time;
    } cases[] = {
        {0, {1970, 1, 1}, {0, 0, 0, 0}},          {784111777, {1994, 11, 6}, {8, 49, 37, 0}},
        {-1, {1969, 12, 31}, {23, 59, 59, 0}},    {-2209161600, {1899, 12, 30}, {0, 0, 0, 0}},
        {4102444800, {2100, 1, 1}, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        TDateTime value = UnixToDateTime(c.seconds);
        ExpectDate(value, c.date);
        ExpectTime(value, c.time);
        EXPECT_EQ(DateTimeToUnix(value), c.seconds);
    }
}

using NowTest = TimeZoneFixture;

TEST_F(NowTest, NowUTCMatchesTheSystemClockAndNowAddsTheOffset) {
    // In the POSIX form of TZ the offset counts west of UTC, so -2 means two hours ahead of it.
    UseZone("UTC-2");
    std::int64_t before = time(nullptr);
    TDateTime utc = NowUTC();
    TDateTime local = Now();
    std::int64_t after = time(nullptr);
    EXPECT_GE(DateTimeToUnix(utc), before);
    // time() gives whole seconds, so the extra one leaves room for a reading late in that second
    // that is rounded up.
    EXPECT_LE(DateTimeToUnix(utc), after + 1);
    // Two hours east of UTC; the two readings are apart by at most the time between them.
    EXPECT_NEAR((local - utc) * HoursPerDay, 2.0, (after - before + 1) / 3600.0);
}

// The zone the process started with, the one zone a test sees on every system (Windows lets no
// test change it).
TEST(DateTimeTest, NowAddsTheCLibrarysOffsetInTheZoneInForce) {
    std::int64_t before = time(nullptr);
    TDateTime utc = NowUTC();
    TDateTime local = Now();
    std::int64_t after = time(nullptr);
    EXPECT_NEAR((local - utc) * MinsPerDay, test::CLibraryLocalMinusUtcMinutes(after),
                (after - before + 1) / 60.0);
}

TEST(DateTimeTest, FormatDateTimePatterns) {
    // The one-digit day and hour and the 45 ms show the padding: zzz gives 045, z gives 45.
    // Minutes are n because m is the month, letter case does not matter, and quoted text is copied
    // without its quotes, up to the end if the closing one is absent.
    TDateTime value = EncodeDate(1994, 11, 6) + EncodeTime(8, 49, 37, 45);
    struct {
        const char* pattern;
        std::string expected;
    } cases[] = {
        {"yyyy-mm-dd hh:nn:ss.zzz", "1994-11-06 08:49:37.045"},
        {"d/m/yy h:n:s", "6/11/94 8:49:37"},
        {"dddd, mmmm d", "Sunday, November 6"},
        {"ddd mmm", "Sun Nov"},
        {"YYYY-MM-DD HH:NN:SS", "1994-11-06 08:49:37"},
        {"'at' hh", "at 08"},
        {"\"yyyy\" yyyy", "yyyy 1994"},
        {"[x] #", "[x] #"},
        {"z", "45"},
        {"'unterminated", "unterminated"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(FormatDateTime(c.pattern, value), c.expected);
    }
    EXPECT_EQ(FormatDateTime("yyyy mmm dd ddd", EncodeDate(1, 1, 1)), "0001 Jan 01 Mon");
    EXPECT_EQ(FormatDateTime("mmmm dddd", EncodeDate(2023, 9, 16)), "September Saturday");
}

}  // namespace
}  // namespace ko
