// The fixture of the log file's tests: a scratch folder for the log and a
// clock pinned by the test that can be made to fail once. Shared by the
// tests that run on every system and those of POSIX systems alone.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

#include "log/log_file.h"
#include "platform/testing/fake_platform.h"
#include "testing/scoped_temp_dir.h"

namespace veltramonde::log_testing {

// A clock pinned by the test that can be made to fail once.
class TestClock : public FakePlatform {
 public:
  TestClock()
      : FakePlatform({{MakeDay(2021, 1, 25), std::chrono::hours{14} + std::chrono::minutes{5} +
                                                 std::chrono::seconds{9}}}) {}
  DateTime Now() override {
    if (fail_next_now_) {
      fail_next_now_ = false;
      throw std::runtime_error("the clock is broken");
    }
    return FakePlatform::Now();
  }

  bool fail_next_now_ = false;
};

// The stamp of every entry the clock above gives.
inline constexpr const char* kStamp = "25/01/2021 14:05:09 - ";

class LogFileTest : public testing::Test {
 protected:
  // A test that took the log's write permission gives it back, so that the
  // scratch folder can go.
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::permissions(
        Path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
        std::filesystem::perm_options::add, ignored);
  }

  std::filesystem::path Path() const { return dir_ / "Veltramonde.log"; }
  void Put(const std::string& bytes) { std::ofstream(Path(), std::ios::binary) << bytes; }
  std::string Get() const {
    std::ifstream in(Path(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  void Append(std::string_view message) { AppendLogEntry(dir_, clock_, message); }
  // The files beside the log, the lock file the writers share not counted.
  size_t FilesInDirectory() const {
    return static_cast<size_t>(std::count_if(
        std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator(),
        [](const std::filesystem::directory_entry& e) { return e.path().extension() != ".lock"; }));
  }

  // After `writers` writers each appended "writer W entry E" for E below
  // `entries_each` to a log that held "old": every entry is there, whole,
  // nothing else was written, and no temporary file is left.
  void ExpectEveryWritersEntries(int writers, int entries_each) const {
    const std::string content = Get();
    EXPECT_EQ(content.rfind("\r\nold\r\n", 0), 0u);
    size_t expected_size = 7;
    for (int w = 0; w < writers; ++w) {
      for (int e = 0; e < entries_each; ++e) {
        const std::string entry = "\r\n" + std::string(kStamp) + "writer " + std::to_string(w) +
                                  " entry " + std::to_string(e) + "\r\n";
        expected_size += entry.size();
        EXPECT_NE(content.find(entry), std::string::npos) << "lost: writer " << w << " entry " << e;
      }
    }
    EXPECT_EQ(content.size(), expected_size) << "entries are whole, nothing else was written";
    EXPECT_EQ(FilesInDirectory(), 1u);
  }

  testing_support::ScopedTempDir scratch_{"vt_log_test"};
  const std::filesystem::path& dir_ = scratch_.Path();
  TestClock clock_;
};

}  // namespace veltramonde::log_testing
