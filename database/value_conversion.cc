#include "database/value_conversion.h"

#include <firebird/Interface.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>

#include "core/error.h"
#include "platform/codepage.h"

namespace veltramonde {
namespace {

// Type codes that Firebird 4.0 added; clients older than 4.0 do not know
// them. A session with a 4.0 or later server asks for them as text (see
// server_session.h), so they reach this code only from a server that did not
// take that request.
constexpr unsigned kSqlInt128 = 32752;
constexpr unsigned kSqlDecFloat16 = 32760;
constexpr unsigned kSqlDecFloat34 = 32762;
constexpr unsigned kSqlTimestampTz = 32754;
constexpr unsigned kSqlTimeTz = 32756;
constexpr unsigned kSqlTimestampTzEx = 32748;
constexpr unsigned kSqlTimeTzEx = 32750;

// The day that ISC_DATE counts from (17 November 1858), as days since 1970.
constexpr int kIscDateEpoch = -40587;
constexpr std::int64_t kMicrosecondsPerIscTimeUnit = 100;

template <typename T>
T Load(const unsigned char* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

template <typename T>
void StoreValue(unsigned char* at, T value) {
  std::memcpy(at, &value, sizeof value);
}

// 10^0 to 10^18, every power of ten that a 64-bit integer holds.
constexpr std::array<std::int64_t, 19> kPowersOfTen = [] {
  std::array<std::int64_t, 19> powers{};
  powers[0] = 1;
  for (std::size_t i = 1; i < powers.size(); ++i) powers[i] = powers[i - 1] * 10;
  return powers;
}();
constexpr std::size_t kDigitsAlwaysIn64Bits = 18;

// A number read exactly: its unscaled value times 10^scale. Nearly every
// value fits in 64 bits and is held there, computed with plain integer
// arithmetic; a wider one (an INT128 beyond 64 bits, a decimal text of more
// than 18 digits) keeps the decimal digits of its magnitude instead, so that
// no build needs an integer type wider than 64 bits.
struct ExactNumber {
  std::int64_t unscaled = 0;  // the value, when `digits` is empty
  int scale = 0;
  bool negative = false;  // the sign of a wide value
  std::string digits;     // a wide value's magnitude, no leading zero

  static ExactNumber Small(std::int64_t unscaled, int scale) {
    ExactNumber number;
    number.unscaled = unscaled;
    number.scale = scale;
    return number;
  }
  bool IsWide() const { return !digits.empty(); }
};

// The decimal digits of a magnitude given as 64-bit halves.
std::string DecimalDigits(std::uint64_t high, std::uint64_t low) {
  // Four 32-bit limbs, most significant first, divided by 10^9 until none
  // is left: each remainder is the next nine digits from the right.
  std::uint32_t limbs[4] = {static_cast<std::uint32_t>(high >> 32),
                            static_cast<std::uint32_t>(high), static_cast<std::uint32_t>(low >> 32),
                            static_cast<std::uint32_t>(low)};
  std::string digits;
  auto any_left = [&] { return (limbs[0] | limbs[1] | limbs[2] | limbs[3]) != 0; };
  do {
    std::uint64_t remainder = 0;
    for (auto& limb : limbs) {
      const std::uint64_t current = remainder << 32 | limb;
      limb = static_cast<std::uint32_t>(current / 1000000000);
      remainder = current % 1000000000;
    }
    for (int i = 0; i < 9; ++i) {
      digits.push_back(static_cast<char>('0' + remainder % 10));
      remainder /= 10;
    }
  } while (any_left());
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::reverse(digits.begin(), digits.end());
  return digits;
}

// The magnitude of a 64-bit value (also of the smallest one, whose
// negation does not fit in 64 bits).
std::uint64_t Magnitude(std::int64_t value) {
  return value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
}

// A number from its sign, the decimal digits of its magnitude and its
// scale; held in 64 bits when it has few enough digits.
ExactNumber FromDigits(bool negative, std::string_view digits, int scale) {
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  ExactNumber number;
  number.scale = scale;
  if (digits.size() > kDigitsAlwaysIn64Bits) {
    number.negative = negative;
    number.digits = std::string(digits);
    return number;
  }
  for (const char digit : digits) number.unscaled = number.unscaled * 10 + (digit - '0');
  if (negative) number.unscaled = -number.unscaled;
  return number;
}

// An INT128 as two's complement in two 64-bit halves.
ExactNumber FromHalves(std::int64_t high, std::uint64_t low, int scale) {
  if (high == (static_cast<std::int64_t>(low) < 0 ? -1 : 0)) {
    return ExactNumber::Small(static_cast<std::int64_t>(low), scale);
  }
  auto magnitude_high = static_cast<std::uint64_t>(high);
  auto magnitude_low = low;
  if (high < 0) {
    magnitude_low = 0 - low;
    magnitude_high = ~magnitude_high + (low == 0 ? 1 : 0);
  }
  return FromDigits(high < 0, DecimalDigits(magnitude_high, magnitude_low), scale);
}

// value / divisor, rounded to the nearest integer, ties to the even one.
std::int64_t DivideHalfEven(std::int64_t value, std::int64_t divisor) {
  std::int64_t quotient = value / divisor;
  std::int64_t remainder = value % divisor;
  if (remainder < 0) remainder = -remainder;
  const std::int64_t twice = remainder * 2;  // below 2 * 10^18: no overflow
  if (twice > divisor || (twice == divisor && quotient % 2 != 0)) {
    quotient += (value < 0) ? -1 : 1;
  }
  return quotient;
}

// A wide number (its digits) expressed with `shift` more decimal places,
// rounded half to even; nullopt when it does not fit in 64 bits.
std::optional<std::int64_t> RescaleDigits(bool negative, std::string_view digits, int shift) {
  std::string kept(digits);
  bool round_up = false;
  if (shift >= 0) {
    if (digits.size() + static_cast<std::size_t>(shift) > 19) return std::nullopt;
    kept.append(static_cast<std::size_t>(shift), '0');
  } else {
    const std::ptrdiff_t keep = static_cast<std::ptrdiff_t>(digits.size()) + shift;
    if (keep < 0) return 0;  // below a tenth of the last place
    kept.resize(static_cast<std::size_t>(keep));
    const char first_dropped = digits[static_cast<std::size_t>(keep)];
    const bool more_dropped =
        digits.find_first_not_of('0', static_cast<std::size_t>(keep) + 1) != std::string_view::npos;
    const bool kept_odd = !kept.empty() && (kept.back() - '0') % 2 != 0;
    round_up = first_dropped > '5' || (first_dropped == '5' && (more_dropped || kept_odd));
    if (kept.size() > 19) return std::nullopt;
  }
  std::uint64_t magnitude = 0;
  for (const char digit : kept) {
    const auto value = static_cast<std::uint64_t>(digit - '0');
    if (magnitude > (UINT64_MAX - value) / 10) return std::nullopt;
    magnitude = magnitude * 10 + value;
  }
  if (round_up && ++magnitude == 0) return std::nullopt;
  const std::uint64_t limit = negative ? Magnitude(INT64_MIN) : INT64_MAX;
  if (magnitude > limit) return std::nullopt;
  return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

// `value` * 10^`scale` expressed with `places` decimal places, rounded half
// to even; nullopt when it does not fit in 64 bits.
std::optional<std::int64_t> Rescale(std::int64_t value, int scale, int places) {
  const int shift = places + scale;
  if (value == 0) return 0;
  if (shift >= 0) {
    // Growing a value never brings it back into range.
    if (shift >= static_cast<int>(kPowersOfTen.size())) return std::nullopt;
    const std::int64_t factor = kPowersOfTen[static_cast<std::size_t>(shift)];
    if (value > INT64_MAX / factor || value < INT64_MIN / factor) return std::nullopt;
    return value * factor;
  }
  if (-shift < static_cast<int>(kPowersOfTen.size())) {
    return DivideHalfEven(value, kPowersOfTen[static_cast<std::size_t>(-shift)]);
  }
  return RescaleDigits(value < 0, std::to_string(Magnitude(value)), shift);
}

std::optional<std::int64_t> Rescale(const ExactNumber& number, int places) {
  if (number.IsWide()) {
    return RescaleDigits(number.negative, number.digits, places + number.scale);
  }
  return Rescale(number.unscaled, number.scale, places);
}

std::optional<std::int64_t> RoundDouble(double value, double factor) {
  const double scaled = std::nearbyint(value * factor);  // ties to even
  if (!std::isfinite(scaled) || scaled >= 9223372036854775808.0 ||
      scaled < -9223372036854775808.0) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(scaled);
}

// A decimal text ("-12.345", "1.5E+3", as the server writes decimal floating
// point values) as an exact number. False when `text` is not one.
bool ParseDecimal(std::string_view text, ExactNumber& number) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // The digits, with the point taken out: in 64 bits while they fit, kept
  // as text beyond.
  std::int64_t small = 0;
  std::size_t significant = 0;
  std::string wide;
  int scale = 0;
  bool digits = false;
  bool point = false;
  std::size_t at = 0;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '.' && !point) {
      point = true;
    } else if (c >= '0' && c <= '9') {
      digits = true;
      if (point) --scale;
      if (significant == 0 && c == '0') continue;
      if (++significant <= kDigitsAlwaysIn64Bits) {
        small = small * 10 + (c - '0');
      } else {
        if (wide.empty()) wide = std::to_string(small);
        wide.push_back(c);
      }
    } else {
      break;
    }
  }
  if (!digits) return false;
  if (at < text.size()) {
    if (text[at] != 'E' && text[at] != 'e') return false;
    int exponent = 0;
    const char* first = text.data() + at + 1;
    const char* last = text.data() + text.size();
    if (first != last && *first == '+') ++first;
    const auto parsed = std::from_chars(first, last, exponent);
    if (parsed.ec != std::errc{} || parsed.ptr != last || first == last) return false;
    // Beyond what any value of the service can hold, either way.
    if (exponent > 1000 || exponent < -1000) return false;
    scale += exponent;
  }
  if (!wide.empty()) {
    number = FromDigits(negative, wide, scale);
  } else {
    number = ExactNumber::Small(negative ? -small : small, scale);
  }
  return true;
}

// "YYYY-MM-DD HH:MM:SS[.ffff][ zone]" or "HH:MM:SS[.ffff][ zone]", as the
// server writes timestamps and times (with or without a time zone) as text:
// the day (when there is one) and the time of day as written, whatever the
// zone. False when `text` is neither.
bool ParseTimeText(std::string_view text, std::chrono::microseconds& time) {
  auto number = [&](std::size_t from, std::size_t count, int& out) {
    if (text.size() < from + count) return false;
    out = 0;
    for (std::size_t i = from; i < from + count; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      out = out * 10 + (text[i] - '0');
    }
    return true;
  };
  int hours, minutes, seconds;
  if (!number(0, 2, hours) || !number(3, 2, minutes) || !number(6, 2, seconds) || text[2] != ':' ||
      text[5] != ':' || hours > 23 || minutes > 59 || seconds > 59) {
    return false;
  }
  std::int64_t micros = 0;
  std::size_t at = 8;
  if (at < text.size() && text[at] == '.') {
    std::int64_t unit = 100000;
    for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
      micros += (text[at] - '0') * unit;
      unit /= 10;
    }
  }
  if (at < text.size() && text[at] != ' ') return false;
  time = std::chrono::hours{hours} + std::chrono::minutes{minutes} + std::chrono::seconds{seconds} +
         std::chrono::microseconds{micros};
  return true;
}

