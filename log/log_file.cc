#include "log/log_file.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "core/error.h"
#include "core/shown_text.h"
#include "platform/codepage.h"
#include "platform/file.h"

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

// Turns every line end of a file's text into the encoding's CR LF, block by
// block, keeping every other byte: CR LF, a lone CR and a lone LF each end a
// line, and a last line without an end gets one. A cut-off last UTF-16 code
// unit becomes U+FFFD so that the text stays aligned. Reports whether the
// text was already in that form, in which case the output equals the input.
class LineEndNormaliser {
 public:
  explicit LineEndNormaliser(Encoding encoding)
      : encoding_(encoding), unit_(IsUtf16(encoding) ? 2 : 1), line_end_(LineEnd(encoding)) {}

  // Feeds the next bytes of the text; appends what they become to `out`
  // unless it is null.
  void Feed(std::string_view bytes, std::string* out) {
    out_ = out;
    if (!carry_.empty() && !bytes.empty()) {
      const std::string joined = carry_ + bytes.front();
      carry_.clear();
      bytes.remove_prefix(1);
      FeedAligned(joined);
    }
    if (bytes.size() % unit_ != 0) {
      carry_.assign(bytes.substr(bytes.size() - 1));
      bytes.remove_suffix(1);
    }
    FeedAligned(bytes);
  }

  // Ends the text.
  void Finish(std::string* out) {
    out_ = out;
    if (!carry_.empty()) {
      carry_.clear();
      changed_ = true;
      FeedAligned(encoding_ == Encoding::kUtf16Le ? std::string_view("\xFD\xFF")
                                                  : std::string_view("\xFF\xFD"));
    }
    if (pending_cr_ || line_open_) {
      changed_ = true;  // a last line without its CR LF
      EndLine();
    }
  }

  // Whether some byte of the text had to change.
  bool changed() const { return changed_; }

 private:
  unsigned CodeUnit(std::string_view bytes, size_t at) const {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (unit_ == 1) return byte(at);
    return encoding_ == Encoding::kUtf16Le ? byte(at) | byte(at + 1) << 8
                                           : byte(at) << 8 | byte(at + 1);
  }

  void Emit(std::string_view bytes) {
    if (out_ != nullptr) out_->append(bytes);
  }

  void EndLine() {
    Emit(line_end_);
    pending_cr_ = false;
    line_open_ = false;
  }

  // `bytes` holds whole code units.
  void FeedAligned(std::string_view bytes) {
    size_t span = 0;  // start of the bytes not yet emitted
    for (size_t at = 0; at < bytes.size(); at += unit_) {
      const unsigned c = CodeUnit(bytes, at);
      if (pending_cr_) {
        EndLine();
        if (c == '\n') {
          span = at + unit_;
          continue;
        }
        changed_ = true;  // a lone CR
      }
      if (c == '\r' || c == '\n') {
        Emit(bytes.substr(span, at - span));
        span = at + unit_;
        if (c == '\r') {
          pending_cr_ = true;
        } else {
          changed_ = true;  // a lone LF
          EndLine();
        }
        continue;
      }
      line_open_ = true;
    }
    Emit(bytes.substr(span));
  }

  Encoding encoding_;
  size_t unit_;
  std::string line_end_;
  std::string carry_;        // the first byte of a code unit cut by a block end
  bool pending_cr_ = false;  // a CR was met; an LF may still follow
  bool line_open_ = false;   // text was emitted after the last line end
  bool changed_ = false;
  std::string* out_ = nullptr;
};

[[noreturn]] void ThrowWriteError(const std::filesystem::path& path, const std::string& reason) {
  throw Error("Cannot write the log file \"" + path.string() + "\": " + reason);
}

// The size of the blocks in which the log is read and written: memory stays
// the same whatever the size of the file.
constexpr size_t kBlockSize = 64 * 1024;

// A failure to read the existing log, which the entry then reports.
class ReadFailure : public Error {
 public:
  using Error::Error;
};

[[noreturn]] void ThrowReadError(const std::filesystem::path& path, const std::string& reason) {
  throw ReadFailure("Cannot read the log file \"" + path.string() + "\": " + reason);
}

// Opens the log for reading, never through a link.
FileHandle OpenLogForReading(const std::filesystem::path& path) {
  try {
    return OpenForReading(path);
  } catch (const FileError& failure) {
    ThrowReadError(path, failure.Reason());
  }
}

// Reads the next block of `file` into `block`, as full as the file allows;
// an empty block means the end of the file. Throws ReadFailure on failure.
void ReadBlock(FileHandle& file, const std::filesystem::path& path, std::string& block) {
  block.resize(kBlockSize);
  try {
    block.resize(file.ReadFull(block.data(), block.size()));
  } catch (const FileError& failure) {
    ThrowReadError(path, failure.Reason());
  }
}

