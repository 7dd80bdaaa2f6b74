// The operator's commands beside the service: a dry look at what the next
// export cycle would do, and a document written for a chosen period. They
// use the same pieces as the export cycle (settings, server check,
// connection, host queries, assembly, document file, FTP login), each on its
// own, without a service object.
#pragma once

#include <filesystem>
#include <ostream>

#include "core/types.h"
#include "platform/platform.h"
#include "service/exit_status.h"
#include "service/movement_assembly.h"

namespace veltramonde {

// Tells on `out`, in plain words, what the next export cycle would find: the
// settings file and its values (passwords masked), whether this computer
// counts as the database server and what it was compared with, which
// password logs in, the export switch, the last exported day and the period
// the cycle would export, and whether the FTP login succeeds. Changes
// nothing and uploads nothing. Says when the settings file exists but
// cannot be read, and warns when everyone may read it (it holds passwords).
// Returns the program's exit code: kExitSuccess when a cycle would export
// and deliver, and also when everything works but there is nothing to
// export yet; kExitFailure when something a cycle needs is broken (the
// output says what); kExitSkipped when this computer is not the database
// server or the export switch is off.
ExitStatus RunCheckCommand(Platform& platform, std::ostream& out);

// Builds the movement document of the days `first` to `last` from the host
// database and writes it to `file` as the service would write it, with no
// upload, no register row and no change of the last-exported day. Connects
// with the same settings and passwords as the export cycle. The document is
// written to a temporary file beside `file` ("<name>.XXXXXX.tmp") and takes
// the name `file` only when complete, replacing a regular file of that
// name: a failure leaves `file` as it was and removes only the temporary
// file. Anything at `file` that is not a regular file (a symbolic link, a
// directory, a device) is refused before anything else, and left as it is.
// Throws Error with a message for the operator on any failure. `observer`,
// when given, follows the assembly (WriteMovementDocument).
void RunExportCommand(Platform& platform, CalendarDay first, CalendarDay last,
                      const std::filesystem::path& file, const AssemblyObserver& observer = {});

}  // namespace veltramonde
