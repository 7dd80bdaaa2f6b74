#include "core/types.h"

#include <gtest/gtest.h>

#include <string>

namespace veltramonde {
namespace {

struct NamedDay {
  int year;
  unsigned month;
  unsigned day;
  const char* iso;
};

// Each day's text, and the text read back into the same day.
TEST(CalendarDayText, WritesAndReadsBackEveryKindOfDay) {
  const NamedDay cases[] = {
      {1899, 12, 30, "1899-12-30"},                               // the zero of a date-time
      {1970, 1, 1, "1970-01-01"},   {2000, 2, 29, "2000-02-29"},  // leap day of a century divisible
                                                                  // by 400
      {2024, 2, 29, "2024-02-29"},  {2024, 3, 4, "2024-03-04"},   {2023, 12, 31, "2023-12-31"},
      {1, 1, 1, "0001-01-01"},      {9999, 12, 31, "9999-12-31"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.iso);
    const CalendarDay day = MakeDay(c.year, c.month, c.day);
    EXPECT_EQ(IsoDate(day), c.iso);
    CalendarDay read{};
    ASSERT_TRUE(ParseIsoDate(c.iso, read));
    EXPECT_EQ(read, day);
  }
}

TEST(CalendarDayText, RefusesWhatIsNotAValidDay) {
  const char* const cases[] = {
      "",           "2024-3-4",   "2024-03-4",   "2024-3-04",   "20240304",
      "2024/03/04", "04-03-2024", "2024-03-04 ", "2024-03-04x", "2024-03-0x",
      "abcd-ef-gh", "2024-02-30", "2023-02-29",  "1900-02-29",  "2024-04-31",
      "2024-13-01", "2024-00-10", "2024-01-00",  "2024-01-32",
  };
  for (const char* text : cases) {
    CalendarDay day{};
    EXPECT_FALSE(ParseIsoDate(text, day)) << '"' << text << '"';
  }
}

// The host database's date-time counts days from 30 December 1899; a NULL
// date reads as that day, 25569 days before 1 January 1970.
TEST(CalendarDayText, DateTimeZeroIsTheHostDatabasesZeroDay) {
  EXPECT_EQ(kDateTimeZeroDay, MakeDay(1899, 12, 30));
  EXPECT_EQ(kDateTimeZeroDay.time_since_epoch().count(), -25569);
  EXPECT_EQ(DateTime{}.day, kDateTimeZeroDay);
}

}  // namespace
}  // namespace veltramonde
