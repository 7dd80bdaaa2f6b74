// Platform: the facts of the computer that the export cycle reads (the clock,
// this computer's name, its addresses and name lookup, the executable's
// folder), behind one interface that tests replace, so that the cycle runs
// unchanged with a clock, a computer name, an address list or an executable
// directory chosen by the test. The rest of the operating system (files, the
// service host, the journal, code pages, ...) has a header of its own in
// platform/; docs/architecture.md lists them.
//
// Platform::Default() is the real one. Tests use FakePlatform
// (platform/testing/fake_platform.h), which answers as the real one except
// where the test chooses, or derive their own.
// Implementations are used from the main thread only.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/types.h"

namespace veltramonde {

class Platform {
 public:
  virtual ~Platform() = default;

  // The directory that holds the running executable. Never empty.
  virtual std::filesystem::path ExecutableDirectory() = 0;

  // The running executable's own path. Throws Error when the system does not
  // tell it.
  virtual std::filesystem::path ExecutablePath() = 0;

  // The computer's local date and time now, read through the C library
  // (so that a pinned clock such as faketime applies).
  virtual DateTime Now() = 0;

  // This computer's name as the system reports it, or "" when it cannot be read.
  virtual std::string ComputerName() = 0;

  // The IPv4 addresses the system's resolver gives for `name`, in the
  // resolver's order, as dotted-decimal texts; empty when there is none or
  // the lookup fails.
  virtual std::vector<std::string> ResolveIPv4(const std::string& name) = 0;

  // The IPv4 addresses of this computer's network interfaces (loopback
  // included, whether up or down), in the system's order, each once, as
  // dotted-decimal texts; empty when they cannot be read.
  virtual std::vector<std::string> InterfaceIPv4Addresses() = 0;

  // Blocks the calling thread for `duration`.
  virtual void Sleep(std::chrono::milliseconds duration) = 0;

  // The real platform of this process.
  static Platform& Default();
};

}  // namespace veltramonde
