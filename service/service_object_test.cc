/*
 * Drives the service's timer handler with an injected cycle body and cleanup, and checks what each
 * cycle leaves behind: the timer's state, the cleanup count and the exact bytes of the log. Two
 * tests post Timer1Timer to an event loop themselves, while the other two run the service through
 * ServiceHost with posted control requests. The platform's clock is pinned, so log entries can be
 * compared as whole strings, while the schedule test measures its gaps on the real steady clock.
 */
#include "service/service_object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "core/error.h"
#include "platform/testing/fake_platform.h"
#include "testing/scoped_temp_dir.h"
#include "testing/service_manager_recorder.h"

namespace veltramonde {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using SteadyClock = steady_clock;

// The test's directory as the executable's, a pinned clock, and a computer
// called "TEST" without addresses.
class TestPlatform : public FakePlatform {
 public:
  explicit TestPlatform(fs::path directory) {
    executable_directory = std::move(directory);
    // This moment is the stamp that Entry() spells out as 25/01/2021 14:05:09, so the two must
    // change together.
    PinClock({MakeDay(2021, 1, 25), hours{14} + minutes{5} + seconds{9}});
    computer_name = "TEST";
    addresses.emplace();
  }
};

// The service with a cycle body and cleanup chosen by the test.
class TestService : public TSrvVeltramonde {
 public:
  using TSrvVeltramonde::TSrvVeltramonde;
  // Both hooks start as callable no-ops because calling an empty std::function throws, and that
  // exception would look like a failed cycle.
  std::function<void()> body = [] {};
  std::function<void()> cleanup = [] {};
  int cleanups = 0;