bool ParseDateTimeText(std::string_view text, DateTime& value) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  std::chrono::microseconds time{};
  if (ParseTimeText(text, time)) {
    value = DateTime{kDateTimeZeroDay, time};
    return true;
  }
  CalendarDay day;
  if (text.size() < 10 || !ParseIsoDate(std::string(text.substr(0, 10)), day)) return false;
  value = DateTime{day, {}};
  if (text.size() == 10) return true;
  if (text[10] != ' ' || !ParseTimeText(text.substr(11), time)) return false;
  value.time_of_day = time;
  return true;
}

CalendarDay DayFromIsc(ISC_DATE date) {
  return CalendarDay{std::chrono::days{static_cast<int>(date) + kIscDateEpoch}};
}

ISC_DATE IscFromDay(CalendarDay day) {
  return static_cast<ISC_DATE>(day.time_since_epoch().count() - kIscDateEpoch);
}

std::chrono::microseconds TimeFromIsc(ISC_TIME time) {
  return std::chrono::microseconds{static_cast<std::int64_t>(time) * kMicrosecondsPerIscTimeUnit};
}

ISC_TIME IscFromTime(std::chrono::microseconds time) {
  return static_cast<ISC_TIME>(time.count() / kMicrosecondsPerIscTimeUnit);
}

