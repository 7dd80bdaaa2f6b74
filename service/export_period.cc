/*
 * Computes the inclusive range of days to export; a last exported day of yesterday gives first =
 * today, an empty period.
 */
#include "service/export_period.h"

namespace veltramonde {

ExportPeriod ExportPeriodFor(std::optional<CalendarDay> last_exported, CalendarDay today) {
  using namespace std::chrono;
  ExportPeriod period;
  if (last_exported) {
    period.first = *last_exported + days{1};
  } else {
    const year_month_day date{today};
    // year_month arithmetic crosses years: 2024-01 gives 2023-12.
    const year_month previous = year_month{date.year(), date.month()} - months{1};
    period.first = CalendarDay{previous / 1};
  }
  period.last = today - days{1};
  return period;
}

}  // namespace veltramonde
