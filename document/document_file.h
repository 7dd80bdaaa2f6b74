// The file of a movement document: its text as lines in the ANSI code page.
#pragma once

#include <filesystem>
#include <string_view>

namespace veltramonde {

// Writes `text` (UTF-8) to the file at `path`, replacing any file of that
// name. The text is split into lines at CR, LF or CR LF (one break each); a
// NUL ends the text; a break at the very end starts no further line. Every
// line is written followed by CR LF, the last one too, converted to the ANSI
// code page (Windows-1252) without a byte-order mark. A character the code
// page cannot hold becomes its closest equivalent, or "?"; none fails. Where
// that equivalent holds "<", ">" or "&", they are written as "&lt;", "&gt;"
// and "&amp;" (a control character in it as "?"), so that the file of a
// well-formed document text is well-formed too. A new file is made readable
// by its owner and group only (mode 0640 less the umask).
// Raises Error naming the path and the system's reason when the file cannot
// be created or written.
void WriteDocumentFile(const std::filesystem::path& path, std::string_view text);

}  // namespace veltramonde
