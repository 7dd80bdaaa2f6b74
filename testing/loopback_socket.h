// LoopbackSocket: a TCP socket on 127.0.0.1 for the tests' own small
// servers and free ports, the same on every system (POSIX sockets or
// Windows Sockets behind it). Closed with its owner.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace veltramonde::testing_support {

class LoopbackSocket {
 public:
  LoopbackSocket() = default;
  ~LoopbackSocket();
  LoopbackSocket(LoopbackSocket&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
  LoopbackSocket& operator=(LoopbackSocket&& other) noexcept;
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;

  // A socket that listens on a free port of 127.0.0.1. Throws
  // std::runtime_error when it cannot.
  static LoopbackSocket Listen();

  bool IsOpen() const { return handle_ != -1; }
  // The local port; 0 when it cannot be read.
  long Port() const;
  // Waits at most `timeout` until a connection waits to be accepted, or data
  // or the peer's close waits to be read.
  bool WaitReadable(std::chrono::milliseconds timeout) const;
  // The next connection of a listening socket; not open on failure.
  LoopbackSocket Accept() const;
  // Up to `size` bytes received: their number, 0 when the peer closed, -1 on
  // failure.
  long Receive(char* buffer, std::size_t size) const;
  // Sends all of `bytes` (never raises a signal); false on failure.
  bool Send(std::string_view bytes) const;

 private:
  explicit LoopbackSocket(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = -1;  // the system's socket, -1 when none
};

}  // namespace veltramonde::testing_support
