/*
 * Checks when timers arm and fire, on which thread events run, and how the loop handles
 * exceptions, quit requests and nested message processing. Tests that depend on exact due times
 * give the loop a ManualClock and move it by hand, so they need no real waiting; the tests with a
 * second thread use the real clock and let the loop sleep and be woken. Most events record what
 * happened in local variables, which the test compares after the loop has returned.
 */
#include "platform/event_loop.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace veltramonde {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kLong = 600000;  // never falls due during a test
constexpr std::uint32_t kShort = 1;
// Differs from kLong and kShort, so a test's first SetInterval() is a real change and not the
// no-op for an equal value.
constexpr std::uint32_t kOneHour = 3600000;

// A clock that stands still until the test moves it.
class ManualClock : public LoopClock {
 public:
  time_point Now() const override { return now_; }
  void Advance(std::chrono::milliseconds by) { now_ += by; }

 private:
  time_point now_{};
};

// Makes a short timer armed now due for the next ProcessMessages().
void LetShortIntervalPass(ManualClock& clock) { clock.Advance(20ms); }

TEST(Timer, ArmingRules) {
  struct Case {
    const char* name;
    std::function<void(Timer&, ManualClock&)> act;  // the timer starts disabled, interval kLong
    bool fires;
  };
  const Case cases[] = {
      {"enabling starts a fresh countdown", [](Timer& t, ManualClock&) { t.SetEnabled(true); },
       false},
      {"an enabled timer fires once per pending round",
       [](Timer& t, ManualClock& clock) {
         // Armed at 0 with interval 1, the timer is due at 1 and the clock stands at 20. It is
         // still due after firing, so the expected count of exactly 1 also checks that one call
         // fires it once.
         t.SetInterval(kShort);
         t.SetEnabled(true);
         LetShortIntervalPass(clock);
       },
       true},
      {"disabling drops a pending event",
       [](Timer& t, ManualClock& clock) {
         t.SetInterval(kShort);
         t.SetEnabled(true);
         LetShortIntervalPass(clock);
         t.SetEnabled(false);
       },
       false},
      {"disable then enable re-arms",
       [](Timer& t, ManualClock& clock) {
         t.SetEnabled(true);
         // Re-arms the enabled timer from 600000 to 1, so an event is pending at 20. The disable
         // must drop it, and the last enable must count from there, to 600020.
         t.SetInterval(kShort);
         LetShortIntervalPass(clock);
         t.SetEnabled(false);
         t.SetInterval(kLong);
         t.SetEnabled(true);
       },
       false},
      {"setting the current values does nothing",
       [](Timer& t, ManualClock& clock) {
         t.SetInterval(kShort);
         t.SetEnabled(true);
         LetShortIntervalPass(clock);
         // Had either repeated setter re-armed the timer, it would be due at 21 with the clock at
         // 20, and would not fire.
         t.SetEnabled(true);
         t.SetInterval(kShort);
       },
       true},
      {"changing the interval of an enabled timer re-arms it",
       [](Timer& t, ManualClock& clock) {
         t.SetInterval(kShort);
         t.SetEnabled(true);
         LetShortIntervalPass(clock);
         t.SetInterval(kLong);
       },
       false},
      {"a shorter interval on an enabled timer counts from now",
       [](Timer& t, ManualClock& clock) {
         t.SetEnabled(true);
         t.SetInterval(kShort);
         LetShortIntervalPass(clock);
       },
       true},
      {"a disabled timer never fires",
       [](Timer& t, ManualClock& clock) {
         t.SetInterval(kShort);
         LetShortIntervalPass(clock);
       },
       false},
      {"an interval of zero never fires",
       [](Timer& t, ManualClock& clock) {
         // Arming with 0 makes the timer due at once, so only the loop's explicit check for a zero
         // interval keeps it from firing.
         t.SetInterval(0);
         t.SetEnabled(true);
         LetShortIntervalPass(clock);
       },
       false},
  };
  for (const Case& c : cases) {
    ManualClock clock;
    EventLoop loop(clock);
    int fired = 0;
    Timer timer(loop, kOneHour, [&] { ++fired; });
    timer.SetInterval(kLong);
    c.act(timer, clock);
    loop.ProcessMessages();
    EXPECT_EQ(fired, c.fires ? 1 : 0) << c.name;
  }
}