std::string TwoDigits(unsigned value) {
  return std::string{static_cast<char>('0' + value / 10 % 10), static_cast<char>('0' + value % 10)};
}

// "DD/MM/YYYY"
std::string DayText(CalendarDay day) {
  const std::chrono::year_month_day ymd{day};
  std::string year = std::to_string(static_cast<int>(ymd.year()));
  while (year.size() < 4) year.insert(year.begin(), '0');
  return TwoDigits(static_cast<unsigned>(ymd.day())) + "/" +
         TwoDigits(static_cast<unsigned>(ymd.month())) + "/" + year;
}

// "HH:MM:SS"
std::string TimeText(std::chrono::microseconds time) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time).count();
  return TwoDigits(static_cast<unsigned>(seconds / 3600)) + ":" +
         TwoDigits(static_cast<unsigned>(seconds / 60 % 60)) + ":" +
         TwoDigits(static_cast<unsigned>(seconds % 60));
}

// Decimal text of `number`, without trailing zeros after the point.
std::string ScaledText(const ExactNumber& number) {
  const bool negative = number.IsWide() ? number.negative : number.unscaled < 0;
  std::string digits = number.IsWide() ? number.digits : std::to_string(Magnitude(number.unscaled));
  const int scale = number.scale;
  if (scale > 0 && digits != "0") digits.append(static_cast<std::size_t>(scale), '0');
  if (scale < 0) {
    const std::size_t places = static_cast<std::size_t>(-scale);
    if (digits.size() <= places) digits.insert(0, places - digits.size() + 1, '0');
    digits.insert(digits.size() - places, ".");
    while (digits.back() == '0') digits.pop_back();
    if (digits.back() == '.') digits.pop_back();
  }
  return negative && digits != "0" ? "-" + digits : digits;
}

}  // namespace

