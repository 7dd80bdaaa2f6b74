#include "service/export_period.h"

#include <gtest/gtest.h>

#include <optional>

namespace veltramonde {
namespace {

using std::chrono::day;
using std::chrono::month;
using std::chrono::year;

CalendarDay Day(int y, unsigned m, unsigned d) { return CalendarDay{year{y} / month{m} / day{d}}; }

struct PeriodCase {
  const char* what;
  std::optional<CalendarDay> last_exported;
  CalendarDay today;
  CalendarDay first;
  CalendarDay last;
  bool empty;
};

TEST(PeriodoExportacao, RunsFromTheDayAfterTheLastExportedOneToYesterday) {
  const PeriodCase cases[] = {
      {"first export in January starts on 1 December", std::nullopt, Day(2021, 1, 22),
       Day(2020, 12, 1), Day(2021, 1, 21), false},
      {"first export on 31 March starts on 1 February", std::nullopt, Day(2024, 3, 31),
       Day(2024, 2, 1), Day(2024, 3, 30), false},
      {"first export on the 1st covers the whole previous month", std::nullopt, Day(2024, 3, 1),
       Day(2024, 2, 1), Day(2024, 2, 29), false},
      {"the day before yesterday exported: yesterday alone", Day(2024, 3, 4), Day(2024, 3, 6),
       Day(2024, 3, 5), Day(2024, 3, 5), false},
      {"across a year end", Day(2023, 12, 30), Day(2024, 1, 2), Day(2023, 12, 31),
       Day(2024, 1, 1), false},
      {"yesterday exported: nothing", Day(2024, 3, 5), Day(2024, 3, 6), Day(2024, 3, 6),
       Day(2024, 3, 5), true},
      {"a later day exported: nothing", Day(2024, 3, 10), Day(2024, 3, 6), Day(2024, 3, 11),
       Day(2024, 3, 5), true},
  };
  for (const PeriodCase& c : cases) {
    const ExportPeriod period = PeriodoExportacao(c.last_exported, c.today);
    EXPECT_EQ(period.first, c.first) << c.what;
    EXPECT_EQ(period.last, c.last) << c.what;
    EXPECT_EQ(period.Empty(), c.empty) << c.what;
  }
}

}  // namespace
}  // namespace veltramonde
