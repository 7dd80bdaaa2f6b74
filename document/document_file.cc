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

// The text's lines, each followed by CR LF, still in UTF-8.
std::string ToCrLfLines(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  std::string lines;
  lines.reserve(text.size() + 2);
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.append(text.substr(start));
      lines += "\r\n";
      break;
    }
    lines.append(text.substr(start, end - start));
    lines += "\r\n";
    start = end + 1;
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
  return lines;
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

[[noreturn]] void ThrowFileError(const char* what, const std::filesystem::path& path, int error) {
  throw Error("The file \"" + path.string() + "\" could not be " + what + ": " +
              std::strerror(error));
}

}  // namespace

void WriteDocumentFile(const std::filesystem::path& path, std::string_view text) {
  const std::string bytes = DocumentTextToAnsi(ToCrLfLines(text));

  // The store's movement: readable by the service's user and group only.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
  if (fd < 0) ThrowFileError("created", path, errno);
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      ThrowFileError("written", path, error);
    }
    written += static_cast<size_t>(n);
  }
  if (::close(fd) != 0 && errno != EINTR) ThrowFileError("written", path, errno);
}

}  // namespace veltramonde
