#include "platform/heartbeat.h"

#include <gtest/gtest.h>


namespace veltramonde {
namespace {

using std::chrono::milliseconds;

TEST(HeartbeatPacer, SendsAtMostOneBeatPerInterval) {
  int sent = 0;
  HeartbeatPacer pacer(milliseconds(1000), [&] { ++sent; });
  const HeartbeatPacer::Clock::time_point start{};
  struct Call {
    int at_ms;
    bool beats;
  };
  // The first call beats; later ones only once a whole interval has passed
  // since the last beat, however many come in between.
  const Call calls[] = {{0, true},     {1, false},    {999, false}, {1000, true},
                        {1500, false}, {1999, false}, {2600, true}, {2601, false}};
  for (const Call& call : calls) {
    EXPECT_EQ(pacer.Beat(start + milliseconds(call.at_ms)), call.beats) << call.at_ms << " ms";
  }
  EXPECT_EQ(sent, 3);
}

TEST(HeartbeatPacer, WithoutAWatchdogNothingIsSent) {
  int sent = 0;
  HeartbeatPacer pacer(milliseconds(0), [&] { ++sent; });
  EXPECT_FALSE(pacer.Beat(HeartbeatPacer::Clock::now()));
  EXPECT_EQ(sent, 0);
}

}  // namespace
}  // namespace veltramonde
