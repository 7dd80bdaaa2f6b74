#include "document/document_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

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

[[noreturn]] void ThrowFileError(const char* what, const std::filesystem::path& path, int error) {
  throw Error("The file \"" + path.string() + "\" could not be " + what + ": " +
              std::strerror(error));
}

}  // namespace

void WriteDocumentFile(const std::filesystem::path& path, std::string_view text) {
  const std::string bytes = codepage::Utf8ToAnsi(ToCrLfLines(text));

  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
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