std::string SqlTypeName(unsigned type) {
  switch (type) {
    case SQL_TEXT:
      return "CHAR";
    case SQL_VARYING:
      return "VARCHAR";
    case SQL_SHORT:
      return "SMALLINT";
    case SQL_LONG:
      return "INTEGER";
    case SQL_INT64:
      return "BIGINT";
    case SQL_FLOAT:
      return "FLOAT";
    case SQL_DOUBLE:
      return "DOUBLE PRECISION";
    case SQL_D_FLOAT:
      return "D_FLOAT";
    case SQL_BOOLEAN:
      return "BOOLEAN";
    case SQL_TYPE_DATE:
      return "DATE";
    case SQL_TYPE_TIME:
      return "TIME";
    case SQL_TIMESTAMP:
      return "TIMESTAMP";
    case SQL_BLOB:
      return "BLOB";
    case SQL_ARRAY:
      return "ARRAY";
    case SQL_QUAD:
      return "QUAD";
    case SQL_NULL:
      return "NULL";
    case kSqlInt128:
      return "INT128";
    case kSqlDecFloat16:
      return "DECFLOAT(16)";
    case kSqlDecFloat34:
      return "DECFLOAT(34)";
    case kSqlTimestampTz:
    case kSqlTimestampTzEx:
      return "TIMESTAMP WITH TIME ZONE";
    case kSqlTimeTz:
    case kSqlTimeTzEx:
      return "TIME WITH TIME ZONE";
    default:
      return "code " + std::to_string(type) + " (unknown to this service)";
  }
}

