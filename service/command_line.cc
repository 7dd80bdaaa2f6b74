/*
 * Turns the program's arguments into one mode, a silent flag and the values that follow the mode,
 * and writes the help from the same data. A single table drives both: the parser looks each
 * argument up in it, and the usage text walks it row by row, so the two cannot disagree about
 * which switches exist. Parsing ends with an Error at the first argument it cannot accept, so a
 * caller gets a complete result or none.
 */
#include "service/command_line.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "core/error.h"
#include "core/service_identity.h"

namespace veltramonde {
namespace {

// A row without a mode is a flag, and the parser takes any such row to mean silent; a second flag
// would need its own handling there.
struct Switch {
  std::string_view name;
  std::optional<ProgramMode> mode;  // none: a flag
  std::string_view value_names;     // the values that follow it, for the usage text
  // Must match the words in value_names: the parser consumes values by this count, while the error
  // and usage texts show the names. The row of export has 3 for FIRST LAST FILE.
  int value_count;
  std::string_view description;
};

constexpr Switch kSwitches[] = {
    {"INSTALL", ProgramMode::kInstall, "", 0,
     "register the service to start with the computer (on Debian the systemd unit "
     "SrvVeltramonde.service, enabled; on Windows the service SrvVeltramonde)"},
    {"UNINSTALL", ProgramMode::kUninstall, "", 0, "remove that registration"},
    {"SILENT", std::nullopt, "", 0, "with INSTALL or UNINSTALL: no message on success"},
    {"run", ProgramMode::kRun, "", 0,
     "run the service in this terminal, without systemd, until Ctrl-C"},
    {"once", ProgramMode::kOnce, "", 0,
     "run one export cycle now, then exit; waits up to 10 s for a cycle that another "
     "process runs"},
    {"check", ProgramMode::kCheck, "", 0,
     "tell what the next export cycle would do (settings, server, database, period, FTP)"},
    {"export", ProgramMode::kExport, "FIRST LAST FILE", 3,
     "write the movement document of the days FIRST to LAST (YYYY-MM-DD) to FILE, "
     "without uploading or registering it"},
    {"resend", ProgramMode::kResend, "FIRST LAST", 2,
     "build, upload and register the movement of the days FIRST to LAST (YYYY-MM-DD) again, "
     "as a cycle would (one cycle at a time, waiting up to 10 s), whatever the export switch "
     "says; the last exported day does not move"},
    {"help", ProgramMode::kHelp, "", 0, "show this text"},
    {"version", ProgramMode::kVersion, "", 0, "show the program's version"},
};

// Folds only A to Z, by adding 32, so the result does not depend on the locale; other bytes must
// be equal as they are.
bool SameWithoutCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  CommandLine result;
  bool mode_given = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // A lone "-" is refused here too, so the name taken below has at least one character.
    if (argument.size() < 2 || (argument[0] != '-' && argument[0] != '/')) {
      throw Error("Unexpected argument \"" + argument + "\"; switches begin with - or /.");
    }
    // Drops exactly one leading character: "--install" is looked up as "-install", which no row
    // has.
    const std::string_view name = std::string_view(argument).substr(1);
    const Switch* found = nullptr;
    for (const Switch& s : kSwitches) {
      if (SameWithoutCase(name, s.name)) found = &s;
    }
    if (found == nullptr) throw Error("Unknown switch \"" + argument + "\".");
    // A flag leaves mode_given alone, so it may stand before or after the mode switch, and may be
    // repeated.
    if (!found->mode) {
      result.silent = true;
      continue;
    }
    if (mode_given) throw Error("Only one of the switches that choose what to do may be given.");
    mode_given = true;
    result.mode = *found->mode;
    // Since i is below the size, the subtraction cannot wrap. With -export first and two values
    // after it, 3 - 0 - 1 = 2 is less than 3 and is refused.
    if (arguments.size() - i - 1 < static_cast<size_t>(found->value_count)) {
      throw Error("The switch \"" + argument + "\" needs " + std::string(found->value_names) + ".");
    }
    // Values are taken as they stand, even with a leading dash, and ++i steps over them. For
    // -resend at index 0 they are arguments 1 and 2, and the outer loop goes on at 3.
    for (int v = 0; v < found->value_count; ++v) result.values.push_back(arguments[++i]);
  }
  return result;
}

std::string UsageText() {
  std::string text =
      "Usage: srvveltramonde [switch]\n" + std::string(kDisplayName) +
      ": exports the pharmacy's movement every hour.\n"
      "Without a switch the program is the service and must be started by the service\n"
      "manager: systemd on Debian, the service control manager on Windows.\n"
      "Switches begin with - or / and may be written in any case:\n";
  for (const Switch& s : kSwitches) {
    std::string left = "  -" + std::string(s.name);
    if (!s.value_names.empty()) left += " " + std::string(s.value_names);
    // Pads to column 14, or by two spaces when the left part is too long for that: "  -run" (6)
    // grows to 14, "  -export FIRST LAST FILE" (25) to 27.
    left.resize(std::max<size_t>(left.size() + 2, 14), ' ');
    text += left + std::string(s.description) + "\n";
  }
  text +=
      "Exit codes of -once: 0 the cycle exported, or had nothing to export; 1 it logged a "
      "failure; 2 refused: root ran it in a folder whose group names no user to run the "
      "cycle as; 3 skipped: this computer is not the database server, or the export switch is "
      "off; 4 another cycle held the lock, this one did not run.\n"
      "Exit codes of -resend: 0 the period was uploaded and registered; 1 it logged a failure; "
      "2 the period is not whole days up to yesterday, or refused as -once; 3 this computer is "
      "not the database server; 4 another cycle held the lock, this one did not run.\n"
      "Exit codes of -check: 0 a cycle would export and deliver, or everything works and there "
      "is nothing to export yet; 1 something is broken (the output says what); 3 this computer "
      "is not the database server, or the export switch is off.\n"
      "Other exit codes: 0 done, 1 failed, 2 wrong switches.\n";
  return text;
}

}  // namespace veltramonde
