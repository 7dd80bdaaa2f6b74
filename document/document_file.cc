#include "document/document_file.h"

#include <string>
#include <unordered_map>

#include "core/error.h"
#include "platform/codepage.h"
#include "platform/file.h"

namespace veltramonde {
namespace {

// The text held before it is converted and written.
constexpr std::size_t kBufferSize = 64 * 1024;

// The length of the longest prefix of `utf8` that does not end inside a
// character: a lead byte near the end whose character lacks bytes stays
// out.
std::size_t CompleteCharacters(std::string_view utf8) {
  const std::size_t size = utf8.size();
  for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
    const auto byte = static_cast<unsigned char>(utf8[size - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    return codepage::Utf8SequenceLength(byte) > back ? size - back : size;
  }
  return size;
}

// What one character outside ASCII becomes in the ANSI code page: the code
// page's own byte, or its closest equivalent. An equivalent that holds a
// character with a meaning in XML ("<", ">", "&") is written as its entity
// reference, and one that holds a control character becomes "?", so that the
// file stays well-formed: the fullwidth "<" (U+FF1C) reads back as "<",
// not as the start of a tag.
std::string CharacterToAnsi(std::string_view character) {
  std::string converted;
  for (char c : codepage::Utf8ToAnsi(character)) {
    switch (c) {
      case '<':
        converted += "&lt;";
        break;
      case '>':
        converted += "&gt;";
        break;
      case '&':
        converted += "&amp;";
        break;
      default:
        converted += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
    }
  }
  return converted;
}

// `text` (UTF-8, markup included) in the ANSI code page: ASCII as it is,
// every other character as CharacterToAnsi gives it. The C1 control
// characters (U+0080 to U+009F) have no character of Windows-1252 (its bytes
// 0x80 to 0x9F hold other characters, or none): they become "?", as every
// character the code page lacks, so that a reader that honours the declared
// encoding never meets an undefined byte.
std::string DocumentTextToAnsi(std::string_view text) {
  std::string ansi;
  ansi.reserve(text.size());
  std::unordered_map<std::string, std::string> converted;  // per distinct character
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ansi += static_cast<char>(lead);
      ++i;
      continue;
    }
    std::size_t end = i;
    const char32_t code_point = codepage::NextUtf8CodePoint(text, end);
    if (code_point >= 0x80 && code_point <= 0x9F) {
      ansi += '?';
      i = end;
      continue;
    }
    const std::string character(text.substr(i, end - i));
    auto found = converted.find(character);
    if (found == converted.end()) {
      found = converted.emplace(character, CharacterToAnsi(character)).first;
    }
    ansi += found->second;
    i += character.size();
  }
  return ansi;
}

}  // namespace

DocumentFileWriter::DocumentFileWriter(const std::filesystem::path& path) : path_(path) {
  // The store's movement: readable by the service's user and group only,
  // and never written through a link.
  try {
    file_ = OpenForWriting(path);
  } catch (const FileError& failure) {
    throw Error("The file \"" + path.string() + "\" could not be created: " + failure.Reason());
  }
  lines_.reserve(kBufferSize + 64);
}

DocumentFileWriter::~DocumentFileWriter() = default;

void DocumentFileWriter::Write(std::string_view text) {
  while (!text.empty() && !text_ended_) {
    const std::size_t special = text.find_first_of(std::string_view("\r\n\0", 3));
    const std::string_view plain = text.substr(0, special);
    if (!plain.empty()) {
      lines_.append(plain);
      after_cr_ = false;
      line_open_ = true;
    }
    if (special == std::string_view::npos) break;
    const char c = text[special];
    if (c == '\0') {
      text_ended_ = true;
    } else if (c == '\r' || !after_cr_) {
      lines_ += "\r\n";
      after_cr_ = c == '\r';
      line_open_ = false;
    } else {
      after_cr_ = false;  // the LF of a CR LF: one break
    }
    text.remove_prefix(special + 1);
    if (lines_.size() >= kBufferSize) Flush(false);
  }
  if (lines_.size() >= kBufferSize) Flush(false);
}

void DocumentFileWriter::Finish() {
  if (line_open_) lines_ += "\r\n";
  line_open_ = false;
  Flush(true);
  try {
    file_.Close();
  } catch (const FileError& failure) {
    throw Error("The file \"" + path_.string() + "\" could not be written: " + failure.Reason());
  }
}

void DocumentFileWriter::Flush(bool everything) {
  const std::size_t complete = everything ? lines_.size() : CompleteCharacters(lines_);
  const std::string bytes = DocumentTextToAnsi(std::string_view(lines_).substr(0, complete));
  lines_.erase(0, complete);
  try {
    file_.WriteAll(bytes);
  } catch (const FileError& failure) {
    throw Error("The file \"" + path_.string() + "\" could not be written: " + failure.Reason());
  }
  bytes_written_ += bytes.size();
}

void WriteDocumentFile(const std::filesystem::path& path, std::string_view text) {
  DocumentFileWriter writer(path);
  writer.Write(text);
  writer.Finish();
}

}  // namespace veltramonde
