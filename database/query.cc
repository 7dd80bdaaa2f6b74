// Query, WriteStatement and the helpers they share: named parameters, the
// prepared statement of one attachment, and the conversion of values between
// the service and the client library's messages.
#include "database/query.h"

#include <firebird/Interface.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <variant>

#include "database/client_status.h"
#include "database/write_statement.h"
#include "platform/codepage.h"

namespace veltramonde {

namespace {

using Firebird::IAttachment;
using Firebird::IMessageMetadata;
using Firebird::IResultSet;
using Firebird::IStatement;
using Firebird::IStatus;
using Firebird::ITransaction;

__extension__ typedef __int128 Int128;

// Rows fetched from the server at a time.
constexpr int kFetchRows = 50;

// The day that ISC_DATE counts from (17 November 1858), as days since 1970.
constexpr int kIscDateEpoch = -40587;
constexpr std::int64_t kMicrosecondsPerIscTimeUnit = 100;

std::string Upper(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return result;
}

bool IsNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '$';
}

// A statement with its ":NAME" parameters replaced by "?" (outside string
// literals, quoted names and comments), and the parameter names (upper case)
// in the order of their positions.
struct ParsedSql {
  std::string text;
  std::vector<std::string> names;
};

ParsedSql ParseNamedParameters(std::string_view sql) {
  ParsedSql parsed;
  std::size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    if (c == '\'' || c == '"') {
      // A literal or quoted name; a doubled quote stays inside it.
      std::size_t end = i + 1;
      while (end < sql.size()) {
        if (sql[end] == c) {
          if (end + 1 < sql.size() && sql[end + 1] == c) {
            end += 2;
            continue;
          }
          break;
        }
        ++end;
      }
      end = std::min(end + 1, sql.size());
      parsed.text.append(sql.substr(i, end - i));
      i = end;
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      std::size_t end = sql.find('\n', i);
      if (end == std::string_view::npos) end = sql.size();
      parsed.text.append(sql.substr(i, end - i));
      i = end;
    } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      std::size_t end = sql.find("*/", i + 2);
      end = (end == std::string_view::npos) ? sql.size() : end + 2;
      parsed.text.append(sql.substr(i, end - i));
      i = end;
    } else if (c == ':' && i + 1 < sql.size() && IsNameChar(sql[i + 1])) {
      std::size_t end = i + 1;
      while (end < sql.size() && IsNameChar(sql[end])) ++end;
      parsed.names.push_back(Upper(sql.substr(i + 1, end - i - 1)));
      parsed.text.push_back('?');
      i = end;
    } else {
      parsed.text.push_back(c);
      ++i;
    }
  }
  return parsed;
}

struct TimeOfDay {
  std::chrono::microseconds value;
};
using ParamValue =
    std::variant<std::monostate, std::string, CalendarDay, DateTime, TimeOfDay, std::int32_t>;
using ParamValues = std::map<std::string, ParamValue>;

void StoreParam(const ParsedSql& parsed, ParamValues& values, std::string_view name,
                ParamValue value) {
  std::string key = Upper(name);
  if (std::find(parsed.names.begin(), parsed.names.end(), key) == parsed.names.end()) {
    throw Error("Parameter '" + std::string(name) + "' not found");
  }
  values[key] = std::move(value);
}

// One column of a message, as the server describes it.
struct Field {
  std::string name;  // alias of a result column, upper case as delivered
  unsigned type = 0;
  int scale = 0;
  unsigned length = 0;
  unsigned offset = 0;
  unsigned null_offset = 0;
};

std::vector<Field> DescribeFields(IMessageMetadata* metadata) {
  std::vector<Field> fields;
  ClientStatus status;
  const unsigned count = metadata->getCount(status.Wrapper());
  status.Check();
  for (unsigned i = 0; i < count; ++i) {
    Field field;
    const char* alias = metadata->getAlias(status.Wrapper(), i);
    field.name = alias != nullptr ? alias : "";
    field.type = metadata->getType(status.Wrapper(), i) & ~1u;
    field.scale = metadata->getScale(status.Wrapper(), i);
    field.length = metadata->getLength(status.Wrapper(), i);
    field.offset = metadata->getOffset(status.Wrapper(), i);
    field.null_offset = metadata->getNullOffset(status.Wrapper(), i);
    status.Check();
    fields.push_back(std::move(field));
  }
  return fields;
}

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

