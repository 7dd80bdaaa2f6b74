// The conversion of values between the service and the Firebird client's
// messages, under the connection's reading and writing rules (see query.h
// and write_statement.h for what they are).
//
// A message is the client's buffer of one row or one parameter set; a Field
// says where one value sits in it and what the server says it is.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <variant>

#include "core/types.h"

namespace veltramonde {

// One column or parameter of a message, as the server describes it.
struct Field {
  std::string name;   // alias of a result column, upper case as delivered
  unsigned type = 0;  // SQL_* type code, without the nullable bit
  int scale = 0;
  unsigned length = 0;
  unsigned offset = 0;
  unsigned null_offset = 0;
};

// The days a Firebird DATE or TIMESTAMP holds: 0001-01-01 to 9999-12-31. A
// day outside them cannot be sent to the database or read from it.
CalendarDay FirstStorableDay();
CalendarDay LastStorableDay();
inline bool IsStorableDay(CalendarDay day) {
  return FirstStorableDay() <= day && day <= LastStorableDay();
}

// A time of day given for a parameter.
struct TimeOfDay {
  std::chrono::microseconds value;
};

// A parameter value as the service gives it; monostate is NULL.
using ParamValue =
    std::variant<std::monostate, std::string, CalendarDay, DateTime, TimeOfDay, std::int32_t>;

// The value of `field` in the row `message` (nullptr: no row, read as NULL),
// in the form asked for. Raise Error naming the field when the value cannot
// be read in that form or is out of range.
std::string ReadText(const Field& field, const unsigned char* message);
DateTime ReadDateTime(const Field& field, const unsigned char* message);
Fixed4 ReadFixed(const Field& field, const unsigned char* message);
std::int32_t ReadInteger(const Field& field, const unsigned char* message);  // low 32 bits

// The SQL name of the type code `type` ("BIGINT", "INT128",
// "TIMESTAMP WITH TIME ZONE", ...), for messages.
std::string SqlTypeName(unsigned type);

// Writes `value` into the slot of `field` in `message`, converted to the
// parameter's type as the server describes it. Raises Error naming the
// parameter `name` when the value cannot be sent as that type.
void WriteParam(const Field& field, const std::string& name, const ParamValue& value,
                unsigned char* message);

}  // namespace veltramonde
