#include "database/connection.h"

#include <firebird/Interface.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <optional>

#include "database/client_status.h"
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

IMaster* Master() { return Firebird::fb_get_master_interface(); }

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

// Ends a transaction that belongs to a lost or closing attachment: committed
// when `commit`, otherwise rolled back; the interface is released either way.
void EndTransaction(ITransaction*& transaction, bool commit) {
  if (transaction == nullptr) return;
  ClientStatus status;
  if (commit) {
    transaction->commit(status.Wrapper());
  } else {
    transaction->rollback(status.Wrapper());
  }
  if (status.Failed()) transaction->release();
  transaction = nullptr;
}

void DetachQuietly(IAttachment*& attachment) {
  if (attachment == nullptr) return;
  ClientStatus status;
  attachment->detach(status.Wrapper());
  if (status.Failed()) attachment->release();
  attachment = nullptr;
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

struct Connection::Impl {
  explicit Impl(Platform& p) : platform(p), provider(Master()->getDispatcher()) {}
  ~Impl() { provider->release(); }

  Platform& platform;
  IProvider* provider;
  IAttachment* attachment = nullptr;
  ITransaction* read_transaction = nullptr;
  ITransaction* write_transaction = nullptr;
  int open_cursors = 0;
  std::uint64_t attachment_number = 0;
  int attach_attempts = 0;
  int reconnections = 0;
  std::vector<Query*> queries;
};

Connection::Connection(Platform& platform) : impl_(std::make_unique<Impl>(platform)) {}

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

// One attach with the parameters of `connection`; raises DatabaseError.
IAttachment* Attach(const Connection& connection, IProvider* provider) {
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
  status.Check();
  const std::string database = connection.DatabaseString();
  IAttachment* attachment = provider->attachDatabase(status.Wrapper(), database.c_str(),
                                                     dpb->getBufferLength(status.Wrapper()),
                                                     dpb->getBuffer(status.Wrapper()));
  status.Check();
  return attachment;
}

}  // namespace

void Connection::AttachOnce() {
  ++impl_->attach_attempts;
  impl_->attachment = Attach(*this, impl_->provider);
  ++impl_->attachment_number;
}

bool Connection::AttachWithRetries(std::optional<DatabaseError>& last) {
  for (int attempt = 0; attempt < kReconnectAttempts; ++attempt) {
    if (attempt > 0) impl_->platform.Sleep(kReconnectPause);
    try {
      AttachOnce();
      return true;
    } catch (const DatabaseError& error) {
      last = error;
    }
  }
  return false;
}

void Connection::Connect() {
  if (Connected()) return;
  CheckFixedParams(*this);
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
  EndTransaction(impl_->read_transaction, /*commit=*/true);
  EndTransaction(impl_->write_transaction, /*commit=*/true);
  DetachQuietly(impl_->attachment);
}

void Connection::RunReconnecting(const std::function<void()>& operation) {
  for (int rerun = 0;; ++rerun) {
    std::optional<DatabaseError> lost;
    try {
      operation();
      return;
    } catch (const DatabaseError& error) {
      if (!error.IsConnectionLost() || !Connected()) throw;
      lost = error;
    }
    // The attachment is broken: drop it without committing anything.
    for (Query* query : impl_->queries) query->DropCursor();
    impl_->open_cursors = 0;
    EndTransaction(impl_->read_transaction, /*commit=*/false);
    EndTransaction(impl_->write_transaction, /*commit=*/false);
    DetachQuietly(impl_->attachment);
    if (rerun >= kMaxReruns) {
      Disconnect();
      throw *lost;
    }
    if (!AttachWithRetries(lost)) {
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
    ClientStatus status;
    impl_->read_transaction =
        Attachment()->startTransaction(status.Wrapper(), kReadOnlyTpb.size(), kReadOnlyTpb.data());
    if (status.Failed()) impl_->read_transaction = nullptr;
    status.Check();
  }
  return impl_->read_transaction;
}

Firebird::ITransaction* Connection::WriteTransaction() {
  if (impl_->write_transaction == nullptr) {
    ClientStatus status;
    impl_->write_transaction = Attachment()->startTransaction(
        status.Wrapper(), kReadWriteTpb.size(), kReadWriteTpb.data());
    if (status.Failed()) impl_->write_transaction = nullptr;
    status.Check();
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
}

void Connection::CommitWrite() {
  if (impl_->write_transaction == nullptr) return;
  ClientStatus status;
  impl_->write_transaction->commit(status.Wrapper());
  if (!status.Failed()) {
    impl_->write_transaction = nullptr;
    return;
  }
  status.Check();
}

void Connection::RollbackWrite() { EndTransaction(impl_->write_transaction, /*commit=*/false); }

void Connection::AddQuery(Query* query) { impl_->queries.push_back(query); }

void Connection::RemoveQuery(Query* query) { std::erase(impl_->queries, query); }

}  // namespace veltramonde
