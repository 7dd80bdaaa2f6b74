#include "service/progress_line.h"

#include <cmath>
#include <cstdio>
#include <string_view>

namespace veltramonde {
namespace {

using Duration = std::chrono::steady_clock::duration;

// What is left of a piece of work of which `done` of `all` took `spent`,
// if the rest goes at the same pace; rounded up to the second, so that
// work that is not finished never shows as no time left.
// REQUIRES: 0 < done < all.
Duration LeftAtThePaceOf(Duration spent, double done, double all) {
  const double left = std::chrono::duration<double>(spent).count() * (all - done) / done;
  return std::chrono::seconds(static_cast<std::int64_t>(std::ceil(left)));
}

}  // namespace

std::string ByteCountText(std::uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + " B";
  static const char* const kUnits[] = {"kB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1000;
  std::size_t unit = 0;
  // 999.96 kB would print as 1000.0 kB: it goes up a unit too.
  while (value >= 999.95 && unit + 1 < std::size(kUnits)) {
    value /= 1000;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string DurationText(Duration span) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(span).count();
  const long long s = seconds < 0 ? 0 : seconds;
  char text[32];
  if (s < 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  }
  return text;
}

ProgressLine::ProgressLine(std::ostream& out, Clock clock)
    : out_(out), clock_(std::move(clock)), start_(clock_()) {}

ProgressLine::~ProgressLine() { End(); }

void ProgressLine::ShowDocument(const AssemblyProgress& progress) {
  const Duration elapsed = clock_() - start_;
  std::string text =
      std::to_string(progress.days_done) + "/" + std::to_string(progress.days) + " days, " +
      std::to_string(progress.pairs) + (progress.pairs == 1 ? " pair, " : " pairs, ") +
      ByteCountText(progress.bytes) + " written, " + DurationText(elapsed) + " elapsed";
  if (progress.days_done <= 0) {
    text += ", estimating";
  } else if (progress.days_done < progress.days) {
    text += ", about " +
            DurationText(LeftAtThePaceOf(elapsed, static_cast<double>(progress.days_done),
                                         static_cast<double>(progress.days))) +
            " left";
  }
  Report(std::move(text));
}

void ProgressLine::ShowUpload(std::uint64_t sent, std::uint64_t total) {
  const auto now = clock_();
  if (!upload_start_) upload_start_ = now;
  std::string text = "Upload: " + ByteCountText(sent) + " of " + ByteCountText(total) + " sent, " +
                     DurationText(now - start_) + " elapsed";
  if (sent == 0 || now == *upload_start_) {
    text += ", estimating";
  } else if (sent < total) {
    text += ", about " +
            DurationText(LeftAtThePaceOf(now - *upload_start_, static_cast<double>(sent),
                                         static_cast<double>(total))) +
            " left";
  }
  Report(std::move(text));
}

namespace {

// `text` within kWidth columns: beyond it, without its words " written"
// and "about ", then cut.
std::string FitToWidth(std::string text) {
  if (text.size() <= ProgressLine::kWidth) return text;
  for (const std::string_view word : {std::string_view(" written"), std::string_view("about ")}) {
    if (const auto at = text.find(word); at != std::string::npos) text.erase(at, word.size());
  }
  if (text.size() > ProgressLine::kWidth) text.resize(ProgressLine::kWidth);
  return text;
}

}  // namespace

void ProgressLine::Report(std::string text) {
  pending_ = FitToWidth(std::move(text));
  pending_drawn_ = false;
  const auto now = clock_();
  if (last_draw_ && now - *last_draw_ < kRedrawInterval) return;
  last_draw_ = now;
  Draw();
}

void ProgressLine::Draw() {
  std::string line = "\r" + pending_;
  if (pending_.size() < shown_size_) line.append(shown_size_ - pending_.size(), ' ');
  out_.write(line.data(), static_cast<std::streamsize>(line.size()));
  out_.flush();
  shown_size_ = pending_.size();
  pending_drawn_ = true;
  line_open_ = true;
}

void ProgressLine::End() {
  try {
    if (!pending_drawn_) Draw();
    if (!line_open_) return;
    out_.write("\n", 1);
    out_.flush();
  } catch (...) {
    // A line that cannot be drawn is no reason to fail what it follows.
  }
  line_open_ = false;
  shown_size_ = 0;
  pending_drawn_ = true;
  last_draw_.reset();
}

AssemblyObserver ProgressLine::DocumentObserver() {
  return [this](const AssemblyProgress& progress) { ShowDocument(progress); };
}

UploadObserver ProgressLine::UploadProgressObserver() {
  return [this](std::uint64_t sent, std::uint64_t total) { ShowUpload(sent, total); };
}

}  // namespace veltramonde
