/*
 * Learns a Firebird server's version at attach time and asks newer servers to send their new types
 * as text. PrepareSession requests the items of kServerInfoItems, ParseServerInfo turns the answer
 * into a ServerVersion, and SessionTypeRequests derives from it the statements that PrepareSession
 * then executes on the same attachment. Describe and DescribeFirebirdClient put the server's and
 * the client library's versions into words.
 */
#include "database/server_session.h"

#include <firebird/Interface.h>

#include <array>
#include <cctype>
#include <filesystem>
#include <optional>

#include "database/client_status.h"
#include "platform/library.h"

namespace veltramonde {

// The extern declaration in the header gives this constant external linkage; without it, it would
// be local to this source file. An item added here also needs a case in ParseServerInfo, which
// skips codes it does not know.
const std::vector<unsigned char> kServerInfoItems = {
    isc_info_firebird_version, isc_info_ods_version, isc_info_ods_minor_version, isc_info_end};

namespace {

// Works from the last byte down, so the bytes 13, 0, 0, 0 give 13 and 44, 1 give 1 * 256 + 44 =
// 300. A length of 0 gives 0. The caller must have checked that `length` bytes are there.
unsigned ReadLittleEndian(const unsigned char* at, unsigned length) {
  unsigned value = 0;
  for (unsigned i = length; i > 0; --i) value = value << 8 | at[i - 1];
  return value;
}

// "LI-V4.0.5.3140 Firebird 4.0": major 4, minor 0 (the first "N.N").
void ReadEngineVersion(const std::string& text, ServerVersion& version) {
  // The cast matters because std::isdigit is undefined for negative values, which a plain char
  // above 127 may be.
  std::size_t at = 0;
  while (at < text.size() && !std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
  int major = 0;
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
    major = major * 10 + (text[at++] - '0');
  }
  // A text without a digit, such as "Firebird", ends here and leaves major at 0, the mark of an
  // unknown version.
  if (at >= text.size() || text[at] != '.') return;
  ++at;
  int minor = 0;
  bool digits = false;
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
    minor = minor * 10 + (text[at++] - '0');
    digits = true;
  }
  if (!digits) return;
  // Set together and only after both numbers were found, so that a version is never half read.
  version.major = major;
  version.minor = minor;
}

}  // namespace

// Parts that are unknown are left out: major 0, text "Firebird" and ODS 13.0 give "Firebird of
// unknown version (Firebird), ODS 13.0".
std::string Describe(const ServerVersion& version) {
  std::string text = version.major == 0 ? std::string("Firebird of unknown version")
                                        : "Firebird " + std::to_string(version.major) + "." +
                                              std::to_string(version.minor);
  if (!version.text.empty()) text += " (" + version.text + ")";
  if (version.ods_major != 0) {
    text += ", ODS " + std::to_string(version.ods_major) + "." + std::to_string(version.ods_minor);
  }
  return text;
}

std::vector<std::string> SessionTypeRequests(const ServerVersion& version) {
  // A server that did not say its version is judged by its database's
  // structure: ODS 13 came with Firebird 4.0.
  const bool four_or_later = version.major != 0 ? version.major >= 4 : version.ods_major >= 13;
  if (!four_or_later) return {};
  return {
      "SET BIND OF INT128 TO VARCHAR",      "SET BIND OF NUMERIC(38) TO VARCHAR",
      "SET BIND OF DECIMAL(38) TO VARCHAR", "SET BIND OF DECFLOAT TO VARCHAR",
      "SET BIND OF TIME ZONE TO VARCHAR",
  };
}

// Each item is a code byte, a two-byte length and that many data bytes. Items may come in any
// order, and those that are absent leave their fields at the defaults.
ServerVersion ParseServerInfo(const unsigned char* info, unsigned length) {
  ServerVersion version;
  const unsigned char* end = info + length;
  const unsigned char* at = info;
  // Three bytes are the smallest item, so the code and length can be read without passing the end.
  while (at + 3 <= end && *at != isc_info_end && *at != isc_info_truncated) {
    const unsigned char item = *at;
    const unsigned size = ReadLittleEndian(at + 1, 2);
    const unsigned char* data = at + 3;
    // An item cut short ends the parsing; what was read before it is kept.
    if (data + size > end) break;
    switch (item) {
      case isc_info_firebird_version:
        // A count, then each text as its length and its bytes: the first
        // is the server's.
        if (size >= 2 && data[0] >= 1 && 2u + data[1] <= size) {
          version.text.assign(reinterpret_cast<const char*>(data + 2), data[1]);
          ReadEngineVersion(version.text, version);
        }
        break;
      case isc_info_ods_version:
        version.ods_major = static_cast<int>(ReadLittleEndian(data, size));
        break;
      case isc_info_ods_minor_version:
        version.ods_minor = static_cast<int>(ReadLittleEndian(data, size));
        break;
      default:
        break;
    }
    // Moves on by the stated size, whatever the item was, and by at least the three header bytes,
    // so the loop ends.
    at = data + size;
  }
  return version;
}

std::string DescribeFirebirdClient() {
  // The major version is above the low byte and the minor in it: 0x0400 reads as "4.0".
  const unsigned version = FirebirdMaster()->getUtilInterface()->getClientVersion();
  std::string text = "Firebird client " + std::to_string(version >> 8) + "." +
                     std::to_string(version & 0xff) + " (" + std::to_string(kProgramBits) +
                     "-bit, as this program)";
  const std::optional<std::filesystem::path> library = FirebirdClientLibrary();
  text += ", " + (library ? library->string() : std::string("file unknown"));
  return text;
}

ServerVersion PrepareSession(Firebird::IAttachment* attachment) {
  // The whole buffer is later parsed, not just the part that was filled, so the parser relies on
  // the end mark; the zeros keep leftover memory out of it.
  std::array<unsigned char, 512> buffer{};
  ClientStatus status;
  attachment->getInfo(status.Wrapper(), static_cast<unsigned>(kServerInfoItems.size()),
                      kServerInfoItems.data(), static_cast<unsigned>(buffer.size()), buffer.data());
  // Must come before the parsing: after a failed call the buffer holds no answer.
  status.Check();
  ServerVersion version = ParseServerInfo(buffer.data(), static_cast<unsigned>(buffer.size()));
  for (const std::string& request : SessionTypeRequests(version)) {
    ClientStatus request_status;
    // Runs without a transaction, as these statements change the session and not data. The 0 says
    // that the text ends at its zero byte, and 3 is the SQL dialect.
    attachment->execute(request_status.Wrapper(), nullptr, 0, request.c_str(), 3, nullptr, nullptr,
                        nullptr, nullptr);
    // The first request refused raises, so no session goes on with only some of the types bound to
    // text.
    request_status.Check();
  }
  return version;
}

}  // namespace veltramonde
