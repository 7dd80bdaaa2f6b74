#include "database/query.h"

#include <firebird/Interface.h>

#include <memory>
#include <vector>

#include "database/client_status.h"
#include "database/prepared_statement.h"

namespace veltramonde {
namespace {

using Firebird::IAttachment;
using Firebird::IResultSet;
using Firebird::IStatus;
using Firebird::ITransaction;

// Rows fetched from the server at a time.
constexpr std::size_t kFetchRows = 50;

}  // namespace

struct Query::Impl {
  explicit Impl(const std::string& sql) : prepared(sql) {}

  PreparedStatement prepared;
  ParamValues values;
  std::vector<unsigned char> input;  // the message the result was opened with
  std::vector<Field> fields;
  IResultSet* cursor = nullptr;
  bool cursor_lost = false;  // the attachment went away under an open result
  bool active = false;
  bool eof = false;
  // The rows of the current batch, one after another, and the batch fetched
  // before it is replaced; only the current batch is ever kept.
  std::vector<unsigned char> rows;
  std::vector<unsigned char> next_rows;
  std::size_t row_length = 0;
  std::size_t row_count = 0;
  bool first_batch = true;  // the batch holds the result's first row
  std::size_t position = 0;

  const unsigned char* CurrentRow() const {
    return active && position < row_count ? rows.data() + position * row_length : nullptr;
  }

  const Field& FindField(std::string_view column) const {
    const std::string name = ToUpperAscii(column);
    for (const Field& field : fields) {
      if (ToUpperAscii(field.name) == name) return field;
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

// Fetches up to kFetchRows rows of `length` bytes into `rows`, replacing what
// it held. Returns the number of rows fetched; fewer than kFetchRows means
// the result has no further row.
std::size_t FetchRows(IResultSet* cursor, std::size_t length, std::vector<unsigned char>& rows) {
  rows.resize(kFetchRows * length);
  std::size_t count = 0;
  while (count < kFetchRows) {
    ClientStatus status;
    const int result = cursor->fetchNext(status.Wrapper(), rows.data() + count * length);
    status.Check();
    if (result != IStatus::RESULT_OK) break;
    ++count;
  }
  return count;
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
  Execute(/*build_input=*/true);
}

void Query::Execute(bool build_input) {
  Impl& impl = *impl_;
  connection_.RunReconnecting([&] {
    EndCursor(impl.cursor);
    impl.cursor_lost = false;
    impl.row_count = 0;
    try {
      ITransaction* transaction = connection_.ReadTransaction();
      impl.prepared.Ensure(connection_.Attachment(), connection_.AttachmentNumber(), transaction);
      impl.fields = impl.prepared.Outputs();
      impl.row_length = impl.prepared.OutputLength();
      if (build_input) impl.input = impl.prepared.BuildInput(impl.values);
      impl.cursor = OpenCursor(impl.prepared, impl.input, connection_.Attachment(),
                               connection_.AttachmentNumber(), transaction);
      connection_.CursorOpened();
      impl.row_count = FetchRows(impl.cursor, impl.row_length, impl.rows);
      if (impl.row_count < kFetchRows) {
        EndCursor(impl.cursor);
        connection_.CursorEnded();
      }
    } catch (const std::exception& error) {
      impl.row_count = 0;
      if (!IsConnectionLost(error)) {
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
  impl.first_batch = true;
  impl.position = 0;
  impl.eof = impl.row_count == 0;
  impl.active = true;
}

void Query::Close() {
  Impl& impl = *impl_;
  if (!impl.active) return;
  impl.active = false;
  impl.eof = false;
  impl.row_count = 0;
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

bool Query::IsEmpty() const { return impl_->first_batch && impl_->row_count == 0; }

void Query::First() {
  Impl& impl = *impl_;
  if (!impl.active) {
    impl.position = 0;
    impl.eof = true;
    return;
  }
  if (!impl.first_batch) {
    // The first rows are gone: run the statement again with the values it
    // was opened with.
    if (impl.cursor != nullptr) {
      EndCursor(impl.cursor);
      connection_.CursorEnded();
    }
    Execute(/*build_input=*/false);
    return;
  }
  impl.position = 0;
  impl.eof = impl.row_count == 0;
}

void Query::Next() {
  Impl& impl = *impl_;
  if (!impl.active) throw Error("The query is not open");
  if (impl.position + 1 < impl.row_count) {
    ++impl.position;
    return;
  }
  if (impl.cursor == nullptr && !impl.cursor_lost) {
    impl.eof = true;
    return;
  }
  std::size_t fetched = 0;
  connection_.RunReconnecting([&] {
    // Rows read under another attachment cannot be continued: running the
    // statement again could shift the rows, so the caller starts over.
    if (impl.cursor == nullptr) throw ResultLostError(sql_);
    fetched = FetchRows(impl.cursor, impl.row_length, impl.next_rows);
    if (fetched < kFetchRows) {
      EndCursor(impl.cursor);
      connection_.CursorEnded();
    }
  });
  if (fetched == 0) {
    impl.eof = true;  // stays on the last row
    return;
  }
  impl.rows.swap(impl.next_rows);
  impl.row_count = fetched;
  impl.first_batch = false;
  impl.position = 0;
}

bool Query::Eof() const { return impl_->eof; }

std::string Query::AsText(std::string_view column) const {
  return ReadText(impl_->FindField(column), impl_->CurrentRow());
}

DateTime Query::AsDateTime(std::string_view column) const {
  return ReadDateTime(impl_->FindField(column), impl_->CurrentRow());
}

Fixed4 Query::AsFixed(std::string_view column) const {
  return ReadFixed(impl_->FindField(column), impl_->CurrentRow());
}

std::int32_t Query::AsInteger(std::string_view column) const {
  return ReadInteger(impl_->FindField(column), impl_->CurrentRow());
}

}  // namespace veltramonde
