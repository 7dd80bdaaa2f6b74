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
constexpr int kFetchRows = 50;

}  // namespace

struct Query::Impl {
  explicit Impl(const std::string& sql) : prepared(sql) {}

  PreparedStatement prepared;
  ParamValues values;
  std::vector<unsigned char> input;
  std::vector<Field> fields;
  IResultSet* cursor = nullptr;
  bool cursor_lost = false;  // the attachment went away under an open result
  bool active = false;
  bool eof = false;
  std::vector<std::vector<unsigned char>> rows;
  std::size_t position = 0;

  const unsigned char* CurrentRow() const {
    return active && position < rows.size() ? rows[position].data() : nullptr;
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

// Fetches up to kFetchRows rows into `rows`; false when the result has no
// further row.
bool FetchRows(IResultSet* cursor, unsigned length, std::vector<std::vector<unsigned char>>& rows,
               int limit = kFetchRows) {
  for (int i = 0; i < limit; ++i) {
    std::vector<unsigned char> row(length);
    ClientStatus status;
    const int result = cursor->fetchNext(status.Wrapper(), row.data());
    status.Check();
    if (result != IStatus::RESULT_OK) return false;
    rows.push_back(std::move(row));
  }
  return true;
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
  Impl& impl = *impl_;
  connection_.RunReconnecting([&] {
    EndCursor(impl.cursor);
    impl.cursor_lost = false;
    impl.rows.clear();
    try {
      ITransaction* transaction = connection_.ReadTransaction();
      impl.prepared.Ensure(connection_.Attachment(), connection_.AttachmentNumber(), transaction);
      impl.fields = impl.prepared.Outputs();
      impl.input = impl.prepared.BuildInput(impl.values);
      impl.cursor = OpenCursor(impl.prepared, impl.input, connection_.Attachment(),
                               connection_.AttachmentNumber(), transaction);
      connection_.CursorOpened();
      if (!FetchRows(impl.cursor, impl.prepared.OutputLength(), impl.rows)) {
        EndCursor(impl.cursor);
        connection_.CursorEnded();
      }
    } catch (const std::exception& error) {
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
  impl.position = 0;
  impl.eof = impl.rows.empty();
  impl.active = true;
}

void Query::Close() {
  Impl& impl = *impl_;
  if (!impl.active) return;
  impl.active = false;
  impl.eof = false;
  impl.rows.clear();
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

bool Query::IsEmpty() const { return impl_->rows.empty(); }

void Query::First() {
  impl_->position = 0;
  impl_->eof = impl_->rows.empty();
}

void Query::Next() {
  Impl& impl = *impl_;
  if (!impl.active) throw Error("The query is not open");
  if (impl.position + 1 < impl.rows.size()) {
    ++impl.position;
    return;
  }
  if (impl.cursor == nullptr && !impl.cursor_lost) {
    impl.eof = true;
    return;
  }
  const std::size_t before = impl.rows.size();
  connection_.RunReconnecting([&] {
    ITransaction* transaction = connection_.ReadTransaction();
    if (impl.cursor == nullptr) {
      // The attachment was re-established under the open result: run the
      // statement again with the values it was opened with and pass over the
      // rows already delivered.
      impl.cursor = OpenCursor(impl.prepared, impl.input, connection_.Attachment(),
                               connection_.AttachmentNumber(), transaction);
      connection_.CursorOpened();
      impl.cursor_lost = false;
      std::vector<std::vector<unsigned char>> skipped;
      if (!FetchRows(impl.cursor, impl.prepared.OutputLength(), skipped,
                     static_cast<int>(impl.rows.size()))) {
        EndCursor(impl.cursor);
        connection_.CursorEnded();
        return;
      }
    }
    if (!FetchRows(impl.cursor, impl.prepared.OutputLength(), impl.rows)) {
      EndCursor(impl.cursor);
      connection_.CursorEnded();
    }
  });
  if (impl.rows.size() > before) {
    ++impl.position;
  } else {
    impl.eof = true;
  }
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