Int128 PowerOfTen(int exponent) {
  Int128 result = 1;
  for (int i = 0; i < exponent; ++i) result *= 10;
  return result;
}

// value / divisor, rounded to the nearest integer, ties to the even one.
Int128 DivideHalfEven(Int128 value, Int128 divisor) {
  Int128 quotient = value / divisor;
  Int128 remainder = value % divisor;
  if (remainder < 0) remainder = -remainder;
  const Int128 twice = remainder * 2;
  if (twice > divisor || (twice == divisor && quotient % 2 != 0)) {
    quotient += (value < 0) ? -1 : 1;
  }
  return quotient;
}

// `value` * 10^`scale` expressed with `places` decimal places, rounded half
// to even; nullopt when it does not fit in 64 bits.
std::optional<std::int64_t> Rescale(Int128 value, int scale, int places) {
  const int shift = places + scale;
  if (value == 0) return 0;
  // Growing a value never brings it back into range; checked before the
  // multiplication, which must not overflow 128 bits.
  if (shift >= 0 && (shift > 18 || value > INT64_MAX || value < INT64_MIN)) return std::nullopt;
  const Int128 result = shift >= 0 ? value * PowerOfTen(shift)
                                   : DivideHalfEven(value, PowerOfTen(std::min(-shift, 38)));
  if (result > INT64_MAX || result < INT64_MIN) return std::nullopt;
  return static_cast<std::int64_t>(result);
}

std::optional<std::int64_t> RoundDouble(double value, double factor) {
  const double scaled = std::nearbyint(value * factor);  // ties to even
  if (!std::isfinite(scaled) || scaled >= 9223372036854775808.0 ||
      scaled < -9223372036854775808.0) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(scaled);
}

// A decimal text ("-12.345") as an unscaled integer and its (negative) scale.
bool ParseDecimal(std::string_view text, Int128& value, int& scale) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  value = 0;
  scale = 0;
  bool digits = false;
  bool point = false;
  for (char c : text) {
    if (c == '.' && !point) {
      point = true;
    } else if (c >= '0' && c <= '9') {
      if (value > PowerOfTen(36)) return false;
      value = value * 10 + (c - '0');
      digits = true;
      if (point) --scale;
    } else {
      return false;
    }
  }
  if (negative) value = -value;
  return digits;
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

// Decimal text of value * 10^scale, without trailing zeros after the point.
std::string ScaledText(Int128 value, int scale) {
  const bool negative = value < 0;
  Int128 magnitude = negative ? -value : value;
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  } while (magnitude != 0);
  if (scale > 0) digits.append(static_cast<std::size_t>(scale), '0');
  if (scale < 0) {
    const std::size_t places = static_cast<std::size_t>(-scale);
    if (digits.size() <= places) digits.insert(0, places - digits.size() + 1, '0');
    digits.insert(digits.size() - places, ".");
    while (digits.back() == '0') digits.pop_back();
    if (digits.back() == '.') digits.pop_back();
  }
  return negative ? "-" + digits : digits;
}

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
        return ScaledText(Integer(), field_.scale);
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
        throw Unreadable("text");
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
        CalendarDay day;
        if (ParseIsoDate(RawText(), day)) return DateTime{day, {}};
        break;
      }
      default:
        break;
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
        result = Rescale(Integer(), field_.scale, places);
        break;
      case SQL_FLOAT:
      case SQL_DOUBLE:
      case SQL_D_FLOAT:
        result = RoundDouble(Double(), static_cast<double>(PowerOfTen(places)));
        break;
      case SQL_TEXT:
      case SQL_VARYING: {
        Int128 value;
        int scale;
        if (!ParseDecimal(RawText(), value, scale)) throw Unreadable(form);
        result = Rescale(value, scale, places);
        break;
      }
      default:
        throw Unreadable(form);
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

  Int128 Integer() const {
    switch (field_.type) {
      case SQL_SHORT:
        return Load<std::int16_t>(At());
      case SQL_LONG:
        return Load<std::int32_t>(At());
      default:
        return Load<std::int64_t>(At());
    }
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
  Error Overflow() const { return Error("Field '" + field_.name + "': value out of range"); }

  const Field& field_;
  const unsigned char* message_;
};

