#include "service/cycle_report.h"

#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <system_error>

#include "core/error.h"
#include "core/version.h"

namespace veltramonde {
namespace {

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// The value of one JSON string as written by JsonString (no \u escapes
// beyond control characters are ever written).
std::string JsonUnquote(const std::string& quoted) {
  std::string out;
  for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
    if (quoted[i] != '\\') {
      out += quoted[i];
      continue;
    }
    const char e = quoted[++i];
    if (e == 'n')
      out += '\n';
    else if (e == 'r')
      out += '\r';
    else if (e == 't')
      out += '\t';
    else if (e == 'u' && i + 4 < quoted.size()) {
      out += static_cast<char>(std::stoi(quoted.substr(i + 1, 4), nullptr, 16));
      i += 4;
    } else
      out += e;
  }
  return out;
}

bool ParseIsoDateTime(const std::string& text, DateTime& moment) {
  int hour = 0, minute = 0, second = 0;
  if (text.size() != 19 || !ParseIsoDate(text.substr(0, 10), moment.day) ||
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

std::int64_t UnixTime(const DateTime& local) {
  const std::chrono::year_month_day ymd{local.day};
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(local.time_of_day).count();
  std::tm tm{};
  tm.tm_year = static_cast<int>(ymd.year()) - 1900;
  tm.tm_mon = static_cast<int>(static_cast<unsigned>(ymd.month())) - 1;
  tm.tm_mday = static_cast<int>(static_cast<unsigned>(ymd.day()));
  tm.tm_hour = static_cast<int>(seconds / 3600);
  tm.tm_min = static_cast<int>(seconds / 60 % 60);
  tm.tm_sec = static_cast<int>(seconds % 60);
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm));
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
  return "failed";
}

int OnceExitCode(CycleOutcome outcome) {
  switch (outcome) {
    case CycleOutcome::kExported:
    case CycleOutcome::kNothingToExport:
      return 0;
    case CycleOutcome::kSwitchOff:
    case CycleOutcome::kNotTheServer:
      return 3;
    case CycleOutcome::kLockHeld:
      return 4;
    case CycleOutcome::kFailed:
      break;
  }
  return 1;
}

std::string IsoDateTime(const DateTime& moment) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(moment.time_of_day).count();
  char clock[16];
  std::snprintf(clock, sizeof clock, "T%02d:%02d:%02d", static_cast<int>(seconds / 3600),
                static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  return IsoDate(moment.day) + clock;
}

ServiceStatus ReadServiceStatus(const std::filesystem::path& file) {
  ServiceStatus status;
  std::ifstream in(file, std::ios::binary);
  std::map<std::string, std::string> fields;
  static const std::regex kField(R"re(^\s*"(\w+)": (.*?),?\s*$)re");
  for (std::string line; std::getline(in, line);) {
    std::smatch match;
    if (std::regex_match(line, match, kField)) fields[match[1]] = match[2];
  }
  const auto text = [&](const char* name) {
    const auto it = fields.find(name);
    return it == fields.end() || it->second.empty() || it->second[0] != '"'
               ? std::string()
               : JsonUnquote(it->second);
  };
  const auto number = [&](const char* name) -> std::int64_t {
    const auto it = fields.find(name);
    try {
      return it == fields.end() ? 0 : std::stoll(it->second);
    } catch (const std::exception&) {
      return 0;
    }
  };
  status.consecutive_failures = number("consecutive_failures");
  LastUpload upload;
  if (ParseIsoDateTime(text("last_upload_time"), upload.time) &&
      ParseIsoDate(text("last_upload_first_day"), upload.first_day) &&
      ParseIsoDate(text("last_upload_last_day"), upload.last_day)) {
    upload.unix_time = number("last_upload_unix_time");
    upload.remote_name = text("last_upload_remote_name");
    upload.register_number = number("last_upload_register_number");
    status.last_upload = upload;
  }
  CalendarDay reported;
  if (ParseIsoDate(text("last_exported_day_reported_on"), reported)) {
    status.future_day_reported_on = reported;
  }
  return status;
}

void WriteServiceStatus(const std::filesystem::path& file, const ServiceStatus& status) {
  std::ostringstream out;
  out << "{\n  \"version\": " << JsonString(SRVVELTRAMONDE_VERSION);
  if (status.last_cycle) {
    const CycleReport& c = *status.last_cycle;
    out << ",\n  \"last_cycle_start\": " << JsonString(IsoDateTime(c.start))
        << ",\n  \"last_cycle_end\": " << JsonString(IsoDateTime(c.end))
        << ",\n  \"last_cycle_outcome\": " << JsonString(OutcomeName(c.outcome))
        << ",\n  \"last_cycle_failed_step\": " << JsonString(c.step)
        << ",\n  \"last_cycle_reason\": " << JsonString(c.reason)
        << ",\n  \"last_cycle_period\": " << JsonString(PeriodText(c));
  }
  if (status.last_upload) {
    const LastUpload& u = *status.last_upload;
    out << ",\n  \"last_upload_time\": " << JsonString(IsoDateTime(u.time))
        << ",\n  \"last_upload_unix_time\": " << u.unix_time
        << ",\n  \"last_upload_first_day\": " << JsonString(IsoDate(u.first_day))
        << ",\n  \"last_upload_last_day\": " << JsonString(IsoDate(u.last_day))
        << ",\n  \"last_upload_remote_name\": " << JsonString(u.remote_name)
        << ",\n  \"last_upload_register_number\": " << u.register_number;
  }
  out << ",\n  \"consecutive_failures\": " << status.consecutive_failures;
  if (status.future_day_reported_on) {
    out << ",\n  \"last_exported_day_reported_on\": "
        << JsonString(IsoDate(*status.future_day_reported_on));
  }
  out << "\n}\n";

  const std::filesystem::path temporary = file.string() + "." + std::to_string(::getpid()) + ".tmp";
  {
    std::ofstream tmp(temporary, std::ios::binary | std::ios::trunc);
    tmp << out.str();
    tmp.flush();
    if (!tmp) {
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      throw Error("Cannot write the status file " + temporary.string());
    }
  }
  std::error_code error;
  std::filesystem::rename(temporary, file, error);
  if (error) {
    std::filesystem::remove(temporary, error);
    throw Error("Cannot replace the status file " + file.string());
  }
}

ServiceStatus NextServiceStatus(ServiceStatus status, const CycleReport& report) {
  if (report.outcome == CycleOutcome::kLockHeld) return status;
  status.last_cycle = report;
  if (report.outcome == CycleOutcome::kFailed) {
    ++status.consecutive_failures;
  } else {
    status.consecutive_failures = 0;
  }
  if (report.outcome == CycleOutcome::kExported && report.first_day && report.last_day) {
    status.last_upload = LastUpload{report.end,       UnixTime(report.end), *report.first_day,
                                    *report.last_day, report.remote_name,   report.register_number};
  }
  return status;
}

JournalEntry CycleJournalEntry(const CycleReport& report) {
  JournalEntry entry;
  switch (report.outcome) {
    case CycleOutcome::kFailed:
      entry.priority = LOG_ERR;
      break;
    case CycleOutcome::kLockHeld:
      entry.priority = LOG_WARNING;
      break;
    case CycleOutcome::kSwitchOff:
    case CycleOutcome::kNotTheServer:
      entry.priority = LOG_NOTICE;
      break;
    default:
      entry.priority = LOG_INFO;
  }
  const std::string period = PeriodText(report);
  entry.message = std::string("Export cycle: ") + OutcomeName(report.outcome);
  if (report.outcome == CycleOutcome::kFailed) {
    entry.message += " at " + report.step + ": " + report.reason;
  } else if (report.outcome == CycleOutcome::kExported) {
    entry.message += " " + period + " as " + report.remote_name;
  } else if (report.outcome == CycleOutcome::kLockHeld) {
    entry.message += ": this turn is skipped";
  }
  const auto duration =
      std::chrono::duration_cast<std::chrono::milliseconds>(
          (report.end.day - report.start.day) + (report.end.time_of_day - report.start.time_of_day))
          .count();
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", static_cast<double>(duration) / 1000.0);
  entry.fields = {{"OUTCOME", OutcomeName(report.outcome)}, {"DURATION", seconds}};
  if (report.outcome == CycleOutcome::kFailed) entry.fields.push_back({"STEP", report.step});
  if (!period.empty()) entry.fields.push_back({"PERIOD", period});
  if (report.pairs >= 0) entry.fields.push_back({"PAIRS", std::to_string(report.pairs)});
  if (report.document_bytes >= 0) {
    entry.fields.push_back({"DOCUMENT_BYTES", std::to_string(report.document_bytes)});
  }
  if (!report.remote_name.empty()) entry.fields.push_back({"REMOTE_NAME", report.remote_name});
  if (!report.reason.empty()) entry.fields.push_back({"REASON", report.reason});
  return entry;
}

std::string StatusLine(const ServiceStatus& status, const DateTime& next_cycle) {
  std::string line = "Last cycle: ";
  if (status.last_cycle) {
    line += OutcomeName(status.last_cycle->outcome);
    if (status.last_cycle->outcome == CycleOutcome::kFailed) {
      line += " at " + status.last_cycle->step;
    }
    line += " (" + IsoDateTime(status.last_cycle->end) + ")";
  } else {
    line += "none yet";
  }
  line += "; last upload: ";
  if (status.last_upload) {
    line += IsoDateTime(status.last_upload->time) + ", " + IsoDate(status.last_upload->first_day) +
            ".." + IsoDate(status.last_upload->last_day);
  } else {
    line += "none known";
  }
  return line + "; next cycle " + IsoDateTime(next_cycle);
}

}  // namespace veltramonde
