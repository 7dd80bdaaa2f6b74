/*
 * Translates a ServiceStatus to and from its JSON file and works out how it changes as cycles end
 * or are found interrupted. Reading goes from StatusText through the JSON parser to StatusOf,
 * which drops whatever it cannot interpret, and writing goes from ServiceStatusJson to a file
 * replacement. The functions that advance the status take it by value and return the new one
 * without touching the file, so the caller has to write the result. The field names are spelled
 * out separately in the reading and the writing code, and both sides must agree.
 */
#include "service/status_file.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>
#include <system_error>

#include "core/error.h"
#include "core/version.h"
#include "platform/file.h"

namespace veltramonde {
namespace {

using Json = nlohmann::ordered_json;

// The largest status file that is read; a real one is well under 2 KiB.
constexpr std::streamsize kMaxStatusFileSize = 64 * 1024;

// Converts local wall-clock time to Unix time with mktime, in the process's time zone. Fractions
// of a second are dropped. For 25 January 2021 14:05:09 the year field is 121, the month 0, and
// the 50709 seconds since midnight split into 14, 5 and 9. A time that mktime cannot represent
// comes back as -1.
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
  // A negative value makes the C library work out whether daylight saving time applies on that
  // date. A fixed 0 would shift summer times by the saving.
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm));
}