Error ParamError(const std::string& name, const char* what) {
  return Error("Parameter '" + name + "': " + what);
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
  auto set_integer = [&](Int128 number, int number_scale) {
    const std::optional<std::int64_t> scaled = Rescale(number, number_scale, -field.scale);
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
      default:
        return StoreValue<std::int64_t>(at, *scaled);
    }
  };
  const bool is_text = field.type == SQL_TEXT || field.type == SQL_VARYING;
  const bool is_integer =
      field.type == SQL_SHORT || field.type == SQL_LONG || field.type == SQL_INT64;

  if (std::holds_alternative<std::monostate>(value)) return set_null();
  if (const auto* text = std::get_if<std::string>(&value)) {
    if (is_text) return set_text(codepage::Utf8ToAnsi(*text));
    if (text->empty()) return set_null();
    Int128 number;
    int scale;
    if (is_integer && ParseDecimal(*text, number, scale)) return set_integer(number, scale);
    throw ParamError(name, "a text cannot be sent to this parameter");
  }
  if (const auto* number = std::get_if<std::int32_t>(&value)) {
    if (is_integer) return set_integer(*number, 0);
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
      if (is_text) return set_text(IsoDate(date_time.day));
      throw ParamError(name, "a date cannot be sent to this parameter");
  }
}

// A statement prepared on one attachment, with its message descriptions.
class PreparedStatement {
 public:
  explicit PreparedStatement(std::string sql) : parsed_(ParseNamedParameters(sql)) {}
  ~PreparedStatement() { Release(); }
  PreparedStatement(const PreparedStatement&) = delete;
  PreparedStatement& operator=(const PreparedStatement&) = delete;

  const ParsedSql& Parsed() const { return parsed_; }
  IStatement* Statement() const { return statement_; }
  IMessageMetadata* Input() const { return input_; }
  IMessageMetadata* Output() const { return output_; }
  const std::vector<Field>& Outputs() const { return outputs_; }

  // Prepares the statement on `attachment` unless it is already prepared on
  // the attachment numbered `number`.
  void Ensure(IAttachment* attachment, std::uint64_t number, ITransaction* transaction) {
    if (statement_ != nullptr && number_ == number) return;
    Release();
    try {
      ClientStatus status;
      const std::string text = codepage::Utf8ToAnsi(parsed_.text);
      statement_ =
          attachment->prepare(status.Wrapper(), transaction, static_cast<unsigned>(text.size()),
                              text.c_str(), 3, IStatement::PREPARE_PREFETCH_METADATA);
      if (status.Failed()) statement_ = nullptr;
      status.Check();
      input_ = statement_->getInputMetadata(status.Wrapper());
      if (status.Failed()) input_ = nullptr;
      status.Check();
      output_ = statement_->getOutputMetadata(status.Wrapper());
      if (status.Failed()) output_ = nullptr;
      status.Check();
      inputs_ = DescribeFields(input_);
      outputs_ = DescribeFields(output_);
      if (inputs_.size() != parsed_.names.size()) {
        throw Error("The statement's parameters do not match its parameter names");
      }
    } catch (...) {
      Release();
      throw;
    }
    number_ = number;
  }

  // The input message for `values`; a parameter without a value is NULL.
  std::vector<unsigned char> BuildInput(const ParamValues& values) const {
    ClientStatus status;
    const unsigned length = input_->getMessageLength(status.Wrapper());
    status.Check();
    std::vector<unsigned char> message(length);
    for (std::size_t i = 0; i < inputs_.size(); ++i) {
      const std::string& name = parsed_.names[i];
      auto found = values.find(name);
      WriteParam(inputs_[i], name, found == values.end() ? ParamValue{} : found->second,
                 message.data());
    }
    return message;
  }

  unsigned OutputLength() const {
    ClientStatus status;
    const unsigned length = output_->getMessageLength(status.Wrapper());
    status.Check();
    return length;
  }

  // Drops the statement (when the attachment is gone or at the end).
  void Release() {
    if (input_ != nullptr) input_->release();
    if (output_ != nullptr) output_->release();
    if (statement_ != nullptr) statement_->release();
    input_ = output_ = nullptr;
    statement_ = nullptr;
  }

 private:
  ParsedSql parsed_;
  IStatement* statement_ = nullptr;
  IMessageMetadata* input_ = nullptr;
  IMessageMetadata* output_ = nullptr;
  std::uint64_t number_ = 0;
  std::vector<Field> inputs_;
  std::vector<Field> outputs_;
};

