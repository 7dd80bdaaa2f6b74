// Connquillamor: the one connection of the service to the host Firebird
// database, with its two transactions.
//
// The connection is described by a parameter list of "Name=Value" lines
// (DriverID, Pooled, Database, User_Name, Password, Protocol, Server, Port,
// SQLDialect, CharacterSet, ExtendedMetaData, OpenMode). Connect() attaches to
// "<Server>/<Port>:<Database>" with a parameter block holding the user name
// and the password (each only when not blank), lc_ctype ISO8859_1 and SQL
// dialect 3. The other parameters describe what the connection always does
// (DriverID=FB, Pooled=false, Protocol=TCPIP, SQLDialect=3,
// CharacterSet=ISO8859_1, ExtendedMetaData=False, OpenMode=Open); any other
// value of one of them is refused by Connect() with an Error naming it,
// before anything is attached. An absent one takes that value. An optional
// ClientLibrary names the Firebird client library to load where the client
// is loaded at run time (Windows; see firebird_master.h).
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
// single-byte ISO8859_1 text whose bytes the service reads and writes in the
// ANSI code page (Windows-1252), as the host system's Windows programs do,
// and are UTF-8 in the service.
//
// A lost attachment (Firebird status 335544375, 335544528, 335544648,
// 335544721..335544727, 335544741, 335544856) is re-established: up to three
// attempts, the first at once, the next two after 3000 ms each; on success
// the statements are prepared again and the interrupted one is run again with
// the same parameters; when all fail, the last error is raised and the
// connection is left disconnected. A refused login fails at once. Connect()
// to an unreachable server therefore makes four attach attempts in all. The
// broken attachment is dropped without committing. A result that was open
// when its attachment was lost is not continued: the query's next fetch
// raises ResultLostError, and Reconnections() tells a walk over several
// statements that the attachment changed under it. One statement is run
// again after at most three losses in a row; a fourth is raised.
//
// No call waits for the server for ever. A statement step (preparing,
// opening and the first rows, the next rows, a write with its commit),
// a commit, a rollback or a detach that has waited for the connection's call
// bound (10 minutes unless the connection was made with another) is
// cancelled from a watchdog thread (see connection_watchdog.h): the server
// is asked to cancel it and, when it does not answer, the client closes its
// side of the connection. An attach waits at most the bound or 3 minutes,
// whichever is shorter. The connection then drops the attachment without
// committing, closes every query and raises ServerNotAnswering, which is no
// lost connection: nothing is attached again, so that a frozen server costs
// one bound and not one per reconnection attempt. The next Connect() tries
// again.
//
// Every attach reads the server's version and, from a Firebird 4.0 or later
// server, asks for the types that 4.0 added as text (server_session.h), so
// that every value reads alike whichever client and server versions meet.
//
// Errors raised by the client are DatabaseError: the client's own error text
// (its lines joined with "\n") and the status codes.
//
// Not thread-safe: used from one thread (the main thread) only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/types.h"
#include "database/server_session.h"
#include "platform/platform.h"

namespace Firebird {
class IAttachment;
class ITransaction;
}  // namespace Firebird

namespace veltramonde {

// A failure reported by the Firebird client, with its status codes.
class DatabaseError : public Error {
 public:
  DatabaseError(const std::string& message, std::vector<std::intptr_t> status_codes)
      : Error(message), status_codes_(std::move(status_codes)) {}
  const std::vector<std::intptr_t>& StatusCodes() const { return status_codes_; }
  // True when the error is one of the lost-connection codes above.
  bool IsConnectionLost() const;
  // True when the server could not open or read the database file itself
  // (an I/O error: the file is missing, or the server's own account may not
  // read it): no password can change that.
  bool IsDatabaseFileUnusable() const;

 private:
  std::vector<std::intptr_t> status_codes_;
};

// The attachment was lost and re-established while a query's result was
// open: the rows not yet read are gone, and running the statement again
// could give other rows (the host may have committed in between). A walk
// that meets it starts again from the beginning.
class ResultLostError : public Error {
 public:
  explicit ResultLostError(const std::string& sql)
      : Error(
            "The connection to the database was re-established while the rows of a query "
            "were being read; the reading must start again:\n" +
            sql) {}
};

// The database server did not answer a call within the connection's call
// bound; the call was cancelled and the connection closed. Its message says
// so with the bound and the database; it has no status codes, so it is never
// taken for a lost connection.
class ServerNotAnswering : public DatabaseError {
 public:
  explicit ServerNotAnswering(const std::string& message) : DatabaseError(message, {}) {}
};

class Query;
class WriteStatement;
class ConnectionWatchdog;

class Connection {
 public:
  static constexpr std::chrono::milliseconds kDefaultCallBound = std::chrono::minutes{10};
  // The longest an attach may take, however long the call bound is.
  static constexpr std::chrono::milliseconds kMaxAttachBound = std::chrono::minutes{3};

