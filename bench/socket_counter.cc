// libvt_socket_counter.so: counts the Firebird client's conversation with
// its server, for the benchmark. Loaded with LD_PRELOAD, it stands in front
// of send() and recv() (the only calls the client library talks through) and,
// when the process ends, appends one line to the file named by
// $VT_SOCKET_COUNTS:
//   sends=N receives=N round_trips=N bytes_sent=N bytes_received=N
// A round trip is a receive that follows a send: the client waiting for an
// answer to what it sent. Without $VT_SOCKET_COUNTS, or in a process that
// never sent, it only passes calls on.
#include <dlfcn.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

using SendFunction = ssize_t (*)(int, const void*, size_t, int);
using RecvFunction = ssize_t (*)(int, void*, size_t, int);

std::atomic<long long> sends{0};
std::atomic<long long> receives{0};
std::atomic<long long> round_trips{0};
std::atomic<long long> bytes_sent{0};
std::atomic<long long> bytes_received{0};
thread_local bool sent_last = false;

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

__attribute__((destructor)) void Report() {
  const char* path = std::getenv("VT_SOCKET_COUNTS");
  if (path == nullptr || *path == '\0' || sends.load() + receives.load() == 0) return;
  if (FILE* out = std::fopen(path, "a")) {
    std::fprintf(out,
                 "sends=%lld receives=%lld round_trips=%lld bytes_sent=%lld bytes_received=%lld\n",
                 sends.load(), receives.load(), round_trips.load(), bytes_sent.load(),
                 bytes_received.load());
    std::fclose(out);
  }
}

}  // namespace

extern "C" ssize_t send(int socket, const void* buffer, size_t length, int flags) {
  static const SendFunction next = Next<SendFunction>("send");
  const ssize_t result = next(socket, buffer, length, flags);
  if (result > 0) {
    ++sends;
    bytes_sent += result;
    sent_last = true;
  }
  return result;
}

extern "C" ssize_t recv(int socket, void* buffer, size_t length, int flags) {
  static const RecvFunction next = Next<RecvFunction>("recv");
  const ssize_t result = next(socket, buffer, length, flags);
  if (result > 0) {
    ++receives;
    bytes_received += result;
    if (sent_last) ++round_trips;
    sent_last = false;
  }
  return result;
}
