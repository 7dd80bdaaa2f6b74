// FakePlatform: the real platform with the answers a test chooses.
//
// Every answer the test leaves unset is the real platform's
// (Platform::Default()): the clock, the executable's directory, the computer
// name, the addresses a name resolves to and those of the network
// interfaces. Pauses are never slept: each is
// recorded and runs on_sleep instead. Lookups of the computer name and of
// addresses are counted, so that a test can check which were made.
//
// Header-only test support. A test that needs more (a clock that fails, say)
// derives from it and overrides that one call. Not thread-safe.
#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace veltramonde {

class FakePlatform : public Platform {
 public:
  FakePlatform() = default;
  // A clock that gives `clock` one moment per call, as Now() says below.
  explicit FakePlatform(std::deque<DateTime> clock) : moments(std::move(clock)) {}

  // Stops the clock at `now`.
  void PinClock(DateTime now) { moments = {now}; }

  std::filesystem::path ExecutableDirectory() override {
    return executable_directory ? *executable_directory : Default().ExecutableDirectory();
  }

  std::filesystem::path ExecutablePath() override { return Default().ExecutablePath(); }

  // The first of `moments`, which it then drops unless it is the last one;
  // the real clock when `moments` is empty.
  DateTime Now() override {
    if (moments.empty()) return Default().Now();
    const DateTime now = moments.front();
    if (moments.size() > 1) moments.pop_front();
    return now;
  }

  std::string ComputerName() override {
    ++computer_name_reads;
    return computer_name ? *computer_name : Default().ComputerName();
  }

  // `addresses` whatever the name is, when set.
  std::vector<std::string> ResolveIPv4(const std::string& name) override {
    resolved_names.push_back(name);
    return addresses ? *addresses : Default().ResolveIPv4(name);
  }

  // `interface_addresses` when set.
  std::vector<std::string> InterfaceIPv4Addresses() override {
    ++interface_reads;
    return interface_addresses ? *interface_addresses : Default().InterfaceIPv4Addresses();
  }

  void Sleep(std::chrono::milliseconds duration) override {
    sleeps.push_back(duration);
    if (on_sleep) on_sleep();
  }

  // The answers; unset means the real platform's.
  std::deque<DateTime> moments;
  std::optional<std::filesystem::path> executable_directory;
  std::optional<std::string> computer_name;
  std::optional<std::vector<std::string>> addresses;
  std::optional<std::vector<std::string>> interface_addresses;

  // What was asked of it.
  int computer_name_reads = 0;
  std::vector<std::string> resolved_names;
  int interface_reads = 0;
  std::vector<std::chrono::milliseconds> sleeps;
  std::function<void()> on_sleep;  // runs in place of each pause
};

}  // namespace veltramonde
