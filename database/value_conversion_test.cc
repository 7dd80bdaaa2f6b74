#include "database/value_conversion.h"

#include <firebird/Interface.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/error.h"

namespace veltramonde {
namespace {

// A message holding one value of `type` (its bytes) followed by its NULL
// flag, as the client lays a one-column row out.
struct OneValue {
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
    EXPECT_EQ(ReadInteger(c.value.field, c.value.bytes.data()), c.integer);
    EXPECT_EQ(ReadText(c.value.field, c.value.bytes.data()), c.text);
  }
}

TEST(ValueConversion, NullAndNoRowReadAsEmptyAndZero) {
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
  OneValue value(SQL_INT64, 0, std::int64_t{1} << 62);
  EXPECT_THROW(ReadFixed(value.field, value.bytes.data()), Error);
}

TEST(ValueConversion, ParametersWrittenInTheServersType) {
  OneValue slot(SQL_INT64, -2, std::int64_t{0});
  WriteParam(slot.field, "P", ParamValue{std::int32_t{7}}, slot.bytes.data());
  EXPECT_EQ(ReadFixed(slot.field, slot.bytes.data()).ten_thousandths, 70000);
  WriteParam(slot.field, "P", ParamValue{}, slot.bytes.data());
  EXPECT_EQ(ReadText(slot.field, slot.bytes.data()), "");  // NULL
}

}  // namespace
}  // namespace veltramonde
