#include "log/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/error.h"
#include "platform/codepage.h"

namespace veltramonde {
namespace {

enum class Encoding { kAnsi, kUtf8, kUtf16Le, kUtf16Be };

// The bytes a file of each encoding begins with (empty: no mark).
std::string_view ByteOrderMark(Encoding encoding) {
  switch (encoding) {
    case Encoding::kUtf8:
      return "\xEF\xBB\xBF";
    case Encoding::kUtf16Le:
      return "\xFF\xFE";
    case Encoding::kUtf16Be:
      return "\xFE\xFF";
    case Encoding::kAnsi:
      break;
  }
  return {};
}

Encoding DetectEncoding(std::string_view bytes) {
  for (Encoding e : {Encoding::kUtf8, Encoding::kUtf16Le, Encoding::kUtf16Be}) {
    if (bytes.starts_with(ByteOrderMark(e))) return e;
  }
  return Encoding::kAnsi;
}

bool IsUtf16(Encoding encoding) {
  return encoding == Encoding::kUtf16Le || encoding == Encoding::kUtf16Be;
}

// `utf8` in the file's encoding, without a mark.
std::string Encode(Encoding encoding, std::string_view utf8) {
  switch (encoding) {
    case Encoding::kUtf8:
      return codepage::SanitizeUtf8(utf8);
    case Encoding::kUtf16Le:
      return codepage::Utf8ToUtf16(utf8, false);
    case Encoding::kUtf16Be:
      return codepage::Utf8ToUtf16(utf8, true);
    case Encoding::kAnsi:
      break;
  }
  return codepage::Utf8ToAnsi(utf8);
}

std::string LineEnd(Encoding encoding) {
  switch (encoding) {
    case Encoding::kUtf16Le:
      return std::string("\r\0\n\0", 4);
    case Encoding::kUtf16Be:
      return std::string("\0\r\0\n", 4);
    default:
      return "\r\n";
  }
}

// Splits `body` (the file without its mark) into lines held in the file's
// own encoding, byte for byte. CR LF, a lone CR and a lone LF each end a
// line; a line end at the very end adds no empty line.
std::vector<std::string> SplitLines(std::string body, Encoding encoding) {
  const size_t unit = IsUtf16(encoding) ? 2 : 1;
  if (unit == 2 && body.size() % 2 != 0) {
    // A cut-off last code unit: keep the text aligned with U+FFFD.
    body.pop_back();
    body += encoding == Encoding::kUtf16Le ? std::string("\xFD\xFF") : std::string("\xFF\xFD");
  }
  auto code_unit = [&](size_t at) -> unsigned {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(body[i]); };
    if (unit == 1) return byte(at);
    return encoding == Encoding::kUtf16Le ? byte(at) | byte(at + 1) << 8
                                          : byte(at) << 8 | byte(at + 1);
  };
  std::vector<std::string> lines;
  size_t start = 0;
  size_t at = 0;
  while (at < body.size()) {
    const unsigned c = code_unit(at);
    if (c != '\r' && c != '\n') {
      at += unit;
      continue;
    }
    lines.push_back(body.substr(start, at - start));
    at += unit;
    if (c == '\r' && at < body.size() && code_unit(at) == '\n') at += unit;
    start = at;
  }
  if (start < body.size()) lines.push_back(body.substr(start));
  return lines;
}

std::string SystemError(int error_number) { return std::strerror(error_number); }

[[noreturn]] void ThrowWriteError(const std::filesystem::path& path, const std::string& reason) {
  throw Error("Cannot write the log file \"" + path.string() + "\": " + reason);
}

// Reads the whole file into `bytes`; what was read before a failure stays in
// `bytes`. Throws Error on failure.
void ReadWholeFile(const std::filesystem::path& path, std::string& bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    throw Error("Cannot read the log file \"" + path.string() + "\": " + SystemError(errno));
  }
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      throw Error("Cannot read the log file \"" + path.string() + "\": " + SystemError(error));
    }
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The file at `path` as found before the call.
struct Existing {
  bool exists = false;
  struct stat status {};
};