namespace {

// One value of a row, read under the connection's rules.
class Cell {
 public:
  Cell(const Field& field, const unsigned char* message) : field_(field), message_(message) {}

  bool IsNull() const {
    if (message_ == nullptr || field_.type == SQL_NULL) return true;
    if (Load<std::int16_t>(message_ + field_.null_offset) != 0) return true;
    // An empty text reads as NULL.
    return (field_.type == SQL_TEXT || field_.type == SQL_VARYING) && RawText().empty();
  }

  std::string Text() const {
    if (IsNull()) return "";
    switch (field_.type) {
      case SQL_TEXT:
      case SQL_VARYING:
        return codepage::AnsiToUtf8(RawText());
      case SQL_SHORT:
      case SQL_LONG:
      case SQL_INT64:
      case kSqlInt128:
        return ScaledText(Integer());
      case SQL_FLOAT:
      case SQL_DOUBLE:
      case SQL_D_FLOAT: {
        char buffer[64];
        auto result = std::to_chars(buffer, buffer + sizeof buffer, Double());
        return std::string(buffer, result.ptr);
      }
      case SQL_BOOLEAN:
        return *(At()) != 0 ? "True" : "False";
      case SQL_TYPE_DATE:
        return DayText(DayFromIsc(Load<ISC_DATE>(At())));
      case SQL_TYPE_TIME:
        return TimeText(TimeFromIsc(Load<ISC_TIME>(At())));
      case SQL_TIMESTAMP: {
        const DateTime value = TimestampValue();
        std::string text = DayText(value.day);
        if (value.time_of_day.count() != 0) text += " " + TimeText(value.time_of_day);
        return text;
      }
      default:
        throw UnknownType();
    }
  }

  DateTime Date() const {
    if (IsNull()) return DateTime{};
    switch (field_.type) {
      case SQL_TYPE_DATE:
        return DateTime{DayFromIsc(Load<ISC_DATE>(At())), {}};
      case SQL_TYPE_TIME:
        return DateTime{kDateTimeZeroDay, TimeFromIsc(Load<ISC_TIME>(At()))};
      case SQL_TIMESTAMP:
        return TimestampValue();
      case SQL_TEXT:
      case SQL_VARYING: {
        DateTime value;
        if (ParseDateTimeText(RawText(), value)) return value;
        break;
      }
      case SQL_SHORT:
      case SQL_LONG:
      case SQL_INT64:
      case SQL_FLOAT:
      case SQL_DOUBLE:
      case SQL_D_FLOAT:
      case SQL_BOOLEAN:
        break;
      default:
        throw UnknownType();
    }
    throw Unreadable("date-time");
  }

  Fixed4 Fixed() const {
    if (IsNull()) return Fixed4{};
    return Fixed4{Scaled(4, "number")};
  }

  std::int32_t Int32() const {
    if (IsNull()) return 0;
    const std::int64_t result =
        field_.type == SQL_BOOLEAN ? (*At() != 0 ? 1 : 0) : Scaled(0, "integer");
    // The low 32 bits of the 64-bit value.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(result));
  }

 private:
  const unsigned char* At() const { return message_ + field_.offset; }

  // The numeric value with `places` decimal places, as a count of its last
  // place's units, rounded half to even. Throws "cannot be read as a[n]
  // <form>" when the column holds no number and Overflow() when the value
  // does not fit in 64 bits.
  std::int64_t Scaled(int places, const char* form) const {
    std::optional<std::int64_t> result;
    switch (field_.type) {
      case SQL_SHORT:
      case SQL_LONG:
      case SQL_INT64:
        result = Rescale(SmallInteger(), field_.scale, places);
        break;
      case kSqlInt128:
        result = Rescale(Integer(), places);
        break;
      case SQL_FLOAT:
      case SQL_DOUBLE:
      case SQL_D_FLOAT:
        result = RoundDouble(Double(),
                             static_cast<double>(kPowersOfTen[static_cast<std::size_t>(places)]));
        break;
      case SQL_TEXT:
      case SQL_VARYING: {
        ExactNumber value;
        if (!ParseDecimal(RawText(), value)) throw Unreadable(form);
        result = Rescale(value, places);
        break;
      }
      case SQL_TYPE_DATE:
      case SQL_TYPE_TIME:
      case SQL_TIMESTAMP:
      case SQL_BOOLEAN:
        throw Unreadable(form);
      default:
        throw UnknownType();
    }
    if (!result) throw Overflow();
    return *result;
  }

