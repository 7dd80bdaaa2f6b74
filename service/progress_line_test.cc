#include "service/progress_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace veltramonde {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A clock that moves only when the test moves it.
class TestClock {
 public:
  ProgressLine::Clock Clock() {
    return [this] { return now_; };
  }
  void Advance(std::chrono::steady_clock::duration by) { now_ += by; }

 private:
  std::chrono::steady_clock::time_point now_{};
};

// The texts the line drew, in order: what follows each carriage return.
std::vector<std::string> Redraws(const std::string& output) {
  std::vector<std::string> texts;
  for (std::size_t at = output.find('\r'); at != std::string::npos;) {
    const std::size_t next = output.find('\r', at + 1);
    texts.push_back(output.substr(at + 1, next == std::string::npos ? next : next - at - 1));
    at = next;
  }
  return texts;
}

AssemblyProgress Document(std::int64_t done, std::int64_t days, std::int64_t pairs,
                          std::uint64_t bytes) {
  return {done, days, pairs, bytes};
}

TEST(ProgressLine, DocumentLineTellsDaysPairsBytesElapsedAndWhatIsLeft) {
  struct Case {
    seconds elapsed;
    AssemblyProgress progress;
    const char* text;
  };
  const Case cases[] = {
      {seconds(0), Document(0, 366, 12, 3400),
       "0/366 days, 12 pairs, 3.4 kB written, 0:00 elapsed, estimating"},
      // 42 s for 120 days: 246 days more take 86.1 s, said as 1:27.
      {seconds(42), Document(120, 366, 45210, 12'345'678),
       "120/366 days, 45210 pairs, 12.3 MB written, 0:42 elapsed, about 1:27 left"},
      {seconds(3723), Document(365, 366, 1'800'000, 999),
       "365/366 days, 1800000 pairs, 999 B written, 1:02:03 elapsed, about 0:11 left"},
      {seconds(5), Document(1, 1, 2, 1500), "1/1 days, 2 pairs, 1.5 kB written, 0:05 elapsed"},
      {seconds(1), Document(0, 7, 1, 0), "0/7 days, 1 pair, 0 B written, 0:01 elapsed, estimating"},
      // Wider than 79 columns: without " written" and "about ".
      {seconds(4354), Document(1234, 3653, 4'521'000, 1'234'567'890),
       "1234/3653 days, 4521000 pairs, 1.2 GB, 1:12:34 elapsed, 2:22:16 left"},
      {seconds(600), Document(3653, 3653, 0, 0),
       "3653/3653 days, 0 pairs, 0 B written, 10:00 "
       "elapsed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TestClock clock;
    std::ostringstream out;
    ProgressLine line(out, clock.Clock());
    clock.Advance(c.elapsed);
    line.DocumentObserver()(c.progress);
    EXPECT_EQ(out.str(), std::string("\r") + c.text);
  }
}

// The upload's estimate comes from its own pace, the elapsed time is the
// run's.
TEST(ProgressLine, UploadLineTellsBytesSentOfTheFile) {
  TestClock clock;
  std::ostringstream out;
  ProgressLine line(out, clock.Clock());
  const UploadObserver observer = line.UploadProgressObserver();
  clock.Advance(seconds(10));
  observer(0, 2'000'000);
  clock.Advance(seconds(4));
  observer(500'000, 2'000'000);
  clock.Advance(seconds(16));
  observer(2'000'000, 2'000'000);
  line.End();
  const std::vector<std::string> expected = {
      "Upload: 0 B of 2.0 MB sent, 0:10 elapsed, estimating",
      "Upload: 500.0 kB of 2.0 MB sent, 0:14 elapsed, about 0:12 left",
      "Upload: 2.0 MB of 2.0 MB sent, 0:30 elapsed" + std::string(19, ' ') + "\n"};
  EXPECT_EQ(Redraws(out.str()), expected);
}

TEST(ProgressLine, CountsAndSpansReadAsAPersonWritesThem) {
  const std::pair<std::uint64_t, const char*> bytes[] = {{0, "0 B"},
                                                         {999, "999 B"},
                                                         {1000, "1.0 kB"},
                                                         {999'949, "999.9 kB"},
                                                         {999'950, "1.0 MB"},
                                                         {1'234'567'890, "1.2 GB"},
                                                         {5'000'000'000'000, "5.0 TB"},
                                                         {7'000'000'000'000'000, "7000.0 TB"}};
  for (const auto& [count, text] : bytes) EXPECT_EQ(ByteCountText(count), text) << count;

  const std::pair<std::chrono::steady_clock::duration, const char*> spans[] = {
      {seconds(0), "0:00"},     {milliseconds(59'999), "0:59"}, {seconds(60), "1:00"},
      {seconds(3599), "59:59"}, {seconds(3600), "1:00:00"},     {seconds(360'000), "100:00:00"},
      {seconds(-5), "0:00"}};
  for (const auto& [span, text] : spans) EXPECT_EQ(DurationText(span), text) << text;
}

// At most one redraw per interval; a report in between is not drawn, but the
// next redraw shows the latest, and End() shows it before the line ends.
TEST(ProgressLine, RedrawsAtMostFourTimesASecondAndEndShowsTheLast) {
  TestClock clock;
  std::ostringstream out;
  ProgressLine line(out, clock.Clock());
  const auto report_at = [&](milliseconds since_last, std::int64_t pairs) {
    clock.Advance(since_last);
    line.ShowDocument(Document(0, 10, pairs, 0));
  };
  report_at(milliseconds(0), 1);    // drawn: the first
  report_at(milliseconds(100), 2);  // 100 ms after the draw
  report_at(milliseconds(149), 3);  // 249 ms
  report_at(milliseconds(1), 4);    // 250 ms: drawn
  report_at(milliseconds(50), 5);
  report_at(milliseconds(199), 6);  // 249 ms
  EXPECT_EQ(out.str().find('\n'), std::string::npos);
  line.End();
  std::vector<std::string> pairs;
  for (const std::string& text : Redraws(out.str())) {
    pairs.push_back(text.substr(text.find(", ") + 2, text.find(" pair") - text.find(", ") - 2));
  }
  EXPECT_EQ(pairs, (std::vector<std::string>{"1", "4", "6"}));
  EXPECT_TRUE(out.str().ends_with("\n"));

  // Reports every 10 ms for 10 s: 40 redraws, one each 250 ms, and the first.
  std::ostringstream busy_out;
  TestClock busy_clock;
  ProgressLine busy(busy_out, busy_clock.Clock());
  for (int i = 0; i <= 1000; ++i) {
    busy.ShowDocument(Document(i / 100, 10, i, static_cast<std::uint64_t>(i) * 1000));
    busy_clock.Advance(milliseconds(10));
  }
  const std::string busy_text = busy_out.str();
  EXPECT_EQ(std::count(busy_text.begin(), busy_text.end(), '\r'), 41);
}

// A shorter text is padded with blanks over the longer one before it; a line
// ended starts afresh.
TEST(ProgressLine, ClearsTheLongerTextBeforeAndEndsTheLineOnce) {
  TestClock clock;
  std::ostringstream out;
  {
    ProgressLine line(out, clock.Clock());
    line.End();
    EXPECT_EQ(out.str(), "") << "nothing reported, nothing shown";

    line.ShowDocument(Document(1, 1, 2, 1500));  // 47 characters
    clock.Advance(seconds(1));
    line.ShowUpload(10, 20);  // 51
    clock.Advance(seconds(1));
    line.ShowDocument(Document(1, 1, 20, 1500));  // 48
    line.End();
    line.End();
    line.ShowUpload(20, 20);  // a new line, drawn at once
  }                           // ended by its end
  EXPECT_EQ(out.str(),
            "\r1/1 days, 2 pairs, 1.5 kB written, 0:00 elapsed"
            "\rUpload: 10 B of 20 B sent, 0:01 elapsed, estimating"
            "\r1/1 days, 20 pairs, 1.5 kB written, 0:02 elapsed   "
            "\n"
            "\rUpload: 20 B of 20 B sent, 0:02 elapsed\n");
}

}  // namespace
}  // namespace veltramonde