// Refuses (with Error) to write over anything but a writable regular file.
void CheckWritable(const std::filesystem::path& path, const Existing& existing) {
  if (!existing.exists) return;
  if (S_ISDIR(existing.status.st_mode)) ThrowWriteError(path, "it is a directory");
  if (!S_ISREG(existing.status.st_mode)) ThrowWriteError(path, "it is not a regular file");
  // The write permission bits decide also for root, who could write anyway.
  if ((existing.status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
      ::access(path.c_str(), W_OK) != 0) {
    ThrowWriteError(path, "the file is read-only");
  }
}

// Replaces the file with `content`: a temporary file beside it is written,
// given the old file's permissions and owner, and renamed over it. On any
// failure the old file is untouched and the temporary file removed.
void ReplaceFile(const std::filesystem::path& path, const Existing& existing,
                 std::string_view content) {
  CheckWritable(path, existing);
  std::string temp = (path.parent_path() / (path.filename().string() + ".tmp-XXXXXX")).string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0)
    ThrowWriteError(path, "cannot create a temporary file beside it: " + SystemError(errno));
  bool ok = WriteAll(fd, content) && ::fsync(fd) == 0;
  if (ok) {
    if (existing.exists) {
      ok = ::fchmod(fd, existing.status.st_mode & 07777) == 0;
      // Only root may give the file back its owner; others keep their own.
      if (ok && ::fchown(fd, existing.status.st_uid, existing.status.st_gid) != 0) errno = 0;
    } else {
      ok = ::fchmod(fd, 0644) == 0;
    }
  }
  int error = ok ? 0 : errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    ThrowWriteError(path, SystemError(error));
  }
}

// Adds `content` at the end of a file that could not be read, leaving what
// it holds in place.
void AppendToFile(const std::filesystem::path& path, const Existing& existing,
                  std::string_view content) {
  CheckWritable(path, existing);
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) ThrowWriteError(path, SystemError(errno));
  bool ok = WriteAll(fd, content);
  int error = ok ? 0 : errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) ThrowWriteError(path, SystemError(error));
}

}  // namespace

std::string FormatLogTimestamp(const DateTime& moment) {
  using namespace std::chrono;
  const year_month_day ymd{moment.day};
  const hh_mm_ss<seconds> time{duration_cast<seconds>(moment.time_of_day)};
  char text[32];
  std::snprintf(text, sizeof text, "%02u/%02u/%04d %02d:%02d:%02d",
                static_cast<unsigned>(ymd.day()), static_cast<unsigned>(ymd.month()),
                static_cast<int>(ymd.year()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
  return text;
}

void AppendLogEntry(const std::filesystem::path& directory, Platform& platform,
                    std::string_view message) {
  std::filesystem::path path = directory / kLogFileName;
  // A log file reached through a symbolic link is rewritten where it lives.
  std::error_code ignored;
  if (std::filesystem::is_symlink(path, ignored)) {
    const std::filesystem::path target = std::filesystem::canonical(path, ignored);
    if (!ignored) path = target;
  }
  Existing existing;
  existing.exists = ::stat(path.c_str(), &existing.status) == 0;

  Encoding encoding = Encoding::kAnsi;
  std::vector<std::string> lines;
  std::string bytes;
  bool read_failed = false;
  try {
    if (existing.exists && S_ISREG(existing.status.st_mode)) {
      read_failed = true;
      ReadWholeFile(path, bytes);
      read_failed = false;
      encoding = DetectEncoding(bytes);
      lines = SplitLines(bytes.substr(ByteOrderMark(encoding).size()), encoding);
    }
    lines.emplace_back();
    lines.push_back(
        Encode(encoding, FormatLogTimestamp(platform.Now()) + " - " + std::string(message)));
  } catch (const std::exception& failure) {
    // The entry gives way to one line about the failure itself.
    if (read_failed) encoding = DetectEncoding(bytes);
    const std::string line =
        Encode(encoding, FormatLogTimestamp(platform.Now()) + " - " + failure.what()) +
        LineEnd(encoding);
    if (read_failed) {
      AppendToFile(path, existing, line);
      return;
    }
    lines.push_back(line.substr(0, line.size() - LineEnd(encoding).size()));
  }

  std::string content(ByteOrderMark(encoding));
  const std::string line_end = LineEnd(encoding);
  for (const std::string& line : lines) {
    content += line;
    content += line_end;
  }
  ReplaceFile(path, existing, content);
}

}  // namespace veltramonde