// The count statement of `sql`: its final ORDER BY line is left out.
std::string CountSql(const std::string& sql) {
  std::string body = sql;
  const std::size_t line_start = body.rfind('\n');
  if (line_start != std::string::npos) {
    std::string last = Upper(body.substr(line_start + 1));
    last.erase(0, last.find_first_not_of(' '));
    if (last.rfind("ORDER BY", 0) == 0) body.erase(line_start);
  }
  return "SELECT COUNT(*) FROM (\n" + body + "\n) A";
}

bool IsLost(const std::exception& error) {
  const auto* database_error = dynamic_cast<const DatabaseError*>(&error);
  return database_error != nullptr && database_error->IsConnectionLost();
}

}  // namespace

// ---------------------------------------------------------------------------
// Query

struct Query::Impl {
  explicit Impl(const std::string& sql) : prepared(sql) {}

  PreparedStatement prepared;
  ParamValues values;
  ParamValues opened_values;  // the values the open result was run with
  std::vector<unsigned char> input;
  std::vector<Field> fields;
  IResultSet* cursor = nullptr;
  bool cursor_lost = false;  // the attachment went away under an open result
  bool active = false;
  bool eof = false;
  std::vector<std::vector<unsigned char>> rows;
  std::size_t position = 0;
  std::unique_ptr<Query> count_query;

  const unsigned char* CurrentRow() const {
    return active && position < rows.size() ? rows[position].data() : nullptr;
  }

  const Field& FindField(std::string_view column) const {
    const std::string name = Upper(column);
    for (const Field& field : fields) {
      if (Upper(field.name) == name) return field;
    }
    throw Error("Field '" + std::string(column) + "' not found");
  }
};

Query::Query(Connection& connection, std::string sql)
    : connection_(connection), sql_(std::move(sql)), impl_(std::make_unique<Impl>(sql_)) {
  connection_.AddQuery(this);
}

Query::~Query() {
  CloseQuietly();
  impl_->count_query.reset();
  connection_.RemoveQuery(this);
}

void Query::SetDate(std::string_view name, CalendarDay day) {
  StoreParam(impl_->prepared.Parsed(), impl_->values, name, day);
}

void Query::SetText(std::string_view name, std::string_view text) {
  StoreParam(impl_->prepared.Parsed(), impl_->values, name, std::string(text));
}

namespace {

// Ends `cursor`: closed when possible, released otherwise.
void EndCursor(IResultSet*& cursor) {
  if (cursor == nullptr) return;
  ClientStatus status;
  cursor->close(status.Wrapper());
  if (status.Failed()) cursor->release();
  cursor = nullptr;
}

// Fetches up to kFetchRows rows into `rows`; false when the result has no
// further row.
bool FetchRows(IResultSet* cursor, unsigned length, std::vector<std::vector<unsigned char>>& rows,
               int limit = kFetchRows) {
  for (int i = 0; i < limit; ++i) {
    std::vector<unsigned char> row(length);
    ClientStatus status;
    const int result = cursor->fetchNext(status.Wrapper(), row.data());
    status.Check();
    if (result != IStatus::RESULT_OK) return false;
    rows.push_back(std::move(row));
  }
  return true;
}

// Prepares `prepared` on the attachment when needed and opens its cursor
// with the input message `input`. Raises the client's error.
IResultSet* OpenCursor(PreparedStatement& prepared, std::vector<unsigned char>& input,
                       IAttachment* attachment, std::uint64_t attachment_number,
                       ITransaction* transaction) {
  prepared.Ensure(attachment, attachment_number, transaction);
  ClientStatus status;
  IResultSet* cursor = prepared.Statement()->openCursor(
      status.Wrapper(), transaction, prepared.Input(), input.data(), prepared.Output(), 0);
  if (status.Failed()) cursor = nullptr;
  status.Check();
  return cursor;
}

}  // namespace

