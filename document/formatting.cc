/*
 * Turns days, fixed-point amounts and free text into the forms a movement document carries.
 * Amounts come as counts of ten-thousandths, and their texts are made with integer arithmetic
 * alone, so no locale or rounding mode can change them. The unit price alone needs floating point,
 * and it sets the rounding mode itself while it computes.
 */
#include "document/formatting.h"

#include <cfenv>
#include <chrono>
#include <cmath>
#include <limits>

#include "core/error.h"

namespace veltramonde {
namespace {

// Sets the floating-point rounding mode to nearest-even for its lifetime and
// restores the caller's mode afterwards.
class NearestEvenRounding {
 public:
  NearestEvenRounding() : previous_(std::fegetround()) { std::fesetround(FE_TONEAREST); }
  ~NearestEvenRounding() { std::fesetround(previous_); }
  NearestEvenRounding(const NearestEvenRounding&) = delete;
  NearestEvenRounding& operator=(const NearestEvenRounding&) = delete;

 private:
  int previous_;
};

}  // namespace

std::uint32_t FormatarData(CalendarDay Data) {
  const std::chrono::year_month_day ymd{Data};
  const int year = static_cast<int>(ymd.year());
  if (year < 0 || year > 9999) {
    throw Error("The date of year " + std::to_string(year) + " cannot be written as YYYYMMDD");
  }
  // The year check keeps this at or below 99991231. A year before 1000 gives fewer digits: 1
  // January of year 1 is 10101.
  return static_cast<std::uint32_t>(year) * 10000 + static_cast<unsigned>(ymd.month()) * 100 +
         static_cast<unsigned>(ymd.day());
}

std::uint32_t FormatarData(const DateTime& Data) { return FormatarData(Data.day); }

std::string FormatarValor(Fixed4 Valor) {
  const bool negative = Valor.ten_thousandths < 0;
  // The magnitude as unsigned, so that the most negative count has one too.
  const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(Valor.ten_thousandths)
                                           : static_cast<std::uint64_t>(Valor.ten_thousandths);
  std::uint64_t hundredths = magnitude / 100;
  const std::uint64_t rest = magnitude % 100;
  // A tie goes up only from an odd hundredth: 150 is 1 rest 50 and becomes 2, while 250 is 2 rest
  // 50 and stays 2.
  if (rest > 50 || (rest == 50 && hundredths % 2 == 1)) ++hundredths;

  std::string text = negative && hundredths != 0 ? "-" : "";
  text += std::to_string(hundredths / 100);
  text += '.';
  text += static_cast<char>('0' + hundredths % 100 / 10);
  text += static_cast<char>('0' + hundredths % 10);
  return text;
}

std::string ExtraiNumero(std::string_view texto) {
  std::string digits;
  for (const char c : texto) {
    if (c >= '0' && c <= '9') digits += c;
  }
  return digits;
}

Fixed4 UnitPurchasePrice(Fixed4 valor, Fixed4 quantidade) {
  static_assert(std::numeric_limits<long double>::digits == 64,
                "the unit price is computed with a 64-bit significand");
  if (quantidade.ten_thousandths == 0) return Fixed4{0};
  NearestEvenRounding rounding;
  // Both counts convert exactly: a 64-bit significand holds any 64-bit integer.
  const long double q = static_cast<long double>(valor.ten_thousandths) /
                        static_cast<long double>(quantidade.ten_thousandths);
  // For 4.69 / 2, q * 100 is the tie 234.5, which goes to 234. As 0.01L is inexact in binary, r
  // may miss 2.34 slightly; the next rounding restores exactly 23400.
  const long double r = std::nearbyint(q * 100.0L) * 0.01L;
  const long double price = std::nearbyint(r * 10000.0L);
  // Fits a signed 64-bit count when -2^63 <= price < 2^63.
  constexpr long double kLimit = 9223372036854775808.0L;
  // Must precede the cast, which is undefined for a value out of range.
  if (!(price >= -kLimit && price < kLimit)) return Fixed4{0};
  return Fixed4{static_cast<std::int64_t>(price)};
}

}  // namespace veltramonde