// The field `name` of `object` when it is a string; "" otherwise.
std::string Text(const Json& object, const char* name) {
  const auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The field `name` of `object` when it is a whole number; 0 otherwise.
std::int64_t Number(const Json& object, const char* name) {
  const auto it = object.find(name);
  // A number written with a fraction, such as 3.0, is parsed as floating point and therefore also
  // yields 0.
  return it != object.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

// The last cycle's fields ("last_cycle_...") or the last resend's
// ("last_resend_...", which also keep the remote name and register number).
std::optional<CycleReport> LastCycle(const Json& object, const std::string& prefix) {
  // Returns a temporary string, so each c_str() below is valid just until the end of the statement
  // that uses it.
  const auto field = [&prefix](const char* name) { return prefix + name; };
  CycleReport cycle;
  const std::optional<CycleOutcome> outcome = OutcomeNamed(Text(object, field("outcome").c_str()));
  // Outcome, start and end are the required fields: if one is missing or malformed, the whole
  // report counts as unknown. The remaining fields fall back to their empty values.
  if (!outcome || !ParseIsoDateTime(Text(object, field("start").c_str()), cycle.start) ||
      !ParseIsoDateTime(Text(object, field("end").c_str()), cycle.end)) {
    return std::nullopt;
  }
  cycle.outcome = *outcome;
  cycle.step = Text(object, field("failed_step").c_str());
  cycle.reason = Text(object, field("reason").c_str());
  // ServiceStatusJson writes these two fields for the resend only, so for the last cycle they read
  // back as empty and 0.
  cycle.remote_name = Text(object, field("remote_name").c_str());
  cycle.register_number = Number(object, field("register_number").c_str());
  const std::string period = Text(object, field("period").c_str());
  CalendarDay first, last;
  // A period is two ISO dates joined by two dots, as in 2021-01-01..2021-01-25: 10 + 2 + 10 = 22
  // characters, with the second date at offset 12. A malformed one leaves both days unset but
  // keeps the report, so the days are either both present or both absent.
  if (period.size() == 22 && period.compare(10, 2, "..") == 0 &&
      ParseIsoDate(period.substr(0, 10), first) && ParseIsoDate(period.substr(12), last)) {
    cycle.first_day = first;
    cycle.last_day = last;
  }
  return cycle;
}

// An upload being registered, from the fields "<prefix>time", "..._period",
// "..._remote_name" and "..._register_number".
std::optional<UploadBeingRegistered> Registering(const Json& object, const std::string& prefix) {
  UploadBeingRegistered upload;
  const std::string period = Text(object, (prefix + "period").c_str());
  upload.register_number = Number(object, (prefix + "register_number").c_str());
  // Stricter than LastCycle: a bad time or period discards the whole upload, and so does register
  // number 0, which stands for a missing one. Without the number the register could not be asked
  // about the upload. Only the remote name may be missing.
  if (!ParseIsoDateTime(Text(object, (prefix + "time").c_str()), upload.time) ||
      period.size() != 22 || period.compare(10, 2, "..") != 0 ||
      !ParseIsoDate(period.substr(0, 10), upload.first_day) ||
      !ParseIsoDate(period.substr(12), upload.last_day) || upload.register_number == 0) {
    return std::nullopt;
  }
  upload.remote_name = Text(object, (prefix + "remote_name").c_str());
  return upload;
}

// Writes the four keys that Registering() reads, with the same prefix, so a change of name or
// format has to be made in both.
void PutRegistering(Json& object, const std::string& prefix, const UploadBeingRegistered& upload) {
  object[prefix + "time"] = IsoDateTime(upload.time);
  object[prefix + "period"] = IsoDate(upload.first_day) + ".." + IsoDate(upload.last_day);
  object[prefix + "remote_name"] = upload.remote_name;
  object[prefix + "register_number"] = upload.register_number;
}

// The text of the file, or none when it cannot be read (never through a
// link, nor from anything but a regular file) or is too large.
std::optional<std::string> StatusText(const std::filesystem::path& file) {
  std::string text;
  try {
    FileHandle in = OpenForReading(file);
    // The buffer has room for one byte more than the limit, so an oversized file shows itself
    // without asking for its size: 65536 bytes are accepted, while a count of 65537 means that the
    // file is too large.
    text.resize(kMaxStatusFileSize + 1);
    const std::size_t filled = in.ReadFull(text.data(), text.size());
    if (filled > static_cast<std::size_t>(kMaxStatusFileSize)) return std::nullopt;
    // Cuts off the unused rest of the buffer, whose zero bytes would otherwise follow the JSON
    // text and make it invalid.
    text.resize(filled);
  } catch (const FileError&) {
    return std::nullopt;
  }
  return text;
}

ServiceStatus StatusOf(const Json& object) {
  ServiceStatus status;

  status.last_cycle = LastCycle(object, "last_cycle_");
  status.last_resend = LastCycle(object, "last_resend_");
  // The flag has no field of its own in the file. It follows from the prefix under which the
  // report was found.
  if (status.last_resend) status.last_resend->resend = true;
  status.consecutive_failures = Number(object, "consecutive_failures");
  LastUpload upload;
  // An upload counts as known only with its time and both days. A partly filled one stays in the
  // local variable and is dropped.
  if (ParseIsoDateTime(Text(object, "last_upload_time"), upload.time) &&
      ParseIsoDate(Text(object, "last_upload_first_day"), upload.first_day) &&
      ParseIsoDate(Text(object, "last_upload_last_day"), upload.last_day)) {
    // Taken as stored, not recomputed from the local time, so a later change of time zone does not
    // move it.
    upload.unix_time = Number(object, "last_upload_unix_time");
    upload.remote_name = Text(object, "last_upload_remote_name");
    upload.register_number = Number(object, "last_upload_register_number");
    status.last_upload = upload;
  }
  CalendarDay reported;
  if (ParseIsoDate(Text(object, "last_exported_day_reported_on"), reported)) {
    status.future_day_reported_on = reported;
  }
  RunningCycle running;
  // The start time alone decides whether a cycle is recorded as running. With it present, a
  // missing step or process number reads as empty or 0.
  if (ParseIsoDateTime(Text(object, "running_cycle_start"), running.start)) {
    running.step = Text(object, "running_cycle_step");
    running.pid = Number(object, "running_cycle_pid");
    // The kind is written for resends only, so a missing field means an ordinary export cycle.
    running.resend = Text(object, "running_cycle_kind") == "resend";
    running.registering = Registering(object, "running_cycle_registering_");
    status.running = running;
  }
  status.interrupted_upload = Registering(object, "interrupted_upload_");
  status.interrupted_upload_of_resend = Text(object, "interrupted_upload_kind") == "resend";
  const auto due = object.find("log_entries_due");
  if (due != object.end() && due->is_array()) {
    for (const Json& entry : *due) {
      // Entries of another type are skipped one by one, and the strings around them keep their
      // order.
      if (entry.is_string()) status.log_entries_due.push_back(entry.get<std::string>());
    }
  }
  return status;
}

}  // namespace

ServiceStatus ReadServiceStatus(const std::filesystem::path& file) {
  const std::optional<std::string> text = StatusText(file);
  if (!text) return {};
  // With exceptions off, malformed text gives a discarded value, which is not an object. Broken
  // JSON and a valid array or number thus take the same way out, as a status with nothing known.
  const Json object = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!object.is_object()) return {};
  return StatusOf(object);
}