  // `platform` supplies the pause between reconnection attempts;
  // `call_bound` is how long one call may wait for the server.
  // REQUIRES: call_bound > 0.
  explicit Connection(Platform& platform, std::chrono::milliseconds call_bound = kDefaultCallBound);
  ~Connection();  // Disconnects.
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The parameter list. Replaced only while disconnected.
  std::vector<std::string>& Params() { return params_; }
  const std::vector<std::string>& Params() const { return params_; }
  // The value of parameter `name` ("" when absent).
  std::string Param(std::string_view name) const;

  // Attaches. Does nothing when already connected. Raises DatabaseError, or
  // Error for a parameter value the connection does not support.
  void Connect();
  // Closes every open query, commits an active transaction and detaches.
  // Does nothing when not connected; never throws.
  void Disconnect();
  bool Connected() const;

  // "<Server>/<Port>:<Database>" of the current parameter list.
  std::string DatabaseString() const;

  // The number of attach attempts made since the connection was created
  // (the first attach of Connect() and every reconnection attempt).
  int AttachAttempts() const;

  // The number of times an attachment lost under a statement was
  // re-established since the connection was created. A caller that reads
  // through several statements compares it before and after, and starts
  // again when it moved: what it read before came from another attachment.
  int Reconnections() const;

  // How long one call may wait for the server.
  std::chrono::milliseconds CallBound() const;

  // What the server said of itself at the last attach (see
  // server_session.h); empty before the first.
  const ServerVersion& Server() const;

 private:
  friend class Query;
  friend class WriteStatement;

  // The statements below are for the statement classes of this connection.

  // Runs `operation` as one watched call (see Watched). When it meets a lost
  // attachment, reconnects and runs it again; when reconnection fails, raises
  // the last error with the connection disconnected and every query closed.
  void RunReconnecting(const std::function<void()>& operation);
  // Runs `call`, which waits for the server, under the watchdog. When the
  // watchdog cancelled it, drops the attachment, closes every query and
  // raises ServerNotAnswering in place of whatever `call` did. Nested calls
  // make one watched call with the outermost.
  void Watched(const std::function<void()>& call);
  // One attach with the current parameters, within the attach bound; counts
  // the attempt. Raises DatabaseError, ServerNotAnswering when the server did
  // not answer in time.
  void AttachOnce();
  // Up to three attaches, the first at once, each further one after the
  // reconnection pause. True once attached; otherwise false with `last` set
  // to the last attempt's error. ServerNotAnswering ends the attempts and is
  // raised.
  bool AttachWithRetries(std::optional<DatabaseError>& last);
  // The watchdog cancelled a call: drops the attachment without committing,
  // closes every query and raises ServerNotAnswering.
  [[noreturn]] void GiveUpOnServer();
  // Drops the attachment without committing: cursors and statements are
  // released, the transactions rolled back, the attachment detached; errors
  // are ignored.
  void DropAttachment();
  // Ends a transaction (committed when `commit`, otherwise rolled back) or
  // detaches, as one watched call; errors are ignored.
  void EndTransactionQuietly(Firebird::ITransaction*& transaction, bool commit);
  void DetachQuietly();
  // The live attachment. Raises Error when disconnected.
  Firebird::IAttachment* Attachment();
  // Changes at every successful attach: a statement prepared under another
  // number must be prepared again.
  std::uint64_t AttachmentNumber() const;
  // The transactions, started when not active.
  Firebird::ITransaction* ReadTransaction();
  Firebird::ITransaction* WriteTransaction();
  // A query's cursor opened or ended: the read-only transaction is committed
  // when the last open cursor ends.
  void CursorOpened();
  void CursorEnded();
  // Commits the read-only transaction when it is active and no cursor is
  // open (after a statement that failed before its cursor opened).
  void CommitReadIfIdle();
  void CommitWrite();
  void RollbackWrite();  // never throws
  void AddQuery(Query* query);
  void RemoveQuery(Query* query);

  struct Impl;
  std::vector<std::string> params_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace veltramonde
