/*
 * Puts a cycle's outcome into the forms in which it is shown or stored: a name, an exit code and a
 * journal entry. The journal entry is built from the report alone, with the name, period and
 * one-line helpers supplying its texts. Outcome names and date-times can also be read back, so
 * each of those pairs must change together.
 */
#include "service/cycle_outcome.h"

#include <cstdio>

namespace veltramonde {
namespace {

// `text` on one line: each line break (CR LF, LF or CR) becomes "; ".
std::string OneLine(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      // Steps over the LF of a CR LF pair, so that "a\r\nb" becomes "a; b" and not "a; ; b".
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += "; ";
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

const char* OutcomeName(CycleOutcome outcome) {
  switch (outcome) {
    case CycleOutcome::kExported:
      return "exported";
    case CycleOutcome::kNothingToExport:
      return "nothing to export";
    case CycleOutcome::kSwitchOff:
      return "switch off";
    case CycleOutcome::kNotTheServer:
      return "not the server";
    case CycleOutcome::kFailed:
      return "failed";
    case CycleOutcome::kLockHeld:
      return "another cycle running";
  }
  // Reached only by a value outside the enumerators. The switch has no default, which lets a
  // compiler warn when a new outcome lacks a name.
  return "failed";
}

// Tries each outcome's own name, so the texts are kept in one place. A new outcome must join this
// list, or its name would not be read back. The comparison is exact, case included.
std::optional<CycleOutcome> OutcomeNamed(const std::string& name) {
  for (const CycleOutcome outcome :
       {CycleOutcome::kExported, CycleOutcome::kNothingToExport, CycleOutcome::kSwitchOff,
        CycleOutcome::kNotTheServer, CycleOutcome::kFailed, CycleOutcome::kLockHeld}) {
    if (name == OutcomeName(outcome)) return outcome;
  }
  return std::nullopt;
}

ExitStatus OnceExitCode(CycleOutcome outcome) {
  switch (outcome) {
    case CycleOutcome::kExported:
    case CycleOutcome::kNothingToExport:
      return kExitSuccess;
    case CycleOutcome::kSwitchOff:
    case CycleOutcome::kNotTheServer:
      return kExitSkipped;
    case CycleOutcome::kLockHeld:
      return kExitLockHeld;
    case CycleOutcome::kFailed:
      // A failure shares the final return with any value outside the enumerators, so an unknown
      // outcome never exits as success.
      break;
  }
  return kExitFailure;
}

std::string IsoDateTime(const DateTime& moment) {
  // The cast drops fractions of a second. For example, 3661.9 s becomes 3661 and is written
  // "T01:01:01".
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(moment.time_of_day).count();
  char clock[16];
  std::snprintf(clock, sizeof clock, "T%02d:%02d:%02d", static_cast<int>(seconds / 3600),
                static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  return IsoDate(moment.day) + clock;
}

bool ParseIsoDateTime(const std::string& text, DateTime& moment) {
  int hour = 0, minute = 0, second = 0;
  // The length is tested first, so that text[10] and the time from offset 11 exist. The day is
  // parsed straight into moment before the time is read, so after false moment may be partly
  // changed.
  if (text.size() != 19 || text[10] != 'T' || !ParseIsoDate(text.substr(0, 10), moment.day) ||
      std::sscanf(text.c_str() + 11, "%2d:%2d:%2d", &hour, &minute, &second) != 3) {
    return false;
  }
  moment.time_of_day =
      std::chrono::hours(hour) + std::chrono::minutes(minute) + std::chrono::seconds(second);
  return true;
}

std::string PeriodText(const CycleReport& report) {
  if (!report.first_day || !report.last_day) return "";
  return IsoDate(*report.first_day) + ".." + IsoDate(*report.last_day);
}

JournalEntry CycleJournalEntry(const CycleReport& report) {
  JournalEntry entry;
  switch (report.outcome) {
    case CycleOutcome::kFailed:
      entry.priority = kPriorityError;
      break;
    case CycleOutcome::kLockHeld:
      entry.priority = kPriorityWarning;
      break;
    case CycleOutcome::kSwitchOff:
    case CycleOutcome::kNotTheServer:
      entry.priority = kPriorityNotice;
      break;
    // Exported and nothing to export, the two ordinary ends of a cycle.
    default:
      entry.priority = kPriorityInfo;
  }
  const std::string period = PeriodText(report);
  entry.message =
      std::string(report.resend ? "Resend: " : "Export cycle: ") + OutcomeName(report.outcome);
  if (report.outcome == CycleOutcome::kFailed) {
    entry.message += " at " + report.step + ": " + OneLine(report.reason);
  } else if (report.outcome == CycleOutcome::kExported) {
    entry.message += " " + period + " as " + report.remote_name;
  } else if (report.outcome == CycleOutcome::kLockHeld) {
    entry.message += ": this turn is skipped";
  }
  // Adding the difference in days keeps a cycle that passes midnight right: from 23:59:59 to
  // 00:00:01 is 86400 s - 86398 s = 2 s, written "2.000".
  const auto duration =
      std::chrono::duration_cast<std::chrono::milliseconds>(
          (report.end.day - report.start.day) + (report.end.time_of_day - report.start.time_of_day))
          .count();
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", static_cast<double>(duration) / 1000.0);
  // These two fields are in every entry; those below are added only when the report has something
  // for them.
  entry.fields = {{"OUTCOME", OutcomeName(report.outcome)}, {"DURATION", seconds}};
  if (report.resend) entry.fields.push_back({"KIND", "resend"});
  if (report.outcome == CycleOutcome::kFailed) entry.fields.push_back({"STEP", report.step});
  if (!period.empty()) entry.fields.push_back({"PERIOD", period});
  // Zero is a real count and is sent; only the negative default leaves the field out.
  if (report.pairs >= 0) entry.fields.push_back({"PAIRS", std::to_string(report.pairs)});
  if (report.document_bytes >= 0) {
    entry.fields.push_back({"DOCUMENT_BYTES", std::to_string(report.document_bytes)});
  }
  if (!report.remote_name.empty()) entry.fields.push_back({"REMOTE_NAME", report.remote_name});
  if (!report.reason.empty()) entry.fields.push_back({"REASON", OneLine(report.reason)});
  return entry;
}

}  // namespace veltramonde