void Query::Open() {
  if (impl_->active) return;
  Impl& impl = *impl_;
  connection_.RunReconnecting([&] {
    EndCursor(impl.cursor);
    impl.cursor_lost = false;
    impl.rows.clear();
    try {
      ITransaction* transaction = connection_.ReadTransaction();
      impl.prepared.Ensure(connection_.Attachment(), connection_.AttachmentNumber(), transaction);
      impl.fields = impl.prepared.Outputs();
      impl.input = impl.prepared.BuildInput(impl.values);
      impl.cursor = OpenCursor(impl.prepared, impl.input, connection_.Attachment(),
                               connection_.AttachmentNumber(), transaction);
      connection_.CursorOpened();
      if (!FetchRows(impl.cursor, impl.prepared.OutputLength(), impl.rows)) {
        EndCursor(impl.cursor);
        connection_.CursorEnded();
      }
    } catch (const std::exception& error) {
      if (!IsLost(error)) {
        if (impl.cursor != nullptr) {
          EndCursor(impl.cursor);
          try {
            connection_.CursorEnded();
          } catch (const std::exception&) {
          }
        } else {
          try {
            connection_.CommitReadIfIdle();
          } catch (const std::exception&) {
          }
        }
      }
      throw;
    }
  });
  impl.opened_values = impl.values;
  impl.position = 0;
  impl.eof = impl.rows.empty();
  impl.active = true;
}

void Query::Close() {
  Impl& impl = *impl_;
  if (!impl.active) return;
  impl.active = false;
  impl.eof = false;
  impl.rows.clear();
  impl.position = 0;
  impl.cursor_lost = false;
  if (impl.cursor == nullptr) return;
  EndCursor(impl.cursor);
  try {
    connection_.CursorEnded();
  } catch (const DatabaseError& error) {
    // A lost attachment is found and re-established by the next statement.
    if (!error.IsConnectionLost()) throw;
  }
}

void Query::CloseQuietly() {
  try {
    Close();
  } catch (const std::exception&) {
  }
}

void Query::DropCursor() {
  if (impl_->cursor != nullptr) {
    impl_->cursor->release();
    impl_->cursor = nullptr;
    impl_->cursor_lost = impl_->active;
  }
  impl_->prepared.Release();
}

bool Query::Active() const { return impl_->active; }

bool Query::IsEmpty() const { return impl_->rows.empty(); }

void Query::First() {
  impl_->position = 0;
  impl_->eof = impl_->rows.empty();
}

void Query::Next() {
  Impl& impl = *impl_;
  if (!impl.active) throw Error("The query is not open");
  if (impl.position + 1 < impl.rows.size()) {
    ++impl.position;
    return;
  }
  if (impl.cursor == nullptr && !impl.cursor_lost) {
    impl.eof = true;
    return;
  }
  const std::size_t before = impl.rows.size();
  connection_.RunReconnecting([&] {
    ITransaction* transaction = connection_.ReadTransaction();
    if (impl.cursor == nullptr) {
      // The attachment was re-established under the open result: run the
      // statement again with the values it was opened with and pass over the
      // rows already delivered.
      impl.cursor = OpenCursor(impl.prepared, impl.input, connection_.Attachment(),
                               connection_.AttachmentNumber(), transaction);
      connection_.CursorOpened();
      impl.cursor_lost = false;
      std::vector<std::vector<unsigned char>> skipped;
      if (!FetchRows(impl.cursor, impl.prepared.OutputLength(), skipped,
                     static_cast<int>(impl.rows.size()))) {
        EndCursor(impl.cursor);
        connection_.CursorEnded();
        return;
      }
    }
    if (!FetchRows(impl.cursor, impl.prepared.OutputLength(), impl.rows)) {
      EndCursor(impl.cursor);
      connection_.CursorEnded();
    }
  });
  if (impl.rows.size() > before) {
    ++impl.position;
  } else {
    impl.eof = true;
  }
}

bool Query::Eof() const { return impl_->eof; }

int Query::RecordCount() {
  Impl& impl = *impl_;
  if (!impl.active) return 0;
  if (!impl.count_query) impl.count_query = std::make_unique<Query>(connection_, CountSql(sql_));
  Query& count = *impl.count_query;
  count.impl_->values = impl.opened_values;
  count.Open();
  const std::int32_t result = count.AsInteger("COUNT");
  count.Close();
  return result;
}

std::string Query::AsText(std::string_view column) const {
  return Cell(impl_->FindField(column), impl_->CurrentRow()).Text();
}

DateTime Query::AsDateTime(std::string_view column) const {
  return Cell(impl_->FindField(column), impl_->CurrentRow()).Date();
}

Fixed4 Query::AsFixed(std::string_view column) const {
  return Cell(impl_->FindField(column), impl_->CurrentRow()).Fixed();
}

