/*
 * Runs a write that counts as done only when the server reports exactly one affected row. The
 * setters gather values by parameter name in state shared by both ways of running: Prepare only
 * checks them and rolls back, while Execute commits or rolls back by the count. Each run fetches
 * attachment, transaction and input afresh inside the reconnecting callback, so a repeated run
 * does not reuse those of a lost connection.
 */
#include "database/write_statement.h"

#include <firebird/Interface.h>

#include <cctype>

#include "database/client_status.h"
#include "database/prepared_statement.h"

namespace veltramonde {

using Firebird::ITransaction;

struct WriteStatement::Impl {
  explicit Impl(const std::string& sql) : prepared(sql) {}
  PreparedStatement prepared;
  ParamValues values;
};

// sql_ is declared before impl_, so it is already filled when Impl reads it; the parameter sql has
// been moved from by then.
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

void WriteStatement::Prepare() {
  connection_.RunReconnecting([&] {
    ITransaction* transaction = connection_.WriteTransaction();
    try {
      impl_->prepared.Ensure(connection_.Attachment(), connection_.AttachmentNumber(), transaction);
      // The built input is dropped; the call is made for the errors that conversion raises.
      impl_->prepared.BuildInput(impl_->values);
    } catch (const std::exception& error) {
      // After a lost connection the rollback is skipped, and the rethrow lets RunReconnecting see
      // the error.
      if (!IsConnectionLost(error)) connection_.RollbackWrite();
      throw;
    }
    connection_.RollbackWrite();
  });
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
        // Leaves only the lambda; Execute then returns the count.
        return;
      }
    } catch (const std::exception& error) {
      if (!IsConnectionLost(error)) connection_.RollbackWrite();
      throw;
    }
    // Stands outside the try block, so the Error thrown below cannot reach the catch and roll back
    // twice.
    connection_.RollbackWrite();
    // For "UPDATE TIPOS SET SI = 7" the first word is cut out, lowered to "update" and raised to
    // "Update"; a statement that starts with a blank gives an empty kind.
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

}  // namespace veltramonde