std::optional<ServiceStatus> ReadWholeServiceStatus(const std::filesystem::path& file) {
  const std::optional<std::string> text = StatusText(file);
  if (!text) return std::nullopt;
  const Json object = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
  // The version key is what tells a status from any other object, because ServiceStatusJson writes
  // it unconditionally. Only its presence counts, not its value. The text {} is therefore refused
  // here, while ReadServiceStatus accepts it as an empty status.
  if (!object.is_object() || !object.contains("version")) return std::nullopt;
  return StatusOf(object);
}

std::string ServiceStatusJson(const ServiceStatus& status) {
  // The ordered JSON type keeps insertion order, so the fields appear in the file in the order of
  // the statements below. An optional part without a value is left out entirely, and reading takes
  // its absence as unknown.
  Json object;
  object["version"] = SRVVELTRAMONDE_VERSION;
  if (status.last_cycle) {
    const CycleReport& c = *status.last_cycle;
    object["last_cycle_start"] = IsoDateTime(c.start);
    object["last_cycle_end"] = IsoDateTime(c.end);
    object["last_cycle_outcome"] = OutcomeName(c.outcome);
    object["last_cycle_failed_step"] = c.step;
    object["last_cycle_reason"] = c.reason;
    object["last_cycle_period"] = PeriodText(c);
  }
  if (status.last_upload) {
    const LastUpload& u = *status.last_upload;
    object["last_upload_time"] = IsoDateTime(u.time);
    object["last_upload_unix_time"] = u.unix_time;
    object["last_upload_first_day"] = IsoDate(u.first_day);
    object["last_upload_last_day"] = IsoDate(u.last_day);
    object["last_upload_remote_name"] = u.remote_name;
    object["last_upload_register_number"] = u.register_number;
  }
  object["consecutive_failures"] = status.consecutive_failures;
  if (status.last_resend) {
    const CycleReport& r = *status.last_resend;
    object["last_resend_start"] = IsoDateTime(r.start);
    object["last_resend_end"] = IsoDateTime(r.end);
    object["last_resend_outcome"] = OutcomeName(r.outcome);
    object["last_resend_failed_step"] = r.step;
    object["last_resend_reason"] = r.reason;
    object["last_resend_period"] = PeriodText(r);
    object["last_resend_remote_name"] = r.remote_name;
    object["last_resend_register_number"] = r.register_number;
  }
  if (status.future_day_reported_on) {
    object["last_exported_day_reported_on"] = IsoDate(*status.future_day_reported_on);
  }
  if (status.running) {
    object["running_cycle_start"] = IsoDateTime(status.running->start);
    object["running_cycle_step"] = status.running->step;
    object["running_cycle_pid"] = status.running->pid;
    // Written only when true, since StatusOf reads a missing kind as an ordinary cycle.
    if (status.running->resend) object["running_cycle_kind"] = "resend";
    if (status.running->registering) {
      PutRegistering(object, "running_cycle_registering_", *status.running->registering);
    }
  }
  if (status.interrupted_upload) {
    PutRegistering(object, "interrupted_upload_", *status.interrupted_upload);
    if (status.interrupted_upload_of_resend) object["interrupted_upload_kind"] = "resend";
  }
  if (!status.log_entries_due.empty()) object["log_entries_due"] = status.log_entries_due;
  // A reason may carry bytes that are not UTF-8 (a server's reply, say):
  // they become U+FFFD rather than losing the whole file.
  return object.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

void WriteServiceStatus(const std::filesystem::path& file, const ServiceStatus& status) {
  // The text is complete before the file is touched, so a failure while building it leaves the old
  // file in place.
  const std::string text = ServiceStatusJson(status);
  try {
    // Replaces the status file, never a link that stands in its place.
    ReplaceFileContents(file, text, /*flush=*/false);
  } catch (const FileError& failure) {
    throw Error("Cannot write the status file: " + std::string(failure.what()));
  }
}

ServiceStatus NextServiceStatus(ServiceStatus status, const CycleReport& report) {
  // Has to come before the reset below: the lock belongs to another cycle, and the running entry
  // may be that cycle's. Clearing it would lose the trace needed if that cycle is killed.
  if (report.outcome == CycleOutcome::kLockHeld) return status;
  status.running.reset();
  // Leaves after clearing the running entry but before the counter and the last upload, which a
  // resend must not change.
  if (report.resend) {
    status.last_resend = report;
    return status;
  }
  status.last_cycle = report;
  if (report.outcome == CycleOutcome::kFailed) {
    // Two failures followed by a third give 3, and the next cycle that does not fail brings the
    // count back to 0.
    ++status.consecutive_failures;
  } else {
    status.consecutive_failures = 0;
  }
  // Any cycle that uploaded and registered, also one that failed at
  // something else (a repair).
  if (report.register_number != 0 && report.first_day && report.last_day) {
    status.last_upload = LastUpload{report.end,       UnixTime(report.end), *report.first_day,
                                    *report.last_day, report.remote_name,   report.register_number};
  }
  return status;
}

ServiceStatus SettledInterruptedUpload(ServiceStatus status, bool registered) {
  // A copy, because the optional it comes from is reset before the function returns.
  const UploadBeingRegistered upload = *status.interrupted_upload;
  if (registered && status.interrupted_upload_of_resend) {
    // If no resend report was kept, there is nothing to attach the name and number to, and they
    // are dropped with the interrupted upload.
    if (status.last_resend) {
      status.last_resend->remote_name = upload.remote_name;
      status.last_resend->register_number = upload.register_number;
    }
  } else if (registered) {
    // Dated with the moment noted for the registration, not with the time at which the register
    // was asked.
    status.last_upload = LastUpload{upload.time,     UnixTime(upload.time), upload.first_day,
                                    upload.last_day, upload.remote_name,    upload.register_number};
  }
  // Done whatever the answer was, so the register is not asked about the same upload again. The
  // resend flag goes with it, so that it cannot mark a later upload of an ordinary cycle.
  status.interrupted_upload.reset();
  status.interrupted_upload_of_resend = false;
  return status;
}

CycleReport InterruptedCycleReport(const RunningCycle& running, const DateTime& found) {
  CycleReport report;
  report.resend = running.resend;
  report.start = running.start;
  // The real end is unknown, so the time of discovery stands in for it. The interval from start to
  // end can therefore be much longer than the cycle ran.
  report.end = found;
  report.outcome = CycleOutcome::kFailed;
  report.step = running.step;
  // At this step nothing had been uploaded, so the report returns early, without days or remote
  // name.
  if (running.step == kStartStep) {
    report.reason = "Interrupted: an export cycle of process " + std::to_string(running.pid) +
                    " was killed or crashed as it began, while it wrote the status file (found " +
                    IsoDateTime(found) + "); it had done nothing yet.";
    return report;
  }
  report.reason = std::string("Interrupted: the ") + (running.resend ? "resend" : "export cycle") +
                  " that started at " + IsoDateTime(running.start) + " (process " +
                  std::to_string(running.pid) + ") never ended; it was at the step \"" +
                  running.step + "\" when its process was killed or crashed. ";
  // The register number goes into the text but not into report.register_number, which stays unset.
  // NextServiceStatus would otherwise record the upload as delivered before the register has
  // confirmed it. SettledInterruptedUpload fills that in later.
  if (running.registering) {
    const UploadBeingRegistered& upload = *running.registering;
    report.first_day = upload.first_day;
    report.last_day = upload.last_day;
    report.remote_name = upload.remote_name;
    report.reason += "It had uploaded " + IsoDate(upload.first_day) + ".." +
                     IsoDate(upload.last_day) + " as " + upload.remote_name +
                     " and was registering it as row " + std::to_string(upload.register_number) +
                     " of VELTRAMONDE: the register decides whether it was delivered (the next "
                     "cycle that reaches the database reads it; a period not registered is "
                     "exported again).";
  } else if (running.resend) {
    // The advice depends on the kind: an interrupted resend has to be started again by hand, while
    // the period of an ordinary cycle is left to the next one.
    report.reason += "Nothing of it was registered; run the -resend again.";
  } else {
    report.reason += "Nothing of it was registered; the next cycle exports its period again.";
  }
  return report;
}

// Builds one line from up to three parts separated by semicolons. An empty status without a next
// cycle gives "Last cycle: none yet; last upload: none known".
std::string StatusLine(const ServiceStatus& status, const std::optional<DateTime>& next_cycle) {
  std::string line = "Last cycle: ";
  if (status.last_cycle) {
    line += OutcomeName(status.last_cycle->outcome);
    // The step is named for failures only, and the time in brackets is the cycle's end, not its
    // start.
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
  // Without a known time this part is left out, together with its semicolon.
  if (next_cycle) line += "; next cycle " + IsoDateTime(*next_cycle);
  return line;
}

}  // namespace veltramonde
