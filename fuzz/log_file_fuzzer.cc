// The log file on arbitrary existing bytes plus one entry: never a crash; the
// earlier bytes are kept with only their line ends made CR LF (and, in
// UTF-16, a cut-off last code unit made U+FFFD); the entry follows as an
// empty line and "<stamp> - <message>", in the file's encoding, decodable.
//
// Input: the first byte gives the message's length (0 to 63), the message's
// bytes follow, the rest is the existing log file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/shown_text.h"
#include "fuzz/fuzz_support.h"
#include "log/log_file.h"
#include "platform/codepage.h"
#include "platform/testing/fake_platform.h"

namespace {

using namespace veltramonde;

struct Encoding {
  std::string_view mark;
  size_t unit;      // bytes per code unit
  bool big_endian;  // for UTF-16
};

Encoding DetectEncoding(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return {"\xEF\xBB\xBF", 1, false};
  if (bytes.starts_with("\xFF\xFE")) return {"\xFF\xFE", 2, false};
  if (bytes.starts_with("\xFE\xFF")) return {"\xFE\xFF", 2, true};
  return {"", 1, false};
}

// The code unit of `unit` bytes at `at`.
unsigned Unit(std::string_view bytes, size_t at, const Encoding& encoding) {
  const auto byte = [&](size_t i) {
    return static_cast<unsigned>(static_cast<unsigned char>(bytes[i]));
  };
  if (encoding.unit == 1) return byte(at);
  return encoding.big_endian ? byte(at) << 8 | byte(at + 1) : byte(at) | byte(at + 1) << 8;
}

std::string MakeUnit(unsigned c, const Encoding& encoding) {
  if (encoding.unit == 1) return std::string(1, static_cast<char>(c));
  const char high = static_cast<char>(c >> 8), low = static_cast<char>(c & 0xFF);
  return encoding.big_endian ? std::string{high, low} : std::string{low, high};
}

// What the rules make of the earlier bytes: the mark, then every line (CR LF,
// a lone CR or a lone LF ends one) followed by CR LF; a last line without an
// end gets one.
std::string KeptBytes(std::string_view existing, const Encoding& encoding) {
  std::string body(existing.substr(encoding.mark.size()));
  if (body.size() % encoding.unit != 0) {
    body.pop_back();
    body += MakeUnit(0xFFFD, encoding);
  }
  const std::string line_end = MakeUnit('\r', encoding) + MakeUnit('\n', encoding);
  std::string kept(encoding.mark);
  bool open = false;
  for (size_t at = 0; at < body.size(); at += encoding.unit) {
    const unsigned c = Unit(body, at, encoding);
    if (c == '\r' || c == '\n') {
      kept += line_end;
      open = false;
      if (c == '\r' && at + encoding.unit < body.size() &&
          Unit(body, at + encoding.unit, encoding) == '\n') {
        at += encoding.unit;
      }
      continue;
    }
    kept += body.substr(at, encoding.unit);
    open = true;
  }
  if (open) kept += line_end;
  return kept;
}

// `bytes` of the file's encoding as UTF-8; false when they do not decode.
bool Decode(std::string_view bytes, const Encoding& encoding, std::string& text) {
  if (encoding.unit == 2) {
    if (bytes.size() % 2 != 0) return false;
    text = codepage::Utf16ToUtf8(bytes, encoding.big_endian);
    return true;
  }
  if (!encoding.mark.empty()) {
    text = std::string(bytes);
    std::vector<char32_t> ignored;
    return fuzzing::DecodeUtf8(text, ignored);
  }
  text = codepage::AnsiToUtf8(bytes);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.empty()) return 0;
  const size_t message_length =
      std::min<size_t>(static_cast<unsigned char>(input[0]) % 64, input.size() - 1);
  const std::string message(input.substr(1, message_length));
  const std::string_view existing = input.substr(1 + message_length);

  const std::filesystem::path& directory = fuzzing::ScratchDirectory();
  const std::filesystem::path log = directory / std::string(kLogFileName);
  std::filesystem::remove(log);
  const bool had_file = !existing.empty() || (size % 2 == 0);  // an empty file, or none
  if (had_file) fuzzing::WriteFile(log, existing);

  FakePlatform platform;
  const DateTime now{MakeDay(2024, 3, 6), std::chrono::hours(14) + std::chrono::seconds(5)};
  platform.PinClock(now);
  AppendLogEntry(directory, platform, message);

  const std::string after = fuzzing::ReadFile(log);
  const Encoding encoding = DetectEncoding(existing);
  const std::string kept = KeptBytes(existing, encoding);
  fuzzing::Check(after.starts_with(kept), "the earlier bytes are kept", [&] {
    return std::string(fuzzing::Printable(existing) + "\n->\n" + fuzzing::Printable(after));
  });

  // The entry: an empty line, the entry line, each ended by CR LF.
  const std::string line_end = MakeUnit('\r', encoding) + MakeUnit('\n', encoding);
  std::string_view entry = std::string_view(after).substr(kept.size());
  fuzzing::Check(entry.starts_with(line_end) && entry.ends_with(line_end) &&
                     entry.size() >= 2 * line_end.size(),
                 "the entry is an empty line and a line",
                 [&] { return std::string(fuzzing::Printable(entry)); });
  entry = entry.substr(line_end.size(), entry.size() - 2 * line_end.size());
  std::string text;
  fuzzing::Check(Decode(entry, encoding, text), "the entry decodes",
                 [&] { return std::string(fuzzing::Printable(entry)); });
  const std::string stamp = FormatLogTimestamp(now) + " - ";
  fuzzing::Check(text.starts_with(stamp), "the entry line starts with the stamp",
                 [&] { return std::string(fuzzing::Printable(text)); });
  // No control character of the message reaches the log: none can start a
  // line of its own (a lone CR) or drive a terminal that shows the log.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool allowed = c == '\t' || c == '\n' ||
                         (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ||
                         (c >= 0x20 && c != 0x7f);
    fuzzing::Check(allowed, "the entry holds no control character but line ends and tabs",
                   [&] { return std::string(fuzzing::Printable(text)); });
  }
  // A message that every encoding can hold comes back as given, its
  // control characters shown.
  std::vector<char32_t> code_points;
  bool plain = fuzzing::DecodeUtf8(message, code_points);
  for (char32_t c : code_points) plain = plain && c < 0x80 && c != 0;
  if (plain) {
    fuzzing::Check(text.substr(stamp.size()) == ShownText(message),
                   "the message is written as given, its control characters shown",
                   [&] { return std::string(fuzzing::Printable(text)); });
  }
  return 0;
}
