/*
 * Implements the tests' loopback TCP socket over Winsock. Listen starts Windows Sockets, binds and
 * listens; Port then tells a client where to connect, and Accept yields a second LoopbackSocket
 * for Receive and Send. Each object owns its handle, with -1 for none.
 */
#include "testing/loopback_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <stdexcept>

namespace veltramonde::testing_support {
namespace {

// Windows Sockets, started once for the test program.
void StartSockets() {
  // A static local runs WSAStartup on the first call only; a failed result is kept too, so later
  // calls throw again.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) throw std::runtime_error("cannot start Windows Sockets");
}

SOCKET Native(std::intptr_t handle) { return static_cast<SOCKET>(handle); }

}  // namespace

LoopbackSocket::~LoopbackSocket() {
  if (handle_ != -1) closesocket(Native(handle_));
}

LoopbackSocket& LoopbackSocket::operator=(LoopbackSocket&& other) noexcept {
  if (this != &other) {
    if (handle_ != -1) closesocket(Native(handle_));
    handle_ = other.handle_;
    // Without this, both destructors would close the same handle.
    other.handle_ = -1;
  }
  return *this;
}

LoopbackSocket LoopbackSocket::Listen() {
  StartSockets();
  const SOCKET native = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  LoopbackSocket socket_(native == INVALID_SOCKET ? -1 : static_cast<std::intptr_t>(native));
  // The port stays 0, so bind lets the system pick a free one, which Port reads back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!socket_.IsOpen() ||
      bind(native, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(native, 4) != 0) {
    // The socket_ destructor closes a handle already opened.
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  return socket_;
}

long LoopbackSocket::Port() const {
  sockaddr_in address{};
  int length = sizeof address;
  if (getsockname(Native(handle_), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

bool LoopbackSocket::WaitReadable(std::chrono::milliseconds timeout) const {
  WSAPOLLFD waiting{Native(handle_), POLLRDNORM, 0};
  // A hang-up or error also counts as ready, so true does not promise bytes.
  return WSAPoll(&waiting, 1, static_cast<INT>(timeout.count())) == 1;
}

LoopbackSocket LoopbackSocket::Accept() const {
  const SOCKET native = accept(Native(handle_), nullptr, nullptr);
  return LoopbackSocket(native == INVALID_SOCKET ? -1 : static_cast<std::intptr_t>(native));
}

long LoopbackSocket::Receive(char* buffer, std::size_t size) const {
  return recv(Native(handle_), buffer, static_cast<int>(size), 0);
}

bool LoopbackSocket::Send(std::string_view bytes) const {
  // send may take only part: if 4 of 10 bytes go, the next pass offers the other 6.
  while (!bytes.empty()) {
    const int n = send(Native(handle_), bytes.data(), static_cast<int>(bytes.size()), 0);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace veltramonde::testing_support