  // The bytes of a text column: CHAR without its trailing blanks.
  std::string RawText() const {
    if (field_.type == SQL_VARYING) {
      const auto length = Load<std::uint16_t>(At());
      return std::string(reinterpret_cast<const char*>(At() + 2), length);
    }
    std::string text(reinterpret_cast<const char*>(At()), field_.length);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  }

  // The unscaled value of a SMALLINT, INTEGER or BIGINT.
  std::int64_t SmallInteger() const {
    switch (field_.type) {
      case SQL_SHORT:
        return Load<std::int16_t>(At());
      case SQL_LONG:
        return Load<std::int32_t>(At());
      default:
        return Load<std::int64_t>(At());
    }
  }

  // The value of any integer type, INT128 included.
  ExactNumber Integer() const {
    if (field_.type != kSqlInt128) return ExactNumber::Small(SmallInteger(), field_.scale);
    // Two 64-bit halves, the low one first, in the machine's order.
    return FromHalves(Load<std::int64_t>(At() + 8), Load<std::uint64_t>(At()), field_.scale);
  }

  double Double() const {
    return field_.type == SQL_FLOAT ? Load<float>(At()) : Load<double>(At());
  }

  DateTime TimestampValue() const {
    const auto value = Load<ISC_TIMESTAMP>(At());
    return DateTime{DayFromIsc(value.timestamp_date), TimeFromIsc(value.timestamp_time)};
  }

  Error Unreadable(const char* form) const {
    return Error("Field '" + field_.name + "' cannot be read as " +
                 (form[0] == 'i' ? std::string("an ") : std::string("a ")) + form);
  }
  Error Overflow() const {
    return Error("Field '" + field_.name + "': value out of range (numeric overflow)");
  }
  Error UnknownType() const {
    return Error("Field '" + field_.name + "' has the type " + SqlTypeName(field_.type) +
                 ", which the service cannot read");
  }

  const Field& field_;
  const unsigned char* message_;
};

Error ParamError(const std::string& name, const char* what) {
  return Error("Parameter '" + name + "': " + what);
}

}  // namespace

std::string ReadText(const Field& field, const unsigned char* message) {
  return Cell(field, message).Text();
}

DateTime ReadDateTime(const Field& field, const unsigned char* message) {
  return Cell(field, message).Date();
}

Fixed4 ReadFixed(const Field& field, const unsigned char* message) {
  return Cell(field, message).Fixed();
}

std::int32_t ReadInteger(const Field& field, const unsigned char* message) {
  return Cell(field, message).Int32();
}

