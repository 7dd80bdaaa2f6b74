// The program's command line: switches written with a leading "-" or "/", in
// any case ("-INSTALL", "/install", "-Silent").
//
// Without a mode switch the program is the service, started by systemd.
// Each switch is one row of a table, so a new mode (with the values that
// follow it) is one new row.
#pragma once

#include <string>
#include <vector>

namespace veltramonde {

enum class ProgramMode {
  kService,    // no switch: the service itself
  kInstall,    // INSTALL: register the systemd unit and enable it
  kUninstall,  // UNINSTALL: disable and remove the unit
  kRun,        // run: the service loop in the terminal until Ctrl-C
  kOnce,       // once: one export cycle now, then exit
  kCheck,      // check: tell what the next export cycle would do
  kExport,     // export FIRST LAST FILE: the document of a period, written to a file
  kResend,     // resend FIRST LAST: build, upload and register a period again
  kHelp,       // help: the usage text
  kVersion,    // version: the program's version
};

struct CommandLine {
  ProgramMode mode = ProgramMode::kService;
  bool silent = false;              // SILENT: no success message
  std::vector<std::string> values;  // what follows a mode switch that takes values
};

// Parses the arguments after the program name. Throws Error for an unknown
// switch, a text that is not a switch, a second mode switch, or a mode switch
// without all of its values.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// The usage text, one line per switch.
std::string UsageText();

}  // namespace veltramonde
