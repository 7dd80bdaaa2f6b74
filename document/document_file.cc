#include "document/document_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_map>

#include "core/error.h"
#include "platform/codepage.h"

namespace veltramonde {
namespace {

// The text held before it is converted and written.
constexpr std::size_t kBufferSize = 64 * 1024;

[[noreturn]] void ThrowFileError(const char* what, const std::filesystem::path& path, int error) {
  throw Error("The file \"" + path.string() + "\" could not be " + what + ": " +
              std::strerror(error));
}

// The length of the longest prefix of `utf8` that does not end inside a
// character: a lead byte near the end whose character lacks bytes stays
// out.
std::size_t CompleteCharacters(std::string_view utf8) {
  const std::size_t size = utf8.size();
  for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
    const auto byte = static_cast<unsigned char>(utf8[size - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    std::size_t length = 1;
    if (byte >= 0xF0) {
      length = 4;
    } else if (byte >= 0xE0) {
      length = 3;
    } else if (byte >= 0xC0) {
      length = 2;
    }
    return length > back ? size - back : size;
  }
  return size;
}

// The number of bytes of the UTF-8 sequence that `lead` starts (1 for a
// byte that starts none, so that the converter replaces it on its own).
size_t SequenceLength(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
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
// every other character as CharacterToAnsi gives it.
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
    const std::string character(text.substr(i, SequenceLength(lead)));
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
  // The store's movement: readable by the service's user and group only.
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
  if (fd_ < 0) ThrowFileError("created", path_, errno);
  lines_.reserve(kBufferSize + 64);
}

DocumentFileWriter::~DocumentFileWriter() {
  if (fd_ >= 0) ::close(fd_);
}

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
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) ThrowFileError("written", path_, errno);
}

void DocumentFileWriter::Flush(bool everything) {
  const std::size_t complete = everything ? lines_.size() : CompleteCharacters(lines_);
  const std::string bytes = DocumentTextToAnsi(std::string_view(lines_).substr(0, complete));
  lines_.erase(0, complete);
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowFileError("written", path_, errno);
    }
    written += static_cast<std::size_t>(n);
    bytes_written_ += static_cast<std::uint64_t>(n);
  }
}

void WriteDocumentFile(const std::filesystem::path& path, std::string_view text) {
  DocumentFileWriter writer(path);
  writer.Write(text);
  writer.Finish();
}

}  // namespace veltramonde
