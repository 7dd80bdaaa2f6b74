// The service's log file: "Veltramonde.log" beside the executable, a plain
// text file that records failures only.
//
// Each call appends one entry of two lines: an empty line, then
// "DD/MM/YYYY HH:mm:ss - " followed by the message exactly as given. Every
// line of the file ends in CR LF. The file keeps the encoding it was found in
// (UTF-8 with its mark, UTF-16 little- or big-endian with its mark, otherwise
// the ANSI code page, Windows-1252, without a mark); a file the service
// creates is in the ANSI code page.
//
// What the file promises:
//   - the earlier entries survive every failure: a file whose lines all end
//     in CR LF gets the entry appended in place (a write that fails part-way
//     is cut off again); any other file is rewritten by writing a temporary
//     file beside it and renaming it over the old one; a file that could not
//     be read is never replaced;
//   - the memory a call needs does not grow with the file: it is read and
//     written in fixed-size blocks;
//   - the earlier lines keep their bytes; only their line ends become CR LF;
//   - a read-only file (one without any write permission bit, or one this
//     process may not write) is never changed, also when running as root.
//   - neither the log nor its lock file is ever opened or replaced through a
//     symbolic link: a link in place of either fails the call and stays, and
//     what it points to is neither changed nor made;
//   - a file the call makes (the log, its lock file) has mode 0640.
//
// Writers in several processes append one at a time: each call holds an
// exclusive lock (flock) on the file "Veltramonde.log.lock" beside the log,
// made when missing and never removed, from before it reads the log until
// the new content is in place. Calls from several threads of one process
// take turns the same way: each call opens the lock file afresh (the
// service itself calls from its main thread only). A call waits for the
// lock a bounded time (kLogLockWait), then fails saying who held it.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/service_files.h"
#include "core/types.h"
#include "platform/platform.h"

namespace veltramonde {

// The name of the log file.
inline constexpr std::string_view kLogFileName = service_files::kLog;

// How long a call waits for another writer to let go of the log's lock. A
// writer holds it only while it adds one entry: milliseconds, or seconds
// when it rewrites a large log into the form of its line ends. A holder
// past this bound is stuck or hostile (any member of the service's group
// may lock the file), and waiting longer would stall the cycle, which holds
// the cycle lock meanwhile, and with it every later cycle.
inline constexpr std::chrono::seconds kLogLockWait{30};

// "DD/MM/YYYY HH:mm:ss" of `moment`, the fraction of the second dropped.
std::string FormatLogTimestamp(const DateTime& moment);

// Appends one entry with `message` to the log file in `directory`, time
// stamped with `platform.Now()`.
//
// When the existing file cannot be read (or the entry cannot be formed), the
// entry is replaced by one line "<stamp> - <the failure's message>", without
// the empty line before it, and the call still succeeds; for a file that
// could not be read that line is appended to it without rewriting it.
//
// Throws Error, naming the path, when the file cannot be written: it is
// read-only, it is a symbolic link, a directory or other non-regular file,
// its lock file is a link or cannot be opened or locked, another process
// holds the lock for longer than `lock_wait` (the message names it where the
// system tells), the directory or the disk refuses the temporary file or the
// appended entry, or the rename fails. The log file is then unchanged and
// the entry is lost.
void AppendLogEntry(const std::filesystem::path& directory, Platform& platform,
                    std::string_view message, std::chrono::milliseconds lock_wait = kLogLockWait);

}  // namespace veltramonde
