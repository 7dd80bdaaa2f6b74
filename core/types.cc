/*
 * Converts a calendar day from its year, month and day, and to and from its ISO text.
 */
#include "core/types.h"

#include <cstdio>

namespace veltramonde {

CalendarDay MakeDay(int year, unsigned month, unsigned day) {
  return CalendarDay{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}};
}

std::string IsoDate(CalendarDay day) {
  const std::chrono::year_month_day ymd{day};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return text;
}

bool ParseIsoDate(const std::string& text, CalendarDay& day) {
  int y = 0;
  unsigned m = 0, d = 0;
  char tail = 0;
  // A fourth conversion, into tail, means leftover text: 2024-03-0x has ten characters but gives
  // 4.
  if (text.size() != 10 || std::sscanf(text.c_str(), "%4d-%2u-%2u%c", &y, &m, &d, &tail) != 3) {
    return false;
  }
  const std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{m},
                                        std::chrono::day{d}};
  // Without this check 2024-02-30 would silently become 1 March; on failure the caller's day stays
  // untouched.
  if (!ymd.ok()) return false;
  day = CalendarDay{ymd};
  return true;
}

}  // namespace veltramonde
