// Query: one fixed, parameterised SELECT over the connection, run in the
// read-only transaction, in the manner of the host system's query objects.
//
// Parameters are named in the statement as ":NAME"; a name may occur more
// than once and takes the same value at each place. The statement is
// prepared once per attachment and executed again with new values at each
// Open().
//
// Reading: after Open() the current row is the first row (or there is none:
// IsEmpty()). Columns are read by name from the current row; a NULL value, or
// any column of an open query without a row, reads as "" / zero / the zero
// date-time. Fixed-point values are exact counts of ten-thousandths.
//
// Rows are fetched on demand, 50 at a time; the cursor ends by itself when
// its last row has been fetched (which may commit the read-only transaction,
// see connection.h). Only the current batch of 50 rows is kept, so a walk
// over any number of rows holds the same memory. First() goes back to the
// first row without running the statement again while the first batch is
// still held, and runs it again (with the values it was opened with) once
// the walk has moved past it.
//
// When the attachment is lost and re-established while a result is open,
// the rest of that result is gone: the next Next() that needs rows from the
// server raises ResultLostError instead of running the statement again and
// counting rows, which could skip or repeat rows the host changed in
// between. The rows already held stay readable; the caller closes the query
// and starts its walk again.
//
// Reading rules: CHAR values lose their trailing blanks, an empty text reads
// as NULL; DATE gives the day at midnight, TIME the time of day on the zero
// day, TIMESTAMP both; AsText gives dates as "DD/MM/YYYY" (a TIMESTAMP with a
// time of day adds " HH:MM:SS"), numbers as decimal text with "." and
// without trailing zeros. AsFixed takes SMALLINT/INTEGER/BIGINT with any
// scale, NUMERIC/DECIMAL, FLOAT/DOUBLE and numeric texts: values with more
// than four decimals (and floating-point values) are rounded to four places,
// ties to the even ten-thousandth; a value beyond the 64-bit range raises
// Error. AsInteger rounds the same way to a whole number and gives its low
// 32 bits. A column the query does not have raises Error naming it; a value
// that cannot be read in the form asked for raises Error.
//
// REQUIRES: the connection outlives the query.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/types.h"
#include "database/connection.h"

namespace veltramonde {

class Query {
 public:
  Query(Connection& connection, std::string sql);
  ~Query();
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  const std::string& Sql() const { return sql_; }

  // Store a parameter value for the next Open(). A date carries the day only;
  // a text is cut to the parameter's declared size and "" is sent as NULL.
  void SetDate(std::string_view name, CalendarDay day);
  void SetText(std::string_view name, std::string_view text);

  // Runs the statement. Opening an open query does nothing. Raises
  // DatabaseError (the query stays closed), or Error when disconnected.
  void Open();
  // Ends the result. Closing a closed query does nothing. A lost attachment
  // is not reported here (the next statement re-establishes it).
  void Close();
  bool Active() const;

  bool IsEmpty() const;  // REQUIRES: Active()
  void First();          // back to the first row of the result
  // One row on; at the last row, stays and sets Eof(). Raises
  // ResultLostError when the rows it needs were lost with an attachment.
  void Next();
  bool Eof() const;

  // The connection the query runs on.
  Connection& GetConnection() const { return connection_; }

  std::string AsText(std::string_view column) const;
  DateTime AsDateTime(std::string_view column) const;
  Fixed4 AsFixed(std::string_view column) const;
  std::int32_t AsInteger(std::string_view column) const;  // low 32 bits

 private:
  friend class Connection;
  // Runs the statement and fetches the first batch; with `build_input`,
  // with the parameter values stored now, otherwise with those of the last
  // run.
  void Execute(bool build_input);
  // The attachment is gone: the cursor is dropped without closing it; the
  // rows already fetched stay readable.
  void DropCursor();
  // Close() for Disconnect(): errors are ignored.
  void CloseQuietly();

  struct Impl;
  Connection& connection_;
  std::string sql_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace veltramonde
