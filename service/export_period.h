// The period an export cycle covers: every whole day from the day after the
// last exported day (on the first export: from the first day of the previous
// month) up to yesterday.
#pragma once

#include <optional>

#include "core/types.h"

namespace veltramonde {

struct ExportPeriod {
  CalendarDay first;
  CalendarDay last;

  // True when there is no whole day to export (last before first).
  bool Empty() const { return last < first; }
};

// `last_exported` is the last exported day, none before the first export;
// `today` is today's local date.
ExportPeriod ExportPeriodFor(std::optional<CalendarDay> last_exported, CalendarDay today);

}  // namespace veltramonde
