/*
 * Checks the value formats with tables of inputs and expected results, most of them at the edges:
 * ties, signs, the ends of the 64-bit range and digits outside ASCII. Amounts are given as raw
 * counts of ten-thousandths, so 150 stands for 0.0150. The last test changes the thread's rounding
 * mode and must put it back itself.
 */
#include "document/formatting.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <limits>

#include "core/error.h"

namespace veltramonde {
namespace {

Fixed4 F(std::int64_t ten_thousandths) { return Fixed4{ten_thousandths}; }

TEST(FormattingTest, FormatarDataWritesYearMonthDay) {
  struct Case {
    CalendarDay day;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {MakeDay(2024, 3, 4), 20240304},  {MakeDay(2024, 12, 31), 20241231},
      {MakeDay(2024, 2, 29), 20240229}, {MakeDay(1899, 12, 30), 18991230},
      {MakeDay(1, 1, 1), 10101},        {MakeDay(9999, 12, 31), 99991231},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatarData(c.day), c.expected) << IsoDate(c.day);
  }
  // The time of day does not count.
  EXPECT_EQ(FormatarData(
                DateTime{MakeDay(2024, 3, 4), std::chrono::hours(23) + std::chrono::minutes(59)}),
            20240304u);
  // Year 10000 is the first that no longer fits four digits.
  EXPECT_THROW(FormatarData(MakeDay(10000, 1, 1)), Error);
}

TEST(FormattingTest, FormatarValorRoundsTiesToEvenOnTheMagnitude) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::int64_t ten_thousandths;
    const char* expected;
  };
  // Ties are paired to show both directions: 101250 is 1012 rest 50 and stays at the even 10.12,
  // while 101350 is 1013 rest 50 and goes up to 10.14. The negative rows follow the magnitude, so
  // -10050 gives -1.00. kMin has a magnitude one above kMax, which a signed negation could not
  // hold.
  const Case cases[] = {
      {150, "0.02"},
      {250, "0.02"},
      {20251, "2.03"},
      {-10050, "-1.00"},
      {-40, "0.00"},
      {100000, "10.00"},
      {101250, "10.12"},
      {101350, "10.14"},
      {12345678912, "1234567.89"},
      {-50, "0.00"},
      {0, "0.00"},
      {49, "0.00"},
      {51, "0.01"},
      {-51, "-0.01"},
      {-150, "-0.02"},
      {9950, "1.00"},
      {-99950, "-10.00"},
      {259000, "25.90"},
      {kMax, "922337203685477.58"},
      {kMin, "-922337203685477.58"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatarValor(F(c.ten_thousandths)), c.expected) << c.ten_thousandths;
  }
}

TEST(FormattingTest, ExtraiNumeroKeepsOnlyAsciiDigits) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // Each byte of a multi-byte UTF-8 character is 0x80 or above, so none can pass for an ASCII
  // digit. Two literals are split before their final digit because a hex escape would otherwise
  // take that digit in.
  const Case cases[] = {
      {"00.111.222/0001-33", "00111222000133"},
      {"", ""},
      {"sem número", ""},
      {"CNPJ: 12 345", "12345"},
      {"\xC2\xB2"
       "3",
       "3"},                             // superscript two
      {"\xEF\xBC\x91\xEF\xBC\x92", ""},  // fullwidth digits
      {"\xD9\xA1\xD9\xA2"
       "7",
       "7"},  // Arabic-Indic digits
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtraiNumero(c.text), c.expected) << c.text;
  }
}

TEST(FormattingTest, UnitPurchasePriceDividesInExtendedPrecision) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::int64_t valor;
    std::int64_t quantidade;
    const char* expected;
  };
  const Case cases[] = {
      {1000000, 120000, "8.33"},    // 100.00 / 12
      {46900, 20000, "2.34"},       // 4.69 / 2: the tie 234.5 goes to the even 234
      {47100, 20000, "2.36"},       // 4.71 / 2: the tie 235.5 goes to the even 236
      {100000, 40000, "2.50"},      // 10.00 / 4
      {-1000000, 120000, "-8.33"},  // a returned line
      {0, 50000, "0.00"},
      {1000000, 0, "0.00"},  // no quantity: no unit price
      {0, 0, "0.00"},
      {10000, 1, "10000.00"},  // 1.00 / 0.0001
      {kMax, 1, "0.00"},       // does not fit the fixed-point type
      {-kMax, 1, "0.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.valor) + " / " + std::to_string(c.quantidade));
    EXPECT_EQ(FormatarValor(UnitPurchasePrice(F(c.valor), F(c.quantidade))), c.expected);
  }
  // Compares the count itself, since FormatarValor would round away a stray ten-thousandth.
  EXPECT_EQ(UnitPurchasePrice(F(1000000), F(120000)), F(83300));
}

TEST(FormattingTest, UnitPurchasePriceIgnoresAndKeepsTheCallersRoundingMode) {
  // Under FE_UPWARD the tie 234.5 would become 235 and 33.33 would become 34, so a price computed
  // in the caller's mode would show here.
  for (const int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    ASSERT_EQ(std::fesetround(mode), 0);
    const Fixed4 price = UnitPurchasePrice(F(46900), F(20000));
    const Fixed4 third = UnitPurchasePrice(F(10000), F(30000));
    const int after = std::fegetround();
    // Restored before the checks, so that neither they nor later tests run in the changed mode.
    std::fesetround(FE_TONEAREST);
    EXPECT_EQ(price, F(23400)) << mode;
    EXPECT_EQ(third, F(3300)) << mode;
    EXPECT_EQ(after, mode);
  }
}

}  // namespace
}  // namespace veltramonde