TEST(Timer, EventsArriveOnTheLoopThreadWhicheverThreadArmedIt) {
  EventLoop loop;
  std::vector<std::thread::id> fired_on;
  Timer timer(loop, kOneHour, [&] {
    fired_on.push_back(std::this_thread::get_id());
    if (fired_on.size() == 3) loop.Quit();
  });
  std::thread other([&] {
    timer.SetInterval(kShort);
    // This may happen before Run() starts or while it already sleeps with no armed timer; in the
    // second case the setter's notification has to wake it.
    timer.SetEnabled(true);
  });
  loop.Run();
  other.join();
  ASSERT_EQ(fired_on.size(), 3u);
  for (auto id : fired_on) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST(Timer, EventsOfOneTimerNeverOverlap) {
  ManualClock clock;
  EventLoop loop(clock);
  int depth = 0, max_depth = 0, events = 0;
  Timer timer(loop, kOneHour, [&] {
    max_depth = std::max(max_depth, ++depth);
    // In the first event the clock goes from 20 to 40 while the timer's next due time is 20. Only
    // its running mark then stops the nested call from starting it again, which would raise
    // max_depth to 2.
    LetShortIntervalPass(clock);
    loop.ProcessMessages();  // the timer is still enabled and due again
    --depth;
    if (++events == 3) loop.Quit();
  });
  timer.SetInterval(kShort);
  timer.SetEnabled(true);
  LetShortIntervalPass(clock);
  loop.Run();
  EXPECT_EQ(events, 3);
  EXPECT_EQ(max_depth, 1);
}

TEST(EventLoop, EscapedExceptionsGoToTheHookAndTheLoopGoesOn) {
  EventLoop loop;
  std::vector<std::string> seen;
  loop.SetExceptionHook([&](std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      seen.push_back(e.what());
    } catch (...) {
      seen.push_back("other");
    }
    if (seen.size() == 3) throw std::runtime_error("the hook failed");  // dropped
  });
  loop.Post([] { throw std::runtime_error("first"); });
  // Not a std::exception, so it reaches the hook's second handler.
  loop.Post([] { throw 42; });
  loop.Post([] { throw std::logic_error("third"); });
  // Tasks run in posting order, so the loop ends only after the three failures. That this task
  // runs at all shows that the hook's own exception did not stop the loop.
  loop.Post([&] { loop.Quit(); });
  loop.Run();
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "other", "third"}));
}

TEST(EventLoop, QuitTakenInsideAnEventEndsTheLoopAfterIt) {
  EventLoop loop;
  std::vector<std::string> ran;
  loop.Post([&] {
    ran.push_back("cycle starts");
    loop.Post([&] {
      ran.push_back("quit");
      loop.Quit();
    });
    // Already queued when ProcessMessages() is called, so its limit of two tasks would allow it;
    // only the quit taken just before keeps it from running.
    loop.Post([&] { ran.push_back("never"); });
    loop.ProcessMessages();  // takes the quit, stops before the next event
    ran.push_back("cycle ends");
  });
  loop.Run();
  EXPECT_EQ(ran, (std::vector<std::string>{"cycle starts", "quit", "cycle ends"}));
  EXPECT_TRUE(loop.QuitRequested());
}

TEST(EventLoop, QuitFromAnotherThreadWakesAnIdleLoop) {
  EventLoop loop;
  bool fired = false;
  Timer idle(loop, kOneHour, [&] { fired = true; });
  idle.SetInterval(kLong);
  idle.SetEnabled(true);
  // The quit may come before Run() or during its sleep, and the test holds either way. Without a
  // wake-up the loop would sleep for the timer's 600000 ms.
  std::thread other([&] { loop.Quit(); });
  loop.Run();  // returns: the quit woke the loop, its timer did not
  other.join();
  EXPECT_TRUE(loop.QuitRequested());
  EXPECT_FALSE(fired);
}

TEST(EventLoop, ProcessMessagesRunsOnlyWhatWasPendingAtTheCall) {
  EventLoop loop;
  int runs = 0;
  std::function<void()> again = [&] {
    ++runs;
    loop.Post(again);
  };
  loop.Post(again);
  // One task is queued at the call, so the limit is 1 and falls to 0 after the first run. The copy
  // which that run posts stays in the queue.
  loop.ProcessMessages();
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace veltramonde
