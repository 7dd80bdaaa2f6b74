#include "service/status_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/process.h"
#include "platform/testing/links_and_pipes.h"

namespace veltramonde {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;
using std::chrono::minutes;

CycleReport Cycle(CycleOutcome outcome, int hour) {
  CycleReport report;
  report.start = {MakeDay(2024, 3, 6), hours(hour)};
  report.end = {MakeDay(2024, 3, 6), hours(hour) + minutes(2)};
  report.outcome = outcome;
  report.first_day = MakeDay(2024, 3, 4);
  report.last_day = MakeDay(2024, 3, 5);
  if (outcome == CycleOutcome::kExported) {
    report.remote_name = "Movimentacao_Veltramonde_2024-03-06.xml";
    report.register_number = 7;
  }
  if (outcome == CycleOutcome::kFailed) {
    report.step = "upload";
    report.reason = "FTP: \"refused\"\r\nby the server\\";
  }
  return report;
}

// A series of cycles, each written to the file and read back as the next
// cycle would: the last upload survives later failures and skipped turns,
// failures count up until a cycle does not fail, and a turn skipped for the
// lock changes nothing. A resend, whether it works or fails, is kept apart
// and leaves the cycles' failures, last cycle and last upload as they were.
TEST(ServiceStatus, SurvivesTheFileAndCountsFailuresInARow) {
  const fs::path file =
      fs::temp_directory_path() / ("vt-status-" + std::to_string(ProcessId()) + ".json");
  struct Step {
    CycleOutcome outcome;
    std::int64_t failures;
    bool upload_known;
    bool resend = false;
  };
  const Step steps[] = {
      {CycleOutcome::kFailed, 1, false},        {CycleOutcome::kExported, 0, true},
      {CycleOutcome::kFailed, 1, true},         {CycleOutcome::kLockHeld, 1, true},
      {CycleOutcome::kExported, 1, true, true}, {CycleOutcome::kFailed, 2, true},
      {CycleOutcome::kFailed, 2, true, true},   {CycleOutcome::kNotTheServer, 0, true},
      {CycleOutcome::kExported, 0, true, true},
  };
  fs::remove(file);
  int hour = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.resend ? "resend " : "") + OutcomeName(step.outcome));
    const ServiceStatus before = ReadServiceStatus(file);
    CycleReport report = Cycle(step.outcome, ++hour);
    report.resend = step.resend;
    const ServiceStatus next = NextServiceStatus(before, report);
    WriteServiceStatus(file, next);
    const ServiceStatus read = ReadServiceStatus(file);
    if (step.resend) {
      ASSERT_TRUE(read.last_resend.has_value());
      EXPECT_EQ(read.last_resend->outcome, step.outcome);
      EXPECT_EQ(read.last_resend->end, report.end);
      EXPECT_EQ(PeriodText(*read.last_resend), "2024-03-04..2024-03-05");
      EXPECT_EQ(read.last_resend->remote_name, report.remote_name);
      EXPECT_EQ(read.last_resend->register_number, report.register_number);
      ASSERT_TRUE(read.last_cycle.has_value());
      EXPECT_EQ(read.last_cycle->end, before.last_cycle->end);
    }
    if (step.outcome == CycleOutcome::kFailed) {
      std::ifstream in(file, std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(in)), {});
      EXPECT_NE(text.find(R"("last_cycle_reason": "FTP: \"refused\"\r\nby the server\\",)"),
                std::string::npos)
          << text;
    }
    EXPECT_EQ(read.consecutive_failures, step.failures);
    ASSERT_EQ(read.last_upload.has_value(), step.upload_known);
    if (read.last_upload) {
      EXPECT_EQ(read.last_upload->time, (DateTime{MakeDay(2024, 3, 6), hours(2) + minutes(2)}));
      EXPECT_EQ(read.last_upload->last_day, MakeDay(2024, 3, 5));
      EXPECT_EQ(read.last_upload->remote_name, "Movimentacao_Veltramonde_2024-03-06.xml");
      EXPECT_EQ(read.last_upload->register_number, 7);
    }
  }
  EXPECT_EQ(StatusLine(ReadServiceStatus(file), DateTime{MakeDay(2024, 3, 6), hours(10)}),
            "Last cycle: not the server (2024-03-06T08:02:00); last upload: 2024-03-06T02:02:00, "
            "2024-03-04..2024-03-05; "
            "next cycle 2024-03-06T10:00:00");
  fs::remove(file);
}

// A symbolic link at the status file's name or at its temporary file's
// (a name anyone who knows the process id can plant) is never written
// through: the write fails naming the link, the link stays, and what it
// points to neither changes nor comes into being. The file is read as
// nothing known through a link, too.
TEST(ServiceStatus, IsNeverWrittenOrReadThroughALink) {
  const fs::path dir =
      fs::temp_directory_path() / ("vt-status-links-" + std::to_string(ProcessId()));
  const fs::path file = dir / "Veltramonde.status";
  const fs::path temporary = dir / ("Veltramonde.status." + std::to_string(ProcessId()) + ".tmp");
  const fs::path target = dir / "passwd";
  const ServiceStatus status = NextServiceStatus({}, Cycle(CycleOutcome::kFailed, 1));
  fs::create_directories(dir);
  if (!testing_support::CanMakeSymbolicLinks(dir)) {
    fs::remove_all(dir);
    GTEST_SKIP() << "this system makes no symbolic links here";
  }
  struct Case {
    const char* what;
    fs::path link;
    bool target_exists;
  };
  const Case cases[] = {
      {"the status file, to a file", file, true},
      {"the status file, to nothing", file, false},
      {"the temporary file, to a file", temporary, true},
      {"the temporary file, to nothing", temporary, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir);
    fs::create_directories(dir);
    if (c.target_exists) std::ofstream(target, std::ios::binary) << ServiceStatusJson(status);
    ASSERT_TRUE(testing_support::MakeSymbolicLink(target, c.link));
    try {
      WriteServiceStatus(file, status);
      ADD_FAILURE() << "the link was followed";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.link.string() + "\": it is a symbolic link"),
                std::string::npos)
          << e.what();
    }
    EXPECT_TRUE(testing_support::IsSymbolicLink(c.link));
    if (c.target_exists) {
      std::ifstream in(target, std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), ServiceStatusJson(status));
      if (c.link == file) {
        EXPECT_FALSE(ReadServiceStatus(file).last_cycle.has_value());
      }
    } else {
      EXPECT_FALSE(fs::exists(target));
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(c.link == file ? temporary : file)));
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace veltramonde
