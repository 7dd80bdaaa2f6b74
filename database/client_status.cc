#include "database/client_status.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/shown_text.h"
#include "database/connection.h"
#include "platform/codepage.h"

namespace veltramonde {
namespace {

// The gds codes of a status vector, in order.
std::vector<std::intptr_t> StatusCodes(const std::intptr_t* vector) {
  std::vector<std::intptr_t> codes;
  if (vector == nullptr) return codes;
  for (const std::intptr_t* p = vector; *p != isc_arg_end;) {
    const std::intptr_t kind = p[0];
    if (kind == isc_arg_gds) codes.push_back(p[1]);
    p += (kind == isc_arg_cstring) ? 3 : 2;
  }
  return codes;
}

// A message from the client library as UTF-8: messages are ASCII but may
// quote names or paths in the connection's character set.
std::string MessageText(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  if (codepage::SanitizeUtf8(text) != text) text = codepage::Latin1ToUtf8(text);
  // The server's text may quote names and values of the database: it keeps
  // its line breaks, and no other control character.
  return ShownText(text);
}

}  // namespace

void CheckStatus(Firebird::IStatus* status) {
  if ((status->getState() & Firebird::IStatus::STATE_ERRORS) == 0) return;
  std::array<char, 4096> buffer{};
  FirebirdMaster()->getUtilInterface()->formatStatus(buffer.data(), buffer.size() - 1, status);
  std::string message = MessageText(buffer.data());
  if (message.empty()) message = "Unknown database error";
  throw DatabaseError(message, StatusCodes(status->getErrors()));
}

}  // namespace veltramonde
