/*
 * Keeps a statement prepared on one attachment, together with the field descriptions used to fill
 * its input message and lay out its rows. Ensure() has to succeed before BuildInput() or
 * OutputLength(), which use metadata pointers that are null until then and again after Release().
 * The attachment number decides whether the held statement can be reused.
 */
#include "database/prepared_statement.h"

#include <algorithm>

#include "core/error.h"
#include "database/client_status.h"
#include "database/connection.h"
#include "platform/codepage.h"

namespace veltramonde {

using Firebird::IAttachment;
using Firebird::IMessageMetadata;
using Firebird::IStatement;
using Firebird::ITransaction;

namespace {

std::vector<Field> DescribeFields(IMessageMetadata* metadata) {
  std::vector<Field> fields;
  ClientStatus status;
  const unsigned count = metadata->getCount(status.Wrapper());
  status.Check();
  for (unsigned i = 0; i < count; ++i) {
    Field field;
    const char* alias = metadata->getAlias(status.Wrapper(), i);
    field.name = alias != nullptr ? alias : "";
    // The low bit of a Firebird type code marks a nullable field; clearing it turns 449 into 448,
    // leaving one code per type.
    field.type = metadata->getType(status.Wrapper(), i) & ~1u;
    field.scale = metadata->getScale(status.Wrapper(), i);
    field.length = metadata->getLength(status.Wrapper(), i);
    field.offset = metadata->getOffset(status.Wrapper(), i);
    field.null_offset = metadata->getNullOffset(status.Wrapper(), i);
    status.Check();
    fields.push_back(std::move(field));
  }
  return fields;
}

}  // namespace

void StoreParam(const ParsedSql& parsed, ParamValues& values, std::string_view name,
                ParamValue value) {
  std::string key = ToUpperAscii(name);
  // Refusing unknown names keeps a misspelt one from being stored unnoticed while the real
  // parameter goes out as NULL.
  if (std::find(parsed.names.begin(), parsed.names.end(), key) == parsed.names.end()) {
    throw Error("Parameter '" + std::string(name) + "' not found");
  }
  values[key] = std::move(value);
}

bool IsConnectionLost(const std::exception& error) {
  const auto* database_error = dynamic_cast<const DatabaseError*>(&error);
  return database_error != nullptr && database_error->IsConnectionLost();
}

void PreparedStatement::Ensure(IAttachment* attachment, std::uint64_t number,
                               ITransaction* transaction) {
  if (statement_ != nullptr && number_ == number) return;
  Release();
  try {
    ClientStatus status;
    // Converted first, because the length passed to prepare counts the bytes of the converted
    // text.
    const std::string text = codepage::Utf8ToAnsi(parsed_.text);
    statement_ =
        attachment->prepare(status.Wrapper(), transaction, static_cast<unsigned>(text.size()),
                            text.c_str(), 3, IStatement::PREPARE_PREFETCH_METADATA);
    // The pointer is cleared before Check() raises, so the Release() in the handler does not touch
    // a statement that was never made. The metadata pointers follow the same order.
    if (status.Failed()) statement_ = nullptr;
    status.Check();
    input_ = statement_->getInputMetadata(status.Wrapper());
    if (status.Failed()) input_ = nullptr;
    status.Check();
    output_ = statement_->getOutputMetadata(status.Wrapper());
    if (status.Failed()) output_ = nullptr;
    status.Check();
    inputs_ = DescribeFields(input_);
    outputs_ = DescribeFields(output_);
    // BuildInput() indexes the names by input field, so a difference in count could read past
    // their end.
    if (inputs_.size() != parsed_.names.size()) {
      throw Error("The statement's parameters do not match its parameter names");
    }
  } catch (...) {
    // Drops whatever was obtained before the failure, so the next Ensure() prepares from the
    // start.
    Release();
    throw;
  }
  number_ = number;
}

std::vector<unsigned char> PreparedStatement::BuildInput(const ParamValues& values) const {
  ClientStatus status;
  const unsigned length = input_->getMessageLength(status.Wrapper());
  status.Check();
  std::vector<unsigned char> message(length);
  for (std::size_t i = 0; i < inputs_.size(); ++i) {
    const std::string& name = parsed_.names[i];
    // Looked up for each position: with BETWEEN :D AND :D both fields receive the one value stored
    // under D.
    auto found = values.find(name);
    WriteParam(inputs_[i], name, found == values.end() ? ParamValue{} : found->second,
               message.data());
  }
  return message;
}

unsigned PreparedStatement::OutputLength() const {
  ClientStatus status;
  const unsigned length = output_->getMessageLength(status.Wrapper());
  status.Check();
  return length;
}

// The pointers are nulled after release, so a repeated call, such as the destructor's after an
// explicit one, does nothing.
void PreparedStatement::Release() {
  if (input_ != nullptr) input_->release();
  if (output_ != nullptr) output_->release();
  if (statement_ != nullptr) statement_->release();
  input_ = output_ = nullptr;
  statement_ = nullptr;
}

}  // namespace veltramonde
