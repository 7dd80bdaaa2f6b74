#include "database/connection.h"

#include <firebird/Interface.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "database/client_status.h"
#include "database/connection_watchdog.h"
#include "database/firebird_master.h"
#include "database/query.h"

namespace veltramonde {

namespace {

using Firebird::IAttachment;
using Firebird::IMaster;
using Firebird::IProvider;
using Firebird::IStatus;
using Firebird::ITransaction;
using Firebird::IXpbBuilder;

constexpr std::chrono::milliseconds kReconnectPause{3000};
constexpr int kReconnectAttempts = 3;
// How often one operation is run again after successful reconnections before
// a further loss of the attachment is given up on.
constexpr int kMaxReruns = 3;

constexpr std::array<unsigned char, 5> kReadOnlyTpb = {
    isc_tpb_version3, isc_tpb_read, isc_tpb_read_committed, isc_tpb_rec_version, isc_tpb_nowait};
constexpr std::array<unsigned char, 5> kReadWriteTpb = {
    isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed, isc_tpb_rec_version, isc_tpb_nowait};

// The character set and SQL dialect of every attachment: texts are
// converted in the ANSI code page on this side, and statements are written
// for dialect 3.
constexpr char kCharacterSet[] = "ISO8859_1";
constexpr int kSqlDialect = 3;

IMaster* Master() { return FirebirdMaster(); }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool IsBlank(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

// "10 minutes", "2 seconds", "1500 milliseconds".
std::string DurationText(std::chrono::milliseconds duration) {
  const auto count = duration.count();
  const auto unit = [](long long n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  if (count % 60000 == 0) return unit(count / 60000, "minute", "minutes");
  if (count % 1000 == 0) return unit(count / 1000, "second", "seconds");
  return unit(count, "millisecond", "milliseconds");
}

// The one way an attach's result reaches the connection that waits for it.
struct PendingAttach {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  bool abandoned = false;  // the connection stopped waiting
  IAttachment* attachment = nullptr;
  std::optional<DatabaseError> error;
};

// Attaches to `database` with the parameter block `dpb` and hands the result
// to `pending`; when the connection has stopped waiting, detaches what it
// got instead.
void AttachFor(std::shared_ptr<PendingAttach> pending, std::string database,
               std::vector<unsigned char> dpb) {
  IAttachment* attachment = nullptr;
  std::optional<DatabaseError> error;
  IProvider* provider = Master()->getDispatcher();
  try {
    ClientStatus status;
    attachment = provider->attachDatabase(status.Wrapper(), database.c_str(),
                                          static_cast<unsigned>(dpb.size()), dpb.data());
    if (status.Failed()) attachment = nullptr;
    status.Check();
  } catch (const DatabaseError& failure) {
    error = failure;
  } catch (const std::exception& failure) {
    error = DatabaseError(failure.what(), {});
  }
  provider->release();
  std::unique_lock lock(pending->mutex);
  if (pending->abandoned) {
    lock.unlock();
    if (attachment != nullptr) {
      ClientStatus status;
      attachment->detach(status.Wrapper());
      if (status.Failed()) attachment->release();
    }
    return;
  }
  pending->done = true;
  pending->attachment = attachment;
  pending->error = std::move(error);
  lock.unlock();
  pending->finished.notify_all();
}

}  // namespace

bool DatabaseError::IsConnectionLost() const {
  for (std::intptr_t code : status_codes_) {
    if (code == 335544375 || code == 335544528 || code == 335544648 ||
        (code >= 335544721 && code <= 335544727) || code == 335544741 || code == 335544856) {
      return true;
    }
  }
  return false;
}

bool DatabaseError::IsDatabaseFileUnusable() const {
  // isc_io_error: "I/O error during \"open\" operation for file ...".
  return std::find(status_codes_.begin(), status_codes_.end(), 335544344) != status_codes_.end();
}

struct Connection::Impl {
  Impl(Platform& p, std::chrono::milliseconds bound) : platform(p), watchdog(bound) {}

  // From now on the watchdog cancels the calls on `target` (nothing when
  // null). It holds a reference of its own, so that a cancel that runs while
  // the connection detaches meets a live, if detached, attachment.
  void WatchAttachment(IAttachment* target) {
    if (target == nullptr) {
      watchdog.Watch(nullptr);
      return;
    }
    target->addRef();
    std::shared_ptr<IAttachment> held(target, [](IAttachment* a) { a->release(); });
    watchdog.Watch([held](ConnectionWatchdog::Step step) {
      ClientStatus status;
      held->cancelOperation(status.Wrapper(), step == ConnectionWatchdog::Step::kAskServer
                                                  ? fb_cancel_raise
                                                  : fb_cancel_abort);
    });
  }

  Platform& platform;
  ConnectionWatchdog watchdog;
  IAttachment* attachment = nullptr;
  ITransaction* read_transaction = nullptr;
  ITransaction* write_transaction = nullptr;
  int open_cursors = 0;
  std::uint64_t attachment_number = 0;
  int attach_attempts = 0;
  int reconnections = 0;
  ServerVersion server;
  std::vector<Query*> queries;
};

Connection::Connection(Platform& platform, std::chrono::milliseconds call_bound)
    : impl_(std::make_unique<Impl>(platform, call_bound)) {}

Connection::~Connection() { Disconnect(); }

std::string Connection::Param(std::string_view name) const {
  for (const std::string& line : params_) {
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    if (EqualsIgnoringCase(std::string_view(line.data(), equals), name)) {
      return line.substr(equals + 1);
    }
  }
  return "";
}

std::string Connection::DatabaseString() const {
  std::string server = Param("Server");
  const std::string port = Param("Port");
  const std::string database = Param("Database");
  if (server.empty()) return database;
  if (!port.empty()) server += "/" + port;
  return server + ":" + database;
}

int Connection::AttachAttempts() const { return impl_->attach_attempts; }

int Connection::Reconnections() const { return impl_->reconnections; }
std::chrono::milliseconds Connection::CallBound() const { return impl_->watchdog.Bound(); }

const ServerVersion& Connection::Server() const { return impl_->server; }

bool Connection::Connected() const { return impl_->attachment != nullptr; }

namespace {

// Raises Error, naming the parameter, when `connection` holds a value for
// one of the fixed parameters that this connection does not implement. An
// absent parameter takes the value the connection implements.
void CheckFixedParams(const Connection& connection) {
  struct Fixed {
    const char* name;
    const char* value;
  };
  for (const Fixed& fixed :
       {Fixed{"DriverID", "FB"}, Fixed{"Pooled", "false"}, Fixed{"Protocol", "TCPIP"},
        Fixed{"SQLDialect", "3"}, Fixed{"CharacterSet", "ISO8859_1"},
        Fixed{"ExtendedMetaData", "False"}, Fixed{"OpenMode", "Open"}}) {
    const std::string value = connection.Param(fixed.name);
    if (!value.empty() && !EqualsIgnoringCase(value, fixed.value)) {
      throw Error(std::string("The database connection does not support ") + fixed.name + "=" +
                  value + " (only " + fixed.name + "=" + fixed.value + ")");
    }
  }
}

// The attachment parameter block for the parameters of `connection`. The
// client's own connect time-out, a second over `bound`, ends an attach
// whose server never answers its first exchange.
std::vector<unsigned char> AttachParameters(const Connection& connection,
                                            std::chrono::milliseconds bound) {
  ClientStatus status;
  IXpbBuilder* dpb =
      Master()->getUtilInterface()->getXpbBuilder(status.Wrapper(), IXpbBuilder::DPB, nullptr, 0);
  status.Check();
  struct DpbRelease {
    IXpbBuilder* dpb;
    ~DpbRelease() { dpb->dispose(); }
  } release{dpb};
  const std::string user = connection.Param("User_Name");
  const std::string password = connection.Param("Password");
  if (!IsBlank(user)) dpb->insertString(status.Wrapper(), isc_dpb_user_name, user.c_str());
  if (!IsBlank(password)) dpb->insertString(status.Wrapper(), isc_dpb_password, password.c_str());
  dpb->insertString(status.Wrapper(), isc_dpb_lc_ctype, kCharacterSet);
  dpb->insertInt(status.Wrapper(), isc_dpb_sql_dialect, kSqlDialect);
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(bound) + std::chrono::seconds{1};
  dpb->insertInt(status.Wrapper(), isc_dpb_connect_timeout, static_cast<int>(seconds.count()));
  status.Check();
  const unsigned char* buffer = dpb->getBuffer(status.Wrapper());
  const unsigned length = dpb->getBufferLength(status.Wrapper());
  status.Check();
  return std::vector<unsigned char>(buffer, buffer + length);
}

// One attach with the parameters of `connection`, waited for at most
// `bound`. The client cannot cancel an attach under way, so it runs on a
// thread of its own; when the server does not answer in time, that thread is
// left to finish (it detaches what it gets) and ServerNotAnswering is raised.
// Raises DatabaseError when the attach fails.
IAttachment* AttachWithin(const Connection& connection, std::chrono::milliseconds bound) {
  const std::string database = connection.DatabaseString();
  auto pending = std::make_shared<PendingAttach>();
  std::thread(AttachFor, pending, database, AttachParameters(connection, bound)).detach();
  std::unique_lock lock(pending->mutex);
  if (!pending->finished.wait_for(lock, bound, [&] { return pending->done; })) {
    pending->abandoned = true;
    throw ServerNotAnswering("The database server did not answer for " + DurationText(bound) +
                             " (" + database + "): connecting was given up");
  }
  if (pending->error) throw *pending->error;
  return pending->attachment;
}

}  // namespace

void Connection::AttachOnce() {
  ++impl_->attach_attempts;
  impl_->attachment = AttachWithin(*this, std::min(CallBound(), kMaxAttachBound));
  ++impl_->attachment_number;
  impl_->WatchAttachment(impl_->attachment);
  // The session is usable only once the server has taken its requests.
  try {
    Watched([&] { impl_->server = PrepareSession(impl_->attachment); });
  } catch (...) {
    DetachQuietly();
    throw;
  }
}

bool Connection::AttachWithRetries(std::optional<DatabaseError>& last) {
  for (int attempt = 0; attempt < kReconnectAttempts; ++attempt) {
    if (attempt > 0) impl_->platform.Sleep(kReconnectPause);
    try {
      AttachOnce();
      return true;
    } catch (const ServerNotAnswering&) {
      throw;
    } catch (const DatabaseError& error) {
      last = error;
    }
  }
  return false;
}

void Connection::Connect() {
  if (Connected()) return;
  CheckFixedParams(*this);
  // UTF-8, whatever the system's code page; empty when the setting is not
  // there.
  const std::string library = Param("ClientLibrary");
  ChooseFirebirdClient(std::u8string(library.begin(), library.end()));
  try {
    AttachOnce();
  } catch (const DatabaseError& error) {
    if (!error.IsConnectionLost()) throw;
    std::optional<DatabaseError> last;
    if (!AttachWithRetries(last)) throw *last;
  }
}

void Connection::Disconnect() {
  for (Query* query : std::vector<Query*>(impl_->queries)) query->CloseQuietly();
  impl_->open_cursors = 0;
  EndTransactionQuietly(impl_->read_transaction, /*commit=*/true);
  EndTransactionQuietly(impl_->write_transaction, /*commit=*/true);
  DetachQuietly();
}

void Connection::EndTransactionQuietly(ITransaction*& transaction, bool commit) {
  if (transaction == nullptr) return;
  impl_->watchdog.Begin();
  ClientStatus status;
  if (commit) {
    transaction->commit(status.Wrapper());
  } else {
    transaction->rollback(status.Wrapper());
  }
  if (status.Failed()) transaction->release();
  transaction = nullptr;
  impl_->watchdog.End();
}

void Connection::DetachQuietly() {
  if (impl_->attachment == nullptr) return;
  impl_->watchdog.Begin();
  ClientStatus status;
  impl_->attachment->detach(status.Wrapper());
  if (status.Failed()) impl_->attachment->release();
  impl_->attachment = nullptr;
  impl_->watchdog.End();
  impl_->WatchAttachment(nullptr);
}

void Connection::DropAttachment() {
  for (Query* query : impl_->queries) query->DropCursor();
  impl_->open_cursors = 0;
  EndTransactionQuietly(impl_->read_transaction, /*commit=*/false);
  EndTransactionQuietly(impl_->write_transaction, /*commit=*/false);
  DetachQuietly();
}

void Connection::GiveUpOnServer() {
  const std::string database = DatabaseString();
  DropAttachment();
  Disconnect();
  throw ServerNotAnswering("The database server did not answer for " + DurationText(CallBound()) +
                           " (" + database +
                           "): the database call was cancelled and the connection closed");
}

void Connection::Watched(const std::function<void()>& call) {
  ConnectionWatchdog& watchdog = impl_->watchdog;
  watchdog.Begin();
  try {
    call();
  } catch (...) {
    if (watchdog.End()) GiveUpOnServer();
    throw;
  }
  if (watchdog.End()) GiveUpOnServer();
}

void Connection::RunReconnecting(const std::function<void()>& operation) {
  for (int rerun = 0;; ++rerun) {
    std::optional<DatabaseError> lost;
    try {
      Watched(operation);
      return;
    } catch (const DatabaseError& error) {
      if (!error.IsConnectionLost() || !Connected()) throw;
      lost = error;
    }
    // The attachment is broken: drop it without committing anything.
    DropAttachment();
    if (rerun >= kMaxReruns) {
      Disconnect();
      throw *lost;
    }
    bool attached = false;
    try {
      attached = AttachWithRetries(lost);
    } catch (...) {
      Disconnect();
      throw;
    }
    if (!attached) {
      Disconnect();
      throw *lost;
    }
    ++impl_->reconnections;
  }
}

Firebird::IAttachment* Connection::Attachment() {
  if (!Connected()) throw Error("The database connection is not open");
  return impl_->attachment;
}

std::uint64_t Connection::AttachmentNumber() const { return impl_->attachment_number; }

Firebird::ITransaction* Connection::ReadTransaction() {
  if (impl_->read_transaction == nullptr) {
    IAttachment* attachment = Attachment();
    Watched([&] {
      ClientStatus status;
      impl_->read_transaction =
          attachment->startTransaction(status.Wrapper(), kReadOnlyTpb.size(), kReadOnlyTpb.data());
      if (status.Failed()) impl_->read_transaction = nullptr;
      status.Check();
    });
  }
  return impl_->read_transaction;
}

Firebird::ITransaction* Connection::WriteTransaction() {
  if (impl_->write_transaction == nullptr) {
    IAttachment* attachment = Attachment();
    Watched([&] {
      ClientStatus status;
      impl_->write_transaction = attachment->startTransaction(
          status.Wrapper(), kReadWriteTpb.size(), kReadWriteTpb.data());
      if (status.Failed()) impl_->write_transaction = nullptr;
      status.Check();
    });
  }
  return impl_->write_transaction;
}

void Connection::CursorOpened() { ++impl_->open_cursors; }

void Connection::CursorEnded() {
  if (impl_->open_cursors > 0) --impl_->open_cursors;
  CommitReadIfIdle();
}

void Connection::CommitReadIfIdle() {
  if (impl_->open_cursors > 0 || impl_->read_transaction == nullptr) return;
  Watched([&] {
    ClientStatus status;
    impl_->read_transaction->commit(status.Wrapper());
    if (!status.Failed()) {
      impl_->read_transaction = nullptr;
      return;
    }
    // A read-only transaction has nothing to keep: release it and report.
    impl_->read_transaction->release();
    impl_->read_transaction = nullptr;
    status.Check();
  });
}

void Connection::CommitWrite() {
  if (impl_->write_transaction == nullptr) return;
  Watched([&] {
    ClientStatus status;
    impl_->write_transaction->commit(status.Wrapper());
    if (!status.Failed()) {
      impl_->write_transaction = nullptr;
      return;
    }
    status.Check();
  });
}

void Connection::RollbackWrite() {
  EndTransactionQuietly(impl_->write_transaction, /*commit=*/false);
}

void Connection::AddQuery(Query* query) { impl_->queries.push_back(query); }

void Connection::RemoveQuery(Query* query) { std::erase(impl_->queries, query); }

}  // namespace veltramonde