// Writes `value` into the slot of `field` in `message`, converted to the
// parameter's type as the server describes it.
void WriteParam(const Field& field, const std::string& name, const ParamValue& value,
                unsigned char* message) {
  std::memset(message + field.offset, 0, field.length);
  StoreValue<std::int16_t>(message + field.null_offset, 0);
  unsigned char* at = message + field.offset;
  auto set_null = [&] { StoreValue<std::int16_t>(message + field.null_offset, -1); };
  auto set_text = [&](std::string latin1) {
    if (field.type == SQL_TEXT) {
      while (!latin1.empty() && latin1.back() == ' ') latin1.pop_back();
    }
    if (latin1.empty()) return set_null();
    // The connection's character set is single-byte: the declared length
    // in bytes is the length in characters.
    if (latin1.size() > field.length) latin1.resize(field.length);
    if (field.type == SQL_VARYING) {
      StoreValue<std::uint16_t>(at, static_cast<std::uint16_t>(latin1.size()));
      std::memcpy(at + 2, latin1.data(), latin1.size());
    } else {
      std::memset(at, ' ', field.length);
      std::memcpy(at, latin1.data(), latin1.size());
    }
  };
  auto set_integer = [&](const ExactNumber& number) {
    const std::optional<std::int64_t> scaled = Rescale(number, -field.scale);
    if (!scaled) throw ParamError(name, "value out of range");
    switch (field.type) {
      case SQL_SHORT:
        if (*scaled < INT16_MIN || *scaled > INT16_MAX)
          throw ParamError(name, "value out of range");
        return StoreValue<std::int16_t>(at, static_cast<std::int16_t>(*scaled));
      case SQL_LONG:
        if (*scaled < INT32_MIN || *scaled > INT32_MAX)
          throw ParamError(name, "value out of range");
        return StoreValue<std::int32_t>(at, static_cast<std::int32_t>(*scaled));
      case kSqlInt128:
        StoreValue<std::int64_t>(at, *scaled);
        return StoreValue<std::int64_t>(at + 8, *scaled < 0 ? -1 : 0);
      default:
        return StoreValue<std::int64_t>(at, *scaled);
    }
  };
  const bool is_text = field.type == SQL_TEXT || field.type == SQL_VARYING;
  const bool is_integer = field.type == SQL_SHORT || field.type == SQL_LONG ||
                          field.type == SQL_INT64 || field.type == kSqlInt128;

  if (std::holds_alternative<std::monostate>(value)) return set_null();
  if (const auto* text = std::get_if<std::string>(&value)) {
    if (is_text) return set_text(codepage::Utf8ToAnsi(*text));
    if (text->empty()) return set_null();
    ExactNumber number;
    if (is_integer && ParseDecimal(*text, number)) return set_integer(number);
    throw ParamError(name, "a text cannot be sent to this parameter");
  }
  if (const auto* number = std::get_if<std::int32_t>(&value)) {
    if (is_integer) return set_integer(ExactNumber::Small(*number, 0));
    if (field.type == SQL_DOUBLE) return StoreValue<double>(at, *number);
    if (field.type == SQL_FLOAT) return StoreValue<float>(at, static_cast<float>(*number));
    if (is_text) return set_text(std::to_string(*number));
    throw ParamError(name, "an integer cannot be sent to this parameter");
  }
  DateTime date_time;
  if (const auto* day = std::get_if<CalendarDay>(&value)) {
    date_time = DateTime{*day, {}};
  } else if (const auto* time = std::get_if<TimeOfDay>(&value)) {
    date_time = DateTime{kDateTimeZeroDay, time->value};
    if (field.type == SQL_TYPE_DATE) throw ParamError(name, "a time cannot be sent as a date");
  } else {
    date_time = std::get<DateTime>(value);
  }
  switch (field.type) {
    case SQL_TYPE_DATE:
      return StoreValue<ISC_DATE>(at, IscFromDay(date_time.day));
    case SQL_TYPE_TIME:
      return StoreValue<ISC_TIME>(at, IscFromTime(date_time.time_of_day));
    case SQL_TIMESTAMP:
      return StoreValue<ISC_TIMESTAMP>(
          at, ISC_TIMESTAMP{IscFromDay(date_time.day), IscFromTime(date_time.time_of_day)});
    default:
      // A text slot (a value the session asked for as text, such as a time
      // with a time zone) takes the server's own literal forms, read in the
      // session's time zone.
      if (is_text && (std::holds_alternative<TimeOfDay>(value) ||
                      (date_time.day == kDateTimeZeroDay && date_time.time_of_day.count() != 0))) {
        return set_text(TimeText(date_time.time_of_day));
      }
      if (is_text && date_time.time_of_day.count() != 0) {
        return set_text(IsoDate(date_time.day) + " " + TimeText(date_time.time_of_day));
      }
      if (is_text) return set_text(IsoDate(date_time.day));
      throw ParamError(name, "a date cannot be sent to this parameter");
  }
}

CalendarDay FirstStorableDay() {
  return CalendarDay{std::chrono::year{1} / std::chrono::January / 1};
}

CalendarDay LastStorableDay() {
  return CalendarDay{std::chrono::year{9999} / std::chrono::December / 31};
}

}  // namespace veltramonde
