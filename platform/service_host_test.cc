/*
 * Runs a ServiceHost with an event loop and its control thread against a recorder that stands in
 * for the service manager. The ControlRequests does not watch the system, so the tests post each
 * request themselves, often before Run(), where it waits in order. The recorded reports are then
 * compared as strings.
 */
#include "platform/service_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"
#include "testing/service_manager_recorder.h"

namespace veltramonde {
namespace {

class ServiceHostTest : public testing::Test {
 protected:
  std::vector<std::string> States() const { return manager_.Reports(); }

  EventLoop loop_;
  ControlRequests requests_{false};
  ServiceManagerRecorder manager_;
};

TEST_F(ServiceHostTest, PauseAndContinueChangeOnlyTheStatusAndStopEndsTheRun) {
  ServiceHost host(loop_, requests_, manager_, std::chrono::milliseconds(0));
  // Repeated requests are not merged: the second pause is reported again, so the report at the
  // start and these four requests give five entries.
  for (auto r : {ControlRequest::kPause, ControlRequest::kPause, ControlRequest::kContinue,
                 ControlRequest::kStop}) {
    requests_.Post(r);
  }
  bool returned_from_requests = false;
  EXPECT_TRUE(host.Run([&](ServiceHost& h) {
    h.ProcessRequests();
    returned_from_requests = true;
  }));
  EXPECT_TRUE(returned_from_requests);
  EXPECT_EQ(States(), (std::vector<std::string>{"running: Running", "paused", "paused",
                                                "running: Running", "stopping"}));
}

TEST_F(ServiceHostTest, FailingExecuteStopsTheServiceAndRunReportsIt) {
  ServiceHost host(loop_, requests_, manager_, std::chrono::milliseconds(0));
  // No stop is posted here: the exception alone brings the report of stopping and the loop's quit.
  EXPECT_FALSE(host.Run([](ServiceHost&) { throw Error("the schedule timer cannot be armed"); }));
  EXPECT_EQ(States(), (std::vector<std::string>{"running: Running", "stopping"}));
  EXPECT_TRUE(loop_.QuitRequested());
}

TEST_F(ServiceHostTest, StopDuringAnEventLetsItFinishBeforeRunReturns) {
  ServiceHost host(loop_, requests_, manager_, std::chrono::milliseconds(0));
  std::vector<std::string> order;
  // Both events are queued before Run(). The first holds the loop until the quit is requested, so
  // the second is still waiting when the loop ends and must not run.
  loop_.Post([&] {
    order.push_back("event starts");
    requests_.Post(ControlRequest::kStop);
    // The control thread takes the stop and asks the loop to quit meanwhile.
    while (!loop_.QuitRequested()) std::this_thread::yield();
    order.push_back("event ends");
  });
  loop_.Post([&] { order.push_back("never"); });
  EXPECT_TRUE(host.Run([&](ServiceHost& h) { h.ProcessRequests(); }));
  EXPECT_EQ(order, (std::vector<std::string>{"event starts", "event ends"}));
}

TEST_F(ServiceHostTest, ACycleRequestReachesItsHandlerAndChangesNoStatus) {
  ServiceHost host(loop_, requests_, manager_, std::chrono::milliseconds(0));
  for (auto r : {ControlRequest::kCycleNow, ControlRequest::kCycleNow, ControlRequest::kStop}) {
    requests_.Post(r);
  }
  // The first request starts a cycle; the second finds one running.
  std::vector<bool> answers = {true, false};
  // Picks the answer for each call; a third call would make at() throw, and Run() would return
  // false.
  int calls = 0;
  EXPECT_TRUE(host.Run([&](ServiceHost& h) {
    h.ProcessRequests([&] { return answers.at(static_cast<std::size_t>(calls++)); });
  }));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(States(), (std::vector<std::string>{"running: Running", "stopping"}));
}

TEST_F(ServiceHostTest, WithAHeartbeatTheFreeLoopBeats) {
  ServiceHost host(loop_, requests_, manager_, std::chrono::milliseconds(1));
  EXPECT_TRUE(host.Run([&](ServiceHost& h) {
    // Stops once the loop has beaten twice.
    auto beats = [&] {
      // Read on the control thread while the loop's thread may be reporting, so the recorder has
      // to be thread-safe.
      const std::vector<std::string> states = States();
      return std::count(states.begin(), states.end(), "alive");
    };
    while (beats() < 2) std::this_thread::yield();
    requests_.Post(ControlRequest::kStop);
    h.ProcessRequests();
  }));
  // Nothing follows the report of stopping, though the loop may run on.
  EXPECT_EQ(States().front(), "running: Running");
  // Only the first and last entries are checked, as the number of beats between them depends on
  // timing.
  EXPECT_EQ(States().back(), "stopping");
}

}  // namespace
}  // namespace veltramonde
