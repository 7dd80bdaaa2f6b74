// The file of a movement document: its text as lines in the ANSI code page.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace veltramonde {

// Writes `text` (UTF-8) to the file at `path`, replacing (emptying) a
// regular file of that name; a symbolic link there is refused and never
// written through, and anything else but a regular file is refused too,
// left as it is. The text is split into lines at CR, LF or CR LF (one break each); a
// NUL ends the text; a break at the very end starts no further line. Every
// line is written followed by CR LF, the last one too, converted to the ANSI
// code page (Windows-1252) without a byte-order mark. A character the code
// page cannot hold becomes its closest equivalent, or "?"; none fails. Where
// that equivalent holds "<", ">" or "&", they are written as "&lt;", "&gt;"
// and "&amp;" (a control character in it as "?"), so that the file of a
// well-formed document text is well-formed too. A new file is made readable
// by its owner and group only (mode 0640, whatever the umask).
// Raises Error naming the path and the system's reason when the file cannot
// be created or written.
void WriteDocumentFile(const std::filesystem::path& path, std::string_view text);

// The same file written piece by piece, as the text is made: the pieces
// given to Write(), joined, make the text, and the file holds exactly the
// bytes WriteDocumentFile() writes for it. A piece may end anywhere, even
// inside a line break or a character. Holds at most a fixed buffer (64 KiB)
// of the text, whatever its length.
class DocumentFileWriter {
 public:
  // Creates the file, or empties a regular file of that name. Raises Error
  // as WriteDocumentFile() does.
  explicit DocumentFileWriter(const std::filesystem::path& path);
  // Closes the file; without Finish(), what was written stays as it is.
  ~DocumentFileWriter();
  DocumentFileWriter(const DocumentFileWriter&) = delete;
  DocumentFileWriter& operator=(const DocumentFileWriter&) = delete;

  // The next piece of the text. Raises Error when the file cannot be written.
  void Write(std::string_view text);
  // Ends the last line and closes the file. Raises Error when the file
  // cannot be written. REQUIRES: called once, and no Write() after it.
  void Finish();

  // The bytes that reached the file so far (all of them after Finish()).
  std::uint64_t BytesWritten() const { return bytes_written_; }

 private:
  // Converts the complete characters of `lines_` and writes them.
  void Flush(bool everything);

  std::filesystem::path path_;
  FileHandle file_;
  std::string lines_;        // text with CR LF line ends, not yet converted
  bool text_ended_ = false;  // a NUL was met: the rest is not part of the text
  bool after_cr_ = false;    // the last character was a CR (an LF may follow)
  bool line_open_ = false;   // characters were written since the last break
  std::uint64_t bytes_written_ = 0;
};

}  // namespace veltramonde
