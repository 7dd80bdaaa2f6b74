// The receiver's copies that may be damaged: "Veltramonde.damaged" beside
// the executable, one remote name a line.
//
// The receiver keeps only the last file of a name, and an upload replaces
// the file of its name as it goes. An upload under a name that already holds
// registered days (a second upload on the same day, -resend) therefore
// destroys them when it breaks part-way or fails at its final reply, or when
// its process is killed during it. The name is written here before such an
// upload starts and taken out once it succeeded; while it is here, every
// cycle first uploads the registered period of that name again, under that
// name, until it succeeds. The file outlives the process, so that neither a
// restart nor a kill loses a damaged copy from sight.
//
// Like the service's other files it is never read or written through a
// link, and is replaced whole (through "<file>.<pid>.tmp" and a rename).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/types.h"

namespace veltramonde {

// The names the file holds, in order; none when it does not exist. A line
// that is not the name of a movement file of a cycle
// ("Movimentacao_Veltramonde_<digits><YYYY-MM-DD>.xml") is left out. Raises
// Error, naming the file and why, when it exists and cannot be read (a link,
// a folder, no permission).
std::vector<std::string> ReadDamagedCopies(const std::filesystem::path& file);

// Replaces the file with `names`, or removes it when there is none. Raises
// Error, naming the file and why, when it cannot.
void WriteDamagedCopies(const std::filesystem::path& file, const std::vector<std::string>& names);

// The day a cycle's movement file name holds (the day it was made on);
// none for any other name.
std::optional<CalendarDay> DayOfMovementFile(const std::string& name);

}  // namespace veltramonde
