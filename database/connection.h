// Connquillamor: the one connection of the service to the host Firebird
// database, with its two transactions.
//
// The connection is described by a parameter list of "Name=Value" lines
// (DriverID, Pooled, Database, User_Name, Password, Protocol, Server, Port,
// SQLDialect, CharacterSet, ExtendedMetaData, OpenMode). Connect() attaches to
// "<Server>/<Port>:<Database>" with a parameter block holding the user name
// and the password (each only when not blank), lc_ctype ISO8859_1 and SQL
// dialect 3.
//
// Transactions are never started or ended by callers:
//   - the read-only transaction (read, read committed, record version, no
//     wait) starts with the first statement that needs it and is committed as
//     soon as no query of it has an open cursor;
//   - the read-write transaction (write, read committed, record version, no
//     wait) runs one write at a time and is committed right after a write that
//     affected exactly one row, rolled back otherwise.
//
// Values cross the connection under fixed rules: an empty text reads as NULL
// and is sent as NULL; CHAR values lose their trailing blanks; a text
// parameter longer than its declared size is cut to it; texts travel as
// ISO8859_1 and are UTF-8 in the service.
//
// A lost attachment (Firebird status 335544375, 335544528, 335544648,
// 335544721..335544727, 335544741, 335544856) is re-established: up to three
// attempts, the first at once, the next two after 3000 ms each; on success
// the statements are prepared again and the interrupted one is run again with
// the same parameters; when all fail, the last error is raised and the
// connection is left disconnected. A refused login fails at once.
//
// Not thread-safe: used from the main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/types.h"
#include "platform/platform.h"

namespace veltramonde {

// A failure reported by the Firebird client, with its status codes.
class DatabaseError : public Error {
 public:
  DatabaseError(const std::string& message, std::vector<std::intptr_t> status_codes)
      : Error(message), status_codes_(std::move(status_codes)) {}
  const std::vector<std::intptr_t>& StatusCodes() const { return status_codes_; }
  // True when the error is one of the lost-connection codes above.
  bool IsConnectionLost() const;

 private:
  std::vector<std::intptr_t> status_codes_;
};

class Query;

class Connection {
 public:
  // `platform` supplies the pause between reconnection attempts.
  explicit Connection(Platform& platform);
  ~Connection();  // Disconnects.
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The parameter list. Replaced only while disconnected.
  std::vector<std::string>& Params() { return params_; }
  const std::vector<std::string>& Params() const { return params_; }
  // The value of parameter `name` ("" when absent).
  std::string Param(std::string_view name) const;

  // Attaches. Does nothing when already connected. Raises DatabaseError.
  void Connect();
  // Closes every open query, commits an active transaction and detaches.
  // Does nothing when not connected; never throws.
  void Disconnect();
  bool Connected() const;

  // "<Server>/<Port>:<Database>" of the current parameter list.
  std::string DatabaseString() const;

 private:
  friend class Query;
  struct Impl;
  std::vector<std::string> params_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace veltramonde