// An exclusive lock on the file "<log>.lock" beside the log, held from
// construction to destruction, so that writers in several processes append
// one at a time and none overwrites another's entry. The lock file is made
// when missing (mode 0640) and never removed; it is opened read-only and
// never through a link. A holder that keeps it past `wait` fails the call,
// naming the holder.
class LogLock {
 public:
  LogLock(const std::filesystem::path& log_path, std::chrono::milliseconds wait) {
    std::filesystem::path lock_path = log_path;
    lock_path += ".lock";
    try {
      file_ = OpenLockFile(lock_path);
    } catch (const FileError& failure) {
      ThrowWriteError(log_path,
                      "its lock file \"" + lock_path.string() + "\": " + failure.Reason());
    }
    bool locked = false;
    try {
      locked = file_.LockWithin(wait);
    } catch (const FileError& failure) {
      ThrowWriteError(log_path, "cannot lock \"" + lock_path.string() + "\": " + failure.Reason());
    }
    if (!locked) {
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait).count();
      ThrowWriteError(log_path, "its lock file \"" + lock_path.string() + "\" was held by " +
                                    file_.LockHolder() + " for more than " +
                                    std::to_string(seconds) +
                                    " s. Only the service writes the log, and whoever holds "
                                    "its lock stalls every cycle: end that process (any member "
                                    "of the service's group may lock the file)");
    }
  }
  // Closing the file releases the lock.
  LogLock(const LogLock&) = delete;
  LogLock& operator=(const LogLock&) = delete;

 private:
  FileHandle file_;
};

// Refuses (with Error) to write over anything but a writable regular file;
// `kind` is what stands at `path`.
void CheckWritable(const std::filesystem::path& path, FileKind kind) {
  if (kind == FileKind::kAbsent) return;
  if (kind == FileKind::kSymbolicLink) ThrowWriteError(path, LinkRefused("write", path).Reason());
  if (kind == FileKind::kDirectory) ThrowWriteError(path, "it is a directory");
  if (kind != FileKind::kRegular) ThrowWriteError(path, "it is not a regular file");
  if (IsReadOnly(path)) ThrowWriteError(path, "the file is read-only");
}

// Removes a temporary file this call made; never throws.
void Discard(TemporaryFile& temp) {
  temp.file = FileHandle();
  RemoveRegularFile(temp.path);
}

// Replaces the file with what `write` puts into the file it is given
// (raising FileError when a write fails): a temporary file beside it is
// written, given the old file's permissions and owner, and renamed over it.
// On any failure, also another error that `write` throws, the old file is
// untouched and the temporary file removed.
void ReplaceFile(const std::filesystem::path& path, FileKind kind,
                 const std::function<void(FileHandle& file)>& write) {
  CheckWritable(path, kind);
  // A new file (mode 0640: readable by the service's user and group only),
  // never one a link leads to.
  TemporaryFile temp;
  try {
    temp = CreateTemporaryBeside(path);
  } catch (const FileError& failure) {
    ThrowWriteError(path, "cannot create a temporary file beside it: " + failure.Reason());
  }
  try {
    write(temp.file);
    temp.file.Flush();
    if (kind != FileKind::kAbsent) CopyPermissions(path, temp.file);
    temp.file.Close();
    // The rename replaces the log, never a link that took its place.
    ReplaceByRename(temp.path, path);
  } catch (const FileError& failure) {
    Discard(temp);
    ThrowWriteError(path, failure.Reason());
  } catch (...) {
    Discard(temp);
    throw;
  }
}

// Opens the log for appending, never through a link.
FileHandle OpenLogForAppending(const std::filesystem::path& path) {
  try {
    return OpenForAppending(path);
  } catch (const FileError& failure) {
    ThrowWriteError(path, failure.Reason());
  }
}

// Writes `content` at the end of the file, which already ends in the form a
// rewrite would give it. A write that fails part-way is cut off again, so
// the file keeps exactly what it held.
void AppendInPlace(const std::filesystem::path& path, FileKind kind, std::string_view content) {
  CheckWritable(path, kind);
  FileHandle file = OpenLogForAppending(path);
  std::uint64_t size = 0;
  try {
    size = file.Size();
  } catch (const FileError& failure) {
    ThrowWriteError(path, failure.Reason());
  }
  try {
    file.WriteAll(content);
    file.Flush();
  } catch (const FileError& failure) {
    try {
      file.Truncate(size);
    } catch (const FileError&) {
      // The write's failure is the one to report.
    }
    ThrowWriteError(path, failure.Reason());
  }
}