std::int32_t Query::AsInteger(std::string_view column) const {
  return Cell(impl_->FindField(column), impl_->CurrentRow()).Int32();
}

std::int32_t AutoIncremento(Connection& connection, std::string_view generator) {
  if (generator.empty() || !std::all_of(generator.begin(), generator.end(), IsNameChar)) {
    throw Error("Invalid generator name '" + std::string(generator) + "'");
  }
  Query query(connection,
              "SELECT GEN_ID(" + std::string(generator) + ", 1) NUMERO FROM RDB$DATABASE");
  query.Open();
  const std::int32_t number = query.AsInteger("NUMERO");
  query.Close();
  return number;
}

// ---------------------------------------------------------------------------
// WriteStatement

struct WriteStatement::Impl {
  explicit Impl(const std::string& sql) : prepared(sql) {}
  PreparedStatement prepared;
  ParamValues values;
};

WriteStatement::WriteStatement(Connection& connection, std::string sql)
    : connection_(connection), sql_(std::move(sql)), impl_(std::make_unique<Impl>(sql_)) {}

WriteStatement::~WriteStatement() = default;

void WriteStatement::SetInteger(std::string_view name, std::int32_t value) {
  StoreParam(impl_->prepared.Parsed(), impl_->values, name, value);
}

void WriteStatement::SetDate(std::string_view name, CalendarDay day) {
  StoreParam(impl_->prepared.Parsed(), impl_->values, name, day);
}

void WriteStatement::SetDateTime(std::string_view name, DateTime value) {
  StoreParam(impl_->prepared.Parsed(), impl_->values, name, value);
}

void WriteStatement::SetTime(std::string_view name, std::chrono::microseconds time_of_day) {
  StoreParam(impl_->prepared.Parsed(), impl_->values, name, TimeOfDay{time_of_day});
}

void WriteStatement::SetText(std::string_view name, std::string_view text) {
  StoreParam(impl_->prepared.Parsed(), impl_->values, name, std::string(text));
}

void WriteStatement::SetNull(std::string_view name) {
  StoreParam(impl_->prepared.Parsed(), impl_->values, name, std::monostate{});
}

std::uint64_t WriteStatement::Execute() {
  std::uint64_t affected = 0;
  connection_.RunReconnecting([&] {
    try {
      ITransaction* transaction = connection_.WriteTransaction();
      impl_->prepared.Ensure(connection_.Attachment(), connection_.AttachmentNumber(), transaction);
      std::vector<unsigned char> input = impl_->prepared.BuildInput(impl_->values);
      ClientStatus status;
      impl_->prepared.Statement()->execute(status.Wrapper(), transaction, impl_->prepared.Input(),
                                           input.data(), nullptr, nullptr);
      status.Check();
      affected = impl_->prepared.Statement()->getAffectedRecords(status.Wrapper());
      status.Check();
      if (affected == 1) {
        connection_.CommitWrite();
        return;
      }
    } catch (const std::exception& error) {
      if (!IsLost(error)) connection_.RollbackWrite();
      throw;
    }
    connection_.RollbackWrite();
    std::string kind = sql_.substr(0, sql_.find_first_of(" \n\t\r("));
    for (char& c : kind) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!kind.empty())
      kind[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(kind[0])));
    throw Error(kind + " affected " + std::to_string(affected) +
                " rows instead of 1. Possible reasons: the table has no primary key or row "
                "identifier, or the row was changed or deleted by another user");
  });
  return affected;
}

std::vector<std::string> PrimaryKeyColumns(Connection& connection, const std::string& table) {
  Query query(connection,
              "SELECT S.RDB$FIELD_NAME AS FIELD_NAME\n"
              "FROM RDB$RELATION_CONSTRAINTS C\n"
              "INNER JOIN RDB$INDEX_SEGMENTS S ON S.RDB$INDEX_NAME = C.RDB$INDEX_NAME\n"
              "WHERE C.RDB$RELATION_NAME = :TABELA\n"
              "AND C.RDB$CONSTRAINT_TYPE = 'PRIMARY KEY'\n"
              "ORDER BY S.RDB$FIELD_POSITION");
  query.SetText("TABELA", table);
  query.Open();
  std::vector<std::string> columns;
  for (query.First(); !query.Eof(); query.Next()) columns.push_back(query.AsText("FIELD_NAME"));
  query.Close();
  return columns;
}

}  // namespace veltramonde
