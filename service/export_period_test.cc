/*
 * Checks the rule that picks the days to export by running ExportPeriodFor over a table of last
 * exported day and today, then comparing both bounds and the emptiness of the result.
 */
#include "service/export_period.h"

#include <gtest/gtest.h>

#include <optional>

namespace veltramonde {
namespace {

struct PeriodCase {
  const char* what;
  // Without a value nothing was exported yet, and the period starts on the first of the month
  // before today's: 22 January 2021 gives 1 December 2020.
  std::optional<CalendarDay> last_exported;
  CalendarDay today;
  CalendarDay first;
  CalendarDay last;
  // True where first falls after last. The bounds are still exact then: 10 March exported and
  // today 6 March give 11 March to 5 March, not clamped.
  bool empty;
};

TEST(ExportPeriodFor, RunsFromTheDayAfterTheLastExportedOneToYesterday) {
  const PeriodCase cases[] = {
      {"first export in January starts on 1 December", std::nullopt, MakeDay(2021, 1, 22),
       MakeDay(2020, 12, 1), MakeDay(2021, 1, 21), false},
      {"first export on 31 March starts on 1 February", std::nullopt, MakeDay(2024, 3, 31),
       MakeDay(2024, 2, 1), MakeDay(2024, 3, 30), false},
      {"first export on the 1st covers the whole previous month", std::nullopt, MakeDay(2024, 3, 1),
       MakeDay(2024, 2, 1), MakeDay(2024, 2, 29), false},
      {"the day before yesterday exported: yesterday alone", MakeDay(2024, 3, 4),
       MakeDay(2024, 3, 6), MakeDay(2024, 3, 5), MakeDay(2024, 3, 5), false},
      {"across a year end", MakeDay(2023, 12, 30), MakeDay(2024, 1, 2), MakeDay(2023, 12, 31),
       MakeDay(2024, 1, 1), false},
      {"yesterday exported: nothing", MakeDay(2024, 3, 5), MakeDay(2024, 3, 6), MakeDay(2024, 3, 6),
       MakeDay(2024, 3, 5), true},
      {"a later day exported: nothing", MakeDay(2024, 3, 10), MakeDay(2024, 3, 6),
       MakeDay(2024, 3, 11), MakeDay(2024, 3, 5), true},
  };
  for (const PeriodCase& c : cases) {
    const ExportPeriod period = ExportPeriodFor(c.last_exported, c.today);
    // EXPECT, not ASSERT, lets the remaining cases run after a mismatch; `what` tells which one
    // failed.
    EXPECT_EQ(period.first, c.first) << c.what;
    EXPECT_EQ(period.last, c.last) << c.what;
    EXPECT_EQ(period.Empty(), c.empty) << c.what;
  }
}

}  // namespace
}  // namespace veltramonde