// Adds `content` at the end of a file that could not be read, leaving what
// it holds in place.
void AppendToFile(const std::filesystem::path& path, FileKind kind, std::string_view content) {
  CheckWritable(path, kind);
  FileHandle file = OpenLogForAppending(path);
  try {
    file.WriteAll(content);
    file.Close();
  } catch (const FileError& failure) {
    ThrowWriteError(path, failure.Reason());
  }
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

namespace {

// What reading the existing log found: its encoding, and whether it already
// ends its lines as a rewrite would leave them.
struct LogForm {
  Encoding encoding = Encoding::kAnsi;
  bool in_form = true;
};

// Reads the whole log at `path` for its form. Throws on a failure (a read,
// or the check itself); `head` then keeps the file's first bytes, when they
// were read.
LogForm ReadLogForm(const std::filesystem::path& path, std::string& head) {
  LogForm form;
  std::string block;
  FileHandle file = OpenLogForReading(path);
  ReadBlock(file, path, block);
  head = block.substr(0, 3);
  form.encoding = DetectEncoding(block);
  LineEndNormaliser check(form.encoding);
  check.Feed(std::string_view(block).substr(ByteOrderMark(form.encoding).size()), nullptr);
  while (!block.empty()) {
    ReadBlock(file, path, block);
    check.Feed(block, nullptr);
  }
  check.Finish(nullptr);
  form.in_form = !check.changed();
  return form;
}

// One line "<stamp> - <text>" in `encoding`, with its line end.
std::string StampedLine(Encoding encoding, Platform& platform, const std::string& text) {
  return Encode(encoding, FormatLogTimestamp(platform.Now()) + " - " + text) + LineEnd(encoding);
}

// The bytes of one entry in `encoding`: the empty line, then the entry line;
// when the entry cannot be formed, one line about that failure takes its
// place.
std::string FormEntry(Encoding encoding, Platform& platform, std::string_view message) {
  const std::string line_end = LineEnd(encoding);
  std::string entry = line_end;
  try {
    // Text from outside within the message can never start a line (a
    // forged entry) nor reach a terminal that shows the log as control
    // characters.
    entry += Encode(encoding, FormatLogTimestamp(platform.Now()) + " - " + ShownText(message));
  } catch (const std::exception& failure) {
    entry += Encode(encoding, FormatLogTimestamp(platform.Now()) + " - " + ShownText(failure.what()));
  }
  entry += line_end;
  return entry;
}

// Replaces the log at `path` with its text in the form of its line ends,
// followed by `entry`. When the log cannot be read meanwhile, one line about
// that failure is appended to it instead, without rewriting it.
void RewriteWithEntry(const std::filesystem::path& path, FileKind kind, Encoding encoding,
                      const std::string& entry, Platform& platform) {
  try {
    ReplaceFile(path, kind, [&](FileHandle& replacement) {
      FileHandle file = OpenLogForReading(path);
      LineEndNormaliser normaliser(encoding);
      std::string out(ByteOrderMark(encoding));
      std::string block;
      ReadBlock(file, path, block);
      normaliser.Feed(std::string_view(block).substr(ByteOrderMark(encoding).size()), &out);
      while (!block.empty()) {
        replacement.WriteAll(out);
        out.clear();
        ReadBlock(file, path, block);
        normaliser.Feed(block, &out);
      }
      normaliser.Finish(&out);
      out += entry;
      replacement.WriteAll(out);
    });
  } catch (const ReadFailure& failure) {
    AppendToFile(path, kind, StampedLine(encoding, platform, failure.what()));
  }
}

}  // namespace

void AppendLogEntry(const std::filesystem::path& directory, Platform& platform,
                    std::string_view message, std::chrono::milliseconds lock_wait) {
  const std::filesystem::path path = directory / kLogFileName;
  const LogLock lock(path, lock_wait);
  // A link in place of the log is refused, never followed.
  const FileKind kind = KindOf(path);
  const bool exists = kind != FileKind::kAbsent;
  CheckWritable(path, kind);

  LogForm form;
  // The file's first bytes, kept also when reading fails further on.
  std::string head;
  try {
    if (exists) form = ReadLogForm(path, head);
  } catch (const std::exception& failure) {
    // The entry gives way to one line about the failure itself, appended to
    // the file without rewriting it.
    AppendToFile(path, kind, StampedLine(DetectEncoding(head), platform, failure.what()));
    return;
  }

  const std::string entry = FormEntry(form.encoding, platform, message);
  if (!exists) {
    ReplaceFile(path, kind, [&](FileHandle& out) { out.WriteAll(entry); });
  } else if (form.in_form) {
    AppendInPlace(path, kind, entry);
  } else {
    RewriteWithEntry(path, kind, form.encoding, entry, platform);
  }
}

}  // namespace veltramonde
