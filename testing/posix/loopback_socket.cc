/*
 * Wraps one IPv4 stream socket descriptor, with -1 for none. Listen and Accept create owners,
 * moves hand the descriptor on, and the last owner closes it.
 */
#include "testing/loopback_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace veltramonde::testing_support {

LoopbackSocket::~LoopbackSocket() {
  if (handle_ != -1) close(static_cast<int>(handle_));
}

LoopbackSocket& LoopbackSocket::operator=(LoopbackSocket&& other) noexcept {
  // Without this check a self-move would close the very descriptor it keeps.
  if (this != &other) {
    if (handle_ != -1) close(static_cast<int>(handle_));
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

LoopbackSocket LoopbackSocket::Listen() {
  // Owned from the start, so the throw below closes it when bind or listen fails.
  LoopbackSocket socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // sin_port stays 0, which lets the kernel pick a free port; Port() reads it back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int fd = static_cast<int>(socket_.handle_);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, 4) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  return socket_;
}

long LoopbackSocket::Port() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (getsockname(static_cast<int>(handle_), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return 0;
  }
  return ntohs(address.sin_port);
}

bool LoopbackSocket::WaitReadable(std::chrono::milliseconds timeout) const {
  pollfd waiting{static_cast<int>(handle_), POLLIN, 0};
  // A timeout gives 0 and an error -1, so both come out as false.
  return poll(&waiting, 1, static_cast<int>(timeout.count())) == 1;
}

LoopbackSocket LoopbackSocket::Accept() const {
  // A failed accept4 returns -1, the same value that marks a socket as not open.
  return LoopbackSocket(accept4(static_cast<int>(handle_), nullptr, nullptr, SOCK_CLOEXEC));
}

long LoopbackSocket::Receive(char* buffer, std::size_t size) const {
  return static_cast<long>(recv(static_cast<int>(handle_), buffer, size, 0));
}

bool LoopbackSocket::Send(std::string_view bytes) const {
  while (!bytes.empty()) {
    // send may take only a part: if 4 of 10 bytes go out, the loop offers the other 6.
    const ssize_t n = send(static_cast<int>(handle_), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace veltramonde::testing_support
