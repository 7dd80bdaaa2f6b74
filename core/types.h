// Value types shared by every layer of the service.
//
// CalendarDay   a date without time of day.
// DateTime      a local date with a time of day, as the host database and the
//               clock deliver it.
// Fixed4        the money and quantity type: an exact decimal with four
//               decimal places, held as a signed 64-bit count of
//               ten-thousandths.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace veltramonde {

using CalendarDay = std::chrono::sys_days;

// The zero of a date-time: what a NULL date column reads as.
inline constexpr CalendarDay kDateTimeZeroDay =
    CalendarDay{std::chrono::year{1899} / std::chrono::December / 30};

struct DateTime {
  CalendarDay day = kDateTimeZeroDay;
  std::chrono::microseconds time_of_day{0};

  friend bool operator==(const DateTime&, const DateTime&) = default;
};

struct Fixed4 {
  std::int64_t ten_thousandths = 0;

  friend bool operator==(const Fixed4&, const Fixed4&) = default;
};

// The day of a year, a month (1-12) and a day of that month (1-31).
// REQUIRES: the three make a valid date.
CalendarDay MakeDay(int year, unsigned month, unsigned day);

// "YYYY-MM-DD" of a day; used in file names and messages.
std::string IsoDate(CalendarDay day);

// Parses "YYYY-MM-DD"; returns false when the text is not a valid day.
bool ParseIsoDate(const std::string& text, CalendarDay& day);

}  // namespace veltramonde
