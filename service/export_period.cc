#include "service/export_period.h"

namespace veltramonde {

ExportPeriod ExportPeriodFor(std::optional<CalendarDay> ultimo_exportado, CalendarDay hoje) {
  using namespace std::chrono;
  ExportPeriod period;
  if (ultimo_exportado) {
    period.first = *ultimo_exportado + days{1};
  } else {
    const year_month_day today{hoje};
    const year_month previous = year_month{today.year(), today.month()} - months{1};
    period.first = CalendarDay{previous / 1};
  }
  period.last = hoje - days{1};
  return period;
}

}  // namespace veltramonde
