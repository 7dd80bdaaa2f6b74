// The progress line: one line on an operator's terminal that follows a long
// command (-export, -resend, -once of a long period) as it goes. While the
// movement document is assembled it shows the days of the period done, the
// pairs (<produto> elements) and bytes written, the time elapsed and an
// estimate of what is left:
//
//   120/366 days, 45210 pairs, 12.3 MB written, 0:42 elapsed, about 1:26 left
//
// and while the file is uploaded, the bytes of it sent:
//
//   Upload: 3.2 MB of 12.3 MB sent, 1:02 elapsed, about 0:10 left
//
// The line is redrawn in place: a carriage return, the new text, and blanks
// over whatever the longer text before it left. No terminal escape sequence
// is used, so it looks the same in a Debian terminal and in a Windows
// console. Redraws come at most every kRedrawInterval; a report in between
// only changes what the next redraw shows. End() shows the last report and
// ends the line, so that what is printed next (the outcome, an error)
// stands on a line of its own.
//
// For a person at a terminal only: the program makes one only when standard
// error is a terminal (StandardErrorIsTerminal()), never for the service
// (systemd, the service control manager, -run), and nothing of it goes to
// the log. Not thread-safe: reports come from the thread that runs the
// cycle.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "delivery/ftp_upload.h"
#include "service/movement_assembly.h"

namespace veltramonde {

class ProgressLine {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // The least time between two redraws: at most four a second.
  static constexpr std::chrono::milliseconds kRedrawInterval{250};

  // The widest the line gets, in columns: it never wraps on a terminal or
  // console of 80 columns, where the carriage return of the next redraw
  // would go back to the start of the last row only and leave the rows
  // before it behind. A wider text loses the words " written" and "about ",
  // then is cut.
  static constexpr std::size_t kWidth = 79;

  // A line drawn on `out`, timed by `clock`; the run's elapsed time counts
  // from now.
  explicit ProgressLine(std::ostream& out, Clock clock = std::chrono::steady_clock::now);
  // Ends the line (End()).
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // The assembly's progress. The estimate of what is left comes from the
  // days done and the time elapsed; "estimating" until a first day is done,
  // none once every day is.
  void ShowDocument(const AssemblyProgress& progress);

  // The upload's progress: `sent` of `total` bytes of the file. The
  // estimate comes from the bytes sent and the time since the upload's
  // first report.
  void ShowUpload(std::uint64_t sent, std::uint64_t total);

  // Shows the last report if it was not drawn yet and ends the line with a
  // newline; nothing when nothing is on the line. A report after it starts
  // a new line. Never throws.
  void End();

  // Observers of the assembly and the upload that report here.
  AssemblyObserver DocumentObserver();
  UploadObserver UploadProgressObserver();

 private:
  // Makes `text` the line's text, and draws it when the last redraw is
  // kRedrawInterval or more ago (or there was none).
  void Report(std::string text);
  // Draws the pending text over what is on the line.
  void Draw();

  std::ostream& out_;
  Clock clock_;
  const std::chrono::steady_clock::time_point start_;
  std::optional<std::chrono::steady_clock::time_point> last_draw_;
  std::optional<std::chrono::steady_clock::time_point> upload_start_;
  std::string pending_;         // the text of the last report
  bool pending_drawn_ = true;   // pending_ is what the line shows
  std::size_t shown_size_ = 0;  // the length of the text the line shows
  bool line_open_ = false;      // a line was drawn and not yet ended
};

// "512 B", "3.4 kB", "12.3 MB", "1.2 GB": a count of bytes in decimal units.
std::string ByteCountText(std::uint64_t bytes);

// "0:42", "12:05", "1:02:03": a span of time, to the second (rounded down).
std::string DurationText(std::chrono::steady_clock::duration span);

}  // namespace veltramonde