 protected:
  void ExportCycle(CalendarDay) override { body(); }
  void CloseQueriesAndDisconnect() override {
    // Counted before the hook runs, so a cleanup that throws is still counted.
    ++cleanups;
    cleanup();
  }
};

// Tests that look at the log build their own TestPlatform on dir_, while platform_ serves the one
// that does not. The scratch_ member has to stay declared before dir_, whose initializer calls it.
class ServiceTest : public testing::Test {
 protected:
  // Binary mode keeps the CR LF pairs that Entry() expects. A file that does not exist reads as an
  // empty string, which is how a cycle that logs nothing is recognised.
  std::string Log() const {
    std::ifstream in(dir_ / "Veltramonde.log", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static std::string Entry(const std::string& message) {
    return "\r\n25/01/2021 14:05:09 - " + message + "\r\n";
  }

  testing_support::ScopedTempDir scratch_{"vt-service"};
  const fs::path& dir_ = scratch_.Path();
  TestPlatform platform_{""};
  EventLoop loop_;
};

TEST_F(ServiceTest, EveryCycleReArmsAndAnEscapedErrorIsOneLogEntry) {
  struct Case {
    const char* name;
    std::function<void()> body;
    std::function<void()> cleanup;
    std::string log;
  };
  const auto nothing = [] {};
  // An empty log text means that no entry may appear. In the last case both hooks throw and only
  // the body's message may be logged, so the cleanup's error must neither replace it nor add a
  // second entry.
  const Case cases[] = {
      {"quiet cycle", nothing, nothing, ""},
      {"error from the body", [] { throw Error("Falha ação"); }, nothing,
       Entry("Falha a\xE7\xE3o")},  // the new log file is in the ANSI code page
      {"error without a message", [] { throw 7; }, nothing,
       Entry(std::string(TSrvVeltramonde::kUnknownErrorMessage))},
      {"error from the cleanup", nothing, [] { throw Error("cleanup"); }, Entry("cleanup")},
      {"the body's error wins", [] { throw Error("body"); }, [] { throw Error("cleanup"); },
       Entry("body")},
  };
  for (const Case& c : cases) {
    // The directory is shared by all cases, so the previous case's log has to go before the next
    // exact comparison.
    fs::remove(dir_ / "Veltramonde.log");
    TestPlatform platform(dir_);
    EventLoop loop;
    // Ten minutes for both delays keeps the re-armed timer from firing a second cycle while the
    // case is being checked.
    TestService service(platform, loop, {.first = 600000, .cycle = 600000});
    bool checked_inside = false;
    service.body = [&] {
      // These checks run in mid-cycle: the handler must have disarmed the timer and set the
      // regular interval before it calls the body, not just afterwards.
      EXPECT_FALSE(service.Timer1.Enabled()) << c.name;
      EXPECT_EQ(service.Timer1.Interval(), 600000u) << c.name;
      checked_inside = true;
      c.body();
    };
    service.cleanup = c.cleanup;
    // The timer starts out enabled with an interval of 5, the opposite of what the body expects to
    // see, so the checks inside it cannot pass on leftover state.
    service.Timer1.SetInterval(5);
    service.Timer1.SetEnabled(true);
    loop.Post([&] { service.Timer1Timer(); });
    loop.ProcessMessages();
    EXPECT_TRUE(checked_inside) << c.name;
    EXPECT_EQ(service.cleanups, 1) << c.name;
    EXPECT_TRUE(service.Timer1.Enabled()) << c.name;
    EXPECT_EQ(service.Timer1.Interval(), 600000u) << c.name;
    EXPECT_EQ(Log(), c.log) << c.name;
  }
}

TEST_F(ServiceTest, ScheduleRunsCyclesOneIntervalApartAndStopLetsTheLastOneFinish) {
  constexpr std::uint32_t kFirst = 40, kCycle = 30;
  TestPlatform platform(dir_);
  ControlRequests requests(false);
  TestService service(platform, loop_, {.first = kFirst, .cycle = kCycle});

  struct Cycle {
    SteadyClock::time_point start, end;
    std::thread::id thread;
  };
  std::vector<Cycle> cycles;
  std::atomic<int> running{0};
  int max_running = 0;
  SteadyClock::time_point ready;
  service.body = [&] {
    // The counter goes up on entry and down on both ways out, so a maximum above 1 would reveal
    // overlapping cycles.
    max_running = std::max(max_running, ++running);
    cycles.push_back({SteadyClock::now(), {}, std::this_thread::get_id()});
    // The first cycle lasts 60 ms, twice the 30 ms interval. Were the interval counted from a
    // cycle's start, the second would already be due when the first ends and the gap check below
    // would fail.
    if (cycles.size() == 1) std::this_thread::sleep_for(milliseconds(kCycle * 2));  // a long one
    if (cycles.size() == 2) {
      // The throw skips the end of the lambda, so the counter and the end time are settled here
      // first.
      --running;
      cycles.back().end = SteadyClock::now();
      throw Error("second cycle failed");
    }
    // The wait occupies the cycle's own thread, so it ends only if the quit request reaches loop_
    // while the cycle is still running.
    if (cycles.size() == 3) {
      // A stop request arrives during the cycle; the cycle still runs to its end.
      requests.Post(ControlRequest::kStop);
      while (!loop_.QuitRequested()) std::this_thread::yield();
      EXPECT_FALSE(service.Timer1.Enabled());
    }
    --running;
    cycles.back().end = SteadyClock::now();
  };

  ServiceManagerRecorder manager;
  manager.OnReport([&](const std::string& report) {
    // The first delay is measured from this report, the moment the service manager is told that
    // the service runs.
    if (report.starts_with("running: ")) ready = SteadyClock::now();
  });
  ServiceHost host(loop_, requests, manager, milliseconds(0));
  ASSERT_TRUE(host.Run([&](ServiceHost& h) { service.ServiceExecute(h); }));

  // Fatal on a mismatch, because the checks below index into the vector.
  ASSERT_EQ(cycles.size(), 3u) << "no cycle may start after the stop";
  EXPECT_EQ(max_running, 1);
  EXPECT_EQ(service.cleanups, 3);
  // Delays are only checked from below: a busy machine may start a cycle late, but none may start
  // early.
  EXPECT_GE(cycles[0].start - ready, milliseconds(kFirst));
  for (size_t i = 1; i < cycles.size(); ++i) {
    EXPECT_GE(cycles[i].start - cycles[i - 1].end, milliseconds(kCycle)) << "cycle " << i;
  }
  for (const Cycle& c : cycles) EXPECT_EQ(c.thread, std::this_thread::get_id());
  // The failed second cycle leaves the only entry, and the third cycle ran in spite of it.
  EXPECT_EQ(Log(), Entry("second cycle failed"));
  // The last cycle re-armed the timer; the loop ended before it could fire.
  EXPECT_TRUE(service.Timer1.Enabled());
  EXPECT_EQ(manager.States(), (std::vector<std::string>{"running: Running", "stopping"}));
}

TEST_F(ServiceTest, StopWhileIdleDisarmsTheSchedule) {
  ControlRequests requests(false);
  TestService service(platform_, loop_);  // the first cycle would come after a minute
  // Posted before the host runs, so the stop is already waiting when the service starts and no
  // cycle gets a chance to begin. That is why the cleanup count stays at zero.
  requests.Post(ControlRequest::kStop);
  ServiceManagerRecorder manager;
  ServiceHost host(loop_, requests, manager, milliseconds(0));
  ASSERT_TRUE(host.Run([&](ServiceHost& h) { service.ServiceExecute(h); }));
  EXPECT_FALSE(service.Timer1.Enabled());
  EXPECT_EQ(service.cleanups, 0);
}

TEST_F(ServiceTest, AnUnwritableLogDoesNotStopTheService) {
  // A directory under the log's name makes opening it as a file fail.
  fs::create_directory(dir_ / "Veltramonde.log");  // the entry cannot be written
  TestPlatform platform(dir_);
  TestService service(platform, loop_);
  service.body = [] { throw Error("lost"); };
  bool went_on = false;
  loop_.Post([&] { service.Timer1Timer(); });
  // Queued behind the failing cycle, this message is reached only if the loop survives both the
  // cycle's error and the failure to log it.
  loop_.Post([&] { went_on = true; });
  loop_.ProcessMessages();
  EXPECT_TRUE(went_on);
  EXPECT_TRUE(service.Timer1.Enabled());

  // An entry the log refuses is told once ("-once" says it on stderr): the
  // log's own failure, escaping the cycle, is not tried on the log again.
  std::vector<std::string> told;
  service.SetLogFailureHandler(
      [&](std::string_view msg, const std::string&) { told.emplace_back(msg); });
  service.body = [&] { service.DoSaveLog("lost"); };
  loop_.Post([&] { service.Timer1Timer(); });
  loop_.ProcessMessages();
  // Comparing the whole list also rules out a second report, which a retry of the failed entry
  // would add.
  EXPECT_EQ(told, std::vector<std::string>{"lost"});
}

}  // namespace
}  // namespace veltramonde
