/*
 * Checks reading and writing of single values against message buffers built by hand, so no server
 * takes part. OneValue lays out a fixed-size value and OneText a length-prefixed text; both also
 * fill the Field that tells the conversion functions where the value and its NULL flag sit. Most
 * tests run a table of such messages through the Read functions and compare results or Error
 * texts. The write tests send a parameter into a slot and read it back through the same Field, so
 * they rely on the reading side being right.
 */
#include "database/value_conversion.h"

#include <firebird/Interface.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/error.h"

namespace veltramonde {
namespace {

// A message holding one value of `type` (its bytes) followed by its NULL
// flag, as the client lays a one-column row out.
struct OneValue {
  // T fixes both the length and the NULL flag's offset, so its size must match what `type` is read
  // as: an SQL_LONG needs a 4-byte value. The vector starts zeroed, which leaves the flag at 0,
  // meaning not NULL.
  template <typename T>
  OneValue(unsigned type, int scale, T value) : bytes(sizeof(T) + 2) {
    field.name = "V";
    field.type = type;
    field.scale = scale;
    field.length = sizeof(T);
    field.offset = 0;
    field.null_offset = sizeof(T);
    std::memcpy(bytes.data(), &value, sizeof(T));
  }
  Field field;
  std::vector<unsigned char> bytes;
};

TEST(ValueConversion, ScaledIntegersReadAsFixedIntegerAndText) {
  struct Case {
    OneValue value;
    // Ties show the rounding: 1234550 at scale -6 is divided by 100, giving 12345 remainder 50,
    // and the odd quotient moves to 12346. For -1234650 the quotient -12346 is already even and
    // stays.
    std::int64_t fixed;  // ten-thousandths
    std::int32_t integer;
    const char* text;
  };
  const Case cases[] = {
      {OneValue(SQL_INT64, -4, std::int64_t{123456}), 123456, 12, "12.3456"},
      {OneValue(SQL_LONG, -2, std::int32_t{-725}), -72500, -7, "-7.25"},
      {OneValue(SQL_INT64, -6, std::int64_t{1234550}), 12346, 1, "1.23455"},  // tie to even
      {OneValue(SQL_INT64, -6, std::int64_t{-1234650}), -12346, -1, "-1.23465"},
      {OneValue(SQL_SHORT, 0, std::int16_t{-3}), -30000, -3, "-3"},
      {OneValue(SQL_INT64, -2, std::int64_t{0}), 0, 0, "0"},
      {OneValue(SQL_INT64, 0, std::int64_t{4294967297}), 42949672970000, 1, "4294967297"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ReadFixed(c.value.field, c.value.bytes.data()).ten_thousandths, c.fixed);
    // For 4294967297, which is 2^32 + 1, the integer form keeps the low 32 bits and gives 1
    // instead of raising an error.
    EXPECT_EQ(ReadInteger(c.value.field, c.value.bytes.data()), c.integer);
    EXPECT_EQ(ReadText(c.value.field, c.value.bytes.data()), c.text);
  }
}

TEST(ValueConversion, NullAndNoRowReadAsEmptyAndZero) {
  // The 5 stays in the buffer under the NULL flag, so a reader that skipped the flag would return
  // "0.0005" instead of an empty text.
  OneValue value(SQL_INT64, -4, std::int64_t{5});
  const std::int16_t null_flag = -1;
  std::memcpy(value.bytes.data() + value.field.null_offset, &null_flag, sizeof null_flag);
  for (const unsigned char* message : {value.bytes.data(), static_cast<unsigned char*>(nullptr)}) {
    EXPECT_EQ(ReadText(value.field, message), "");
    EXPECT_EQ(ReadFixed(value.field, message).ten_thousandths, 0);
    EXPECT_EQ(ReadInteger(value.field, message), 0);
  }
}

TEST(ValueConversion, OutOfRangeFixedIsRefused) {
  // 2^62 fits in 64 bits by itself; it is the factor of 10000 for four decimal places that takes
  // it out of range.
  OneValue value(SQL_INT64, 0, std::int64_t{1} << 62);
  EXPECT_THROW(ReadFixed(value.field, value.bytes.data()), Error);
}

TEST(ValueConversion, ParametersWrittenInTheServersType) {
  OneValue slot(SQL_INT64, -2, std::int64_t{0});
  // With scale -2 the 7 is stored as 700; reading it with four places multiplies by 100 and gives
  // 70000.
  WriteParam(slot.field, "P", ParamValue{std::int32_t{7}}, slot.bytes.data());
  EXPECT_EQ(ReadFixed(slot.field, slot.bytes.data()).ten_thousandths, 70000);
  // The same slot is reused on purpose: the second write has to replace the 700 and the cleared
  // flag left by the first.
  WriteParam(slot.field, "P", ParamValue{}, slot.bytes.data());
  EXPECT_EQ(ReadText(slot.field, slot.bytes.data()), "");  // NULL
}

// A message holding one text value, as the server writes the types that a
// session with a 4.0 or later server asks for as text.
struct OneText {
  explicit OneText(const std::string& text) : bytes(2 + text.size() + 2) {
    field.name = "V";
    field.type = SQL_VARYING;
    // The length counts the text without its 2-byte prefix, as WriteParam cuts a text to this many
    // bytes; the flag therefore sits at 2 + length.
    field.length = static_cast<unsigned>(text.size());
    field.offset = 0;
    field.null_offset = static_cast<unsigned>(2 + text.size());
    const auto length = static_cast<std::uint16_t>(text.size());
    std::memcpy(bytes.data(), &length, 2);
    std::memcpy(bytes.data() + 2, text.data(), text.size());
  }
  Field field;
  std::vector<unsigned char> bytes;
};

TEST(ValueConversion, DecimalTextsOfWideAndDecimalFloatValuesReadExactly) {
  struct Case {
    const char* text;  // as the server writes INT128, NUMERIC(38,s) and DECFLOAT
    std::int64_t fixed;
  };
  // Up to 18 significant digits go through 64-bit arithmetic and longer texts through digit
  // strings, and the cases cover both. In the 39-digit text the first five digits, 12345, are kept
  // and the dropped 6 rounds them up to 12346. "0E+400" passes because zero is returned before the
  // shift is checked.
  const Case cases[] = {
      {"38.4000", 384000},
      {"-0.00005", 0},       // a tie, to the even ten-thousandth
      {"-0.00015", -2},      // a tie, to the even ten-thousandth
      {"1.5E+3", 15000000},  // DECFLOAT's exponent form
      {"12E-2", 1200},
      {"922337203685477.5807", INT64_MAX},
      {"0E+400", 0},
      {"-922337203685477.5808", INT64_MIN},
      {"0.99995", 10000},                                   // the tie carries
      {"1.23456789012345678901234567890123456789", 12346},  // 39 digits
      {"-0.000000000000000000000000000000000000000000012", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const OneText value(c.text);
    EXPECT_EQ(ReadFixed(value.field, value.bytes.data()).ten_thousandths, c.fixed);
  }
  // The first text is one unit above INT64_MAX, though its negative fits exactly as INT64_MIN.
  // "1E+15" would need 10^19, beyond the table of powers.
  for (const char* beyond : {"922337203685477.5808", "1E+15", "-99999999999999999999999999.0"}) {
    SCOPED_TRACE(beyond);
    const OneText value(beyond);
    EXPECT_THROW(ReadFixed(value.field, value.bytes.data()), Error);
  }
  // "1E" has no exponent digits, "E+3" has no digits before the exponent, and "1.5E+3.0" leaves
  // ".0" unread after the exponent.
  for (const char* not_a_number : {"Infinity", "NaN", "1E", "1E+x", "E+3", "1.5E+3.0"}) {
    SCOPED_TRACE(not_a_number);
    const OneText value(not_a_number);
    try {
      ReadFixed(value.field, value.bytes.data());
      ADD_FAILURE() << "expected an error";
    } catch (const Error& error) {
      // Overflow raises the same Error type, so the message is compared to prove that the text was
      // refused as a non-number.
      EXPECT_STREQ(error.what(), "Field 'V' cannot be read as a number");
    }
  }
}

TEST(ValueConversion, TimeZoneTextsReadAsTheWallTimeWritten) {
  struct Case {
    const char* text;
    const char* day;  // ISO, or "" for the zero day
    std::int64_t microseconds;
  };
  // The zone is left unapplied: 10:15:30 stays 10:15:30 whatever follows it. The fraction .1234
  // adds 100000 + 20000 + 3000 + 400 = 123400 microseconds.
  const Case cases[] = {
      {"2024-03-04 10:15:30.1234 America/Sao_Paulo", "2024-03-04",
       (10 * 3600 + 15 * 60 + 30) * 1000000LL + 123400},
      {"2024-03-04 23:59:59.0000 +05:30", "2024-03-04", (23 * 3600 + 59 * 60 + 59) * 1000000LL},
      {"2024-03-04 00:00:00.0000 UTC", "2024-03-04", 0},
      {"08:00:00.0000 -03:00", "", 8 * 3600 * 1000000LL},
      {"2024-03-04", "2024-03-04", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const OneText value(c.text);
    const DateTime read = ReadDateTime(value.field, value.bytes.data());
    if (*c.day == '\0') {
      EXPECT_EQ(read.day, kDateTimeZeroDay);
    } else {
      EXPECT_EQ(IsoDate(read.day), c.day);
    }
    EXPECT_EQ(read.time_of_day.count(), c.microseconds);
  }
  // "24:00:00" fails on the hour limit and is then too short to be a date; "10:15" lacks its
  // seconds.
  for (const char* not_a_time :
       {"2024-03-04X10:15:00", "24:00:00", "2024-02-30 10:00:00", "10:15"}) {
    SCOPED_TRACE(not_a_time);
    const OneText value(not_a_time);
    EXPECT_THROW(ReadDateTime(value.field, value.bytes.data()), Error);
  }
}

TEST(ValueConversion, Int128ReadExactlyWhereTheClientDeliversIt) {
  // An INT128 as the client delivers it: two 64-bit halves, the low one
  // first, the high one holding the sign (two's complement).
  struct Int128Bytes {
    // Member order matters, since the struct is copied into the message as raw bytes and the
    // reader takes the high half from offset 8.
    std::uint64_t low;
    std::int64_t high;
  };
  struct Case {
    Int128Bytes value;
    int scale;
    std::int64_t fixed;
    const char* text;
  };
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::uint64_t kAllOnes = std::numeric_limits<std::uint64_t>::max();
  // A high half that merely repeats the low half's sign, as in -123456789, takes the 64-bit path;
  // the others become digit strings. For -2^70 the low half is 0, so negating carries into the
  // high half: ~(-64) + 1 = 64.
  const Case cases[] = {
      {{384000, 0}, -4, 384000, "38.4"},
      {{0 - std::uint64_t{123456789}, -1}, -6, -1234568, "-123.456789"},
      {{0, 64}, -20, 118059, "11.80591620717411303424"},     // 2^70
      {{0, -64}, -20, -118059, "-11.80591620717411303424"},  // -2^70
      // The widest values: every digit of both halves counts.
      {{kAllOnes, std::numeric_limits<std::int64_t>::max()},
       -38,
       17014,
       "1.70141183460469231731687303715884105727"},
      {{0, kMin}, -38, -17014, "-1.70141183460469231731687303715884105728"},
      {{kAllOnes, -1}, 0, -10000, "-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The code is written as a number because its named constant is local to the implementation.
    OneValue value(32752, c.scale, c.value);  // INT128
    EXPECT_EQ(ReadFixed(value.field, value.bytes.data()).ten_thousandths, c.fixed);
    EXPECT_EQ(ReadText(value.field, value.bytes.data()), c.text);
  }
  for (const Int128Bytes beyond : {Int128Bytes{0, std::int64_t{1} << 36}, Int128Bytes{0, kMin}}) {
    OneValue value(32752, 0, beyond);  // 2^100, -2^127
    EXPECT_THROW(ReadFixed(value.field, value.bytes.data()), Error);
  }
  // 2^126 with 38 places is 0.85...: as an integer it rounds to 1, although
  // twice its remainder is beyond 127 bits.
  OneValue nearly_one(32752, -38, Int128Bytes{0, std::int64_t{1} << 62});
  // All 38 digits are dropped here, so nothing is kept and the leading 8 alone decides the
  // rounding up to 1.
  EXPECT_EQ(ReadInteger(nearly_one.field, nearly_one.bytes.data()), 1);
}

TEST(ValueConversion, ATypeTheServiceCannotReadIsNamedWithItsField) {
  struct Case {
    unsigned type;
    const char* name;
  };
  const Case cases[] = {
      {32760, "DECFLOAT(16)"},
      {32762, "DECFLOAT(34)"},
      {32754, "TIMESTAMP WITH TIME ZONE"},
      {32756, "TIME WITH TIME ZONE"},
      {SQL_BLOB, "BLOB"},
      {40000, "code 40000 (unknown to this service)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The value's content is irrelevant, but its flag must be 0: a NULL would return early, before
    // the type is examined.
    OneValue value(c.type, 0, std::int64_t{1});
    value.field.name = "VALORVENDA";
    const std::string expected = std::string("Field 'VALORVENDA' has the type ") + c.name +
                                 ", which the service cannot read";
    // The three forms are tried separately because each read function picks its own conversion by
    // type and has to refuse unknown ones itself.
    for (int form = 0; form < 3; ++form) {
      try {
        if (form == 0) ReadFixed(value.field, value.bytes.data());
        if (form == 1) ReadText(value.field, value.bytes.data());
        if (form == 2) ReadDateTime(value.field, value.bytes.data());
        ADD_FAILURE() << "expected an error";
      } catch (const Error& error) {
        EXPECT_EQ(error.what(), expected);
      }
    }
  }
}

TEST(ValueConversion, TimesSentToATextSlotAsTheServersLiterals) {
  // Forty bytes leave room for the 19 characters of a date with time; a narrower slot would cut
  // the literal short.
  OneText slot(std::string(40, ' '));
  CalendarDay day;
  ASSERT_TRUE(ParseIsoDate("2024-03-06", day));
  WriteParam(slot.field, "P", ParamValue{DateTime{day, std::chrono::seconds{9 * 3600 + 15 * 60}}},
             slot.bytes.data());
  EXPECT_EQ(ReadText(slot.field, slot.bytes.data()), "2024-03-06 09:15:00");
  // The 8 characters replace a longer text, so the length prefix must be rewritten too, or remains
  // would be read after them.
  WriteParam(slot.field, "P", ParamValue{TimeOfDay{std::chrono::seconds{30}}}, slot.bytes.data());
  EXPECT_EQ(ReadText(slot.field, slot.bytes.data()), "00:00:30");
}

}  // namespace
}  // namespace veltramonde
