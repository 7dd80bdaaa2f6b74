/*
 * Checks the real platform against facts the test gets elsewhere: the C library's clock, the file
 * system and fixed names and addresses such as loopback.
 */
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

namespace veltramonde {
namespace {

TEST(Platform, KnowsItsOwnExecutable) {
  Platform& platform = Platform::Default();
  const std::filesystem::path path = platform.ExecutablePath();
  // stem() drops the extension, so "platform_tests.exe" matches as well.
  EXPECT_EQ(path.stem(), "platform_tests");
  EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
  EXPECT_EQ(platform.ExecutableDirectory(), path.parent_path());
}

TEST(Platform, ReadsTheLocalClock) {
  Platform& platform = Platform::Default();
  // Two readings bracket the C library's, so that midnight passing in between cannot fail the
  // test.
  const DateTime before = platform.Now();
  const std::time_t now = std::time(nullptr);
  const DateTime after = platform.Now();
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);  // the C library's own name for it there
#else
  localtime_r(&now, &local);
#endif
  // std::tm counts years from 1900 and months from 0: March 2024 arrives as 124 and 2.
  const CalendarDay today = MakeDay(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                                    static_cast<unsigned>(local.tm_mday));
  EXPECT_TRUE(before.day == today || after.day == today);
  EXPECT_LT(after.time_of_day, std::chrono::hours(24));
  // Time of day restarts at midnight, so it is compared only when both readings share a day.
  EXPECT_TRUE(before.day < after.day ||
              (before.day == after.day && before.time_of_day <= after.time_of_day));
}

TEST(Platform, NamesThisComputerAndItsAddresses) {
  Platform& platform = Platform::Default();
  EXPECT_FALSE(platform.ComputerName().empty());
  const auto loopback = [](const std::vector<std::string>& addresses) {
    return std::find(addresses.begin(), addresses.end(), "127.0.0.1") != addresses.end();
  };
  EXPECT_TRUE(loopback(platform.InterfaceIPv4Addresses()));
  EXPECT_TRUE(loopback(platform.ResolveIPv4("localhost")));
  EXPECT_EQ(platform.ResolveIPv4("127.0.0.1"), std::vector<std::string>{"127.0.0.1"});
  // The top-level domain "invalid" is reserved, so no real host can answer to this name.
  EXPECT_TRUE(platform.ResolveIPv4("nao-existe.invalid").empty());
}

}  // namespace
}  // namespace veltramonde
