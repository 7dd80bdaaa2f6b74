// The value formats of the movement document: date integers, value texts,
// digits-only texts, and the unit purchase price.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/types.h"

namespace veltramonde {

// The day as the integer YYYYMMDD (4 March 2024 is 20240304); the time of day
// is ignored. REQUIRES: the year is 0 to 9999 (raises Error otherwise).
std::uint32_t FormatarData(CalendarDay Data);
std::uint32_t FormatarData(const DateTime& Data);

// The value rounded to the hundredth, ties to the even hundredth on the
// magnitude, written as an optional "-", the integer digits, "." and two
// decimals ("1234567.89", "-1.00"). A value that rounds to zero has no sign.
// Exact for every value, whatever the locale.
std::string FormatarValor(Fixed4 Valor);

// The ASCII digits "0" to "9" of `texto`, in order; everything else dropped.
std::string ExtraiNumero(std::string_view texto);

// The unit purchase price of a purchase line: with q = valor / quantidade in
// 64-bit-significand binary floating point, r = h(q * 100) * 0.01 and the
// price h(r * 10000) ten-thousandths, where h rounds to the nearest integer
// with ties to even (so 100.00 / 12 gives 8.33 and 4.69 / 2 gives 2.34).
// A line without a meaningful unit price gives 0: a quantity of zero, or a
// price that does not fit the fixed-point type.
Fixed4 UnitPurchasePrice(Fixed4 valor, Fixed4 quantidade);

}  // namespace veltramonde
