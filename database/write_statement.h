// WriteStatement: one INSERT or UPDATE over the connection, run in the
// read-write transaction as one committed unit, in the manner of the host
// system's posted rows.
//
// Parameters are named in the statement as ":NAME", as for Query; a
// parameter that is given no value is sent as NULL. Values are converted to
// the parameter's type as the server describes it: a day sent to a TIMESTAMP
// becomes that day at midnight, a time of day sent to a TIMESTAMP carries the
// zero day (30/12/1899), a date-time sent to a DATE keeps its day and to a
// TIME its time of day; a text longer than the parameter's declared size is
// cut to it (in characters) and "" is sent as NULL.
//
// Execute() runs the statement and checks the number of rows it affected:
// exactly one commits the read-write transaction; any other number rolls it
// back and raises an Error that names the statement kind, the count and the
// likely reasons. A server error also rolls back and is raised as
// DatabaseError. A lost attachment is re-established and the statement is
// run again (see connection.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/types.h"
#include "database/connection.h"

namespace veltramonde {

class WriteStatement {
 public:
  // REQUIRES: `sql` is one INSERT or UPDATE statement (the kind named in
  // errors is taken from its first word).
  WriteStatement(Connection& connection, std::string sql);
  ~WriteStatement();
  WriteStatement(const WriteStatement&) = delete;
  WriteStatement& operator=(const WriteStatement&) = delete;

  const std::string& Sql() const { return sql_; }

  // Store a value for the next Execute(). Raise Error when the statement has
  // no parameter `name`.
  void SetInteger(std::string_view name, std::int32_t value);
  void SetDate(std::string_view name, CalendarDay day);
  void SetDateTime(std::string_view name, DateTime value);
  void SetTime(std::string_view name, std::chrono::microseconds time_of_day);
  void SetText(std::string_view name, std::string_view text);
  void SetNull(std::string_view name);

  // Runs the statement; returns the number of affected rows (always 1: any
  // other count raises). Values stay set for a further Execute().
  std::uint64_t Execute();

  // Prepares the statement on the server and converts the values set so
  // far to its parameters, without running it: raises what Execute() would
  // raise before the server runs the statement, and changes nothing.
  void Prepare();

 private:
  struct Impl;
  Connection& connection_;
  std::string sql_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace veltramonde
