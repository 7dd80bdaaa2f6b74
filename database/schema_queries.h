// Queries about the database itself rather than the host system's tables:
// generator values and primary keys.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "database/connection.h"

namespace veltramonde {

// The next value of generator `generator`, drawn with
// "SELECT GEN_ID(<generator>, 1) NUMERO FROM RDB$DATABASE". A value outside
// the 32-bit range of the columns it numbers raises Error naming the
// generator and the value; it never wraps (the value is spent all the
// same). REQUIRES: a generator name made of letters, digits, "_" and "$"
// (anything else is refused with an Error before it reaches the server).
std::int32_t AutoIncremento(Connection& connection, std::string_view generator);

// The value AutoIncremento would draw now, read with GEN_ID(<generator>, 0)
// without moving the generator (another process may draw it first). Raises
// as AutoIncremento does.
std::int32_t NextAutoIncremento(Connection& connection, std::string_view generator);

// The columns of the PRIMARY KEY constraint of `table`, in key order, names
// without trailing blanks; empty when the table has none. Runs in the
// read-only transaction. `table` is compared with the stored (upper-case)
// name as given and is sent as a parameter.
std::vector<std::string> PrimaryKeyColumns(Connection& connection, const std::string& table);

}  // namespace veltramonde
