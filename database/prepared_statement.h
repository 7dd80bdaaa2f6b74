// PreparedStatement: one statement with ":NAME" parameters, prepared on the
// connection's current attachment, with the descriptions of its input and
// output messages. For the statement classes of the database layer.
#pragma once

#include <firebird/Interface.h>

#include <cstdint>
#include <exception>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "database/named_parameters.h"
#include "database/value_conversion.h"

namespace veltramonde {

// Parameter values by upper-case name.
using ParamValues = std::map<std::string, ParamValue>;

// Stores `value` for the parameter `name` (any case) of `parsed`. Raises
// Error when the statement has no such parameter.
void StoreParam(const ParsedSql& parsed, ParamValues& values, std::string_view name,
                ParamValue value);

// True when `error` is a DatabaseError that reports a lost attachment.
bool IsConnectionLost(const std::exception& error);

class PreparedStatement {
 public:
  explicit PreparedStatement(std::string sql) : parsed_(ParseNamedParameters(sql)) {}
  ~PreparedStatement() { Release(); }
  PreparedStatement(const PreparedStatement&) = delete;
  PreparedStatement& operator=(const PreparedStatement&) = delete;

  const ParsedSql& Parsed() const { return parsed_; }
  Firebird::IStatement* Statement() const { return statement_; }
  Firebird::IMessageMetadata* Input() const { return input_; }
  Firebird::IMessageMetadata* Output() const { return output_; }
  const std::vector<Field>& Outputs() const { return outputs_; }

  // Prepares the statement on `attachment` unless it is already prepared on
  // the attachment numbered `number`. Raises the client's error, or Error
  // when the statement's parameters do not match its names.
  void Ensure(Firebird::IAttachment* attachment, std::uint64_t number,
              Firebird::ITransaction* transaction);

  // The input message for `values`; a parameter without a value is NULL.
  std::vector<unsigned char> BuildInput(const ParamValues& values) const;

  // The length of one output row.
  unsigned OutputLength() const;

  // Drops the statement (when the attachment is gone or at the end).
  void Release();

 private:
  ParsedSql parsed_;
  Firebird::IStatement* statement_ = nullptr;
  Firebird::IMessageMetadata* input_ = nullptr;
  Firebird::IMessageMetadata* output_ = nullptr;
  std::uint64_t number_ = 0;
  std::vector<Field> inputs_;
  std::vector<Field> outputs_;
};

}  // namespace veltramonde
