// A fault injector for the tests, preloaded into the program under test
// (LD_PRELOAD): it kills the program with SIGKILL, as a crash or an
// operator's "kill -9" would, at one chosen call to the C library, so that
// a test can show what a kill at that very point leaves behind. Nothing
// else in the program changes.
//
// The call is chosen by VT_KILL_AT="CALL|PATH|TEXT|WHEN":
//   CALL  open (also openat), write, send or rename
//   PATH  a part of the file's path (for rename: of the new name; for a
//         socket "socket:")
//   TEXT  for write and send: a part of the bytes sent; empty for any
//   WHEN  before (the call is not made) or after (it was made)
// The first call that matches kills the program. Without VT_KILL_AT the
// library only passes each call on.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

struct KillPoint {
  std::string call, path, text;
  bool after = false;
  bool armed = false;
};

const KillPoint& Point() {
  static const KillPoint point = [] {
    KillPoint p;
    const char* wanted = std::getenv("VT_KILL_AT");
    if (wanted == nullptr || *wanted == '\0') return p;
    std::string fields[4];
    std::string_view rest(wanted);
    for (int i = 0; i < 4; ++i) {
      const std::size_t bar = rest.find('|');
      fields[i] = std::string(rest.substr(0, bar));
      rest = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
    }
    p.call = fields[0];
    p.path = fields[1];
    p.text = fields[2];
    p.after = fields[3] == "after";
    p.armed = !p.call.empty() && !p.path.empty();
    return p;
  }();
  return point;
}

bool PathMatches(const char* path) {
  return path != nullptr && std::strstr(path, Point().path.c_str()) != nullptr;
}

std::string PathOf(int fd) {
  char link[64], target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

[[noreturn]] void Die() {
  ::kill(::getpid(), SIGKILL);
  for (;;) ::pause();
}

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

int OpenAt(const char* name, int dirfd, const char* path, int flags, mode_t mode) {
  using OpenAtFn = int (*)(int, const char*, int, ...);
  static const OpenAtFn next = Next<OpenAtFn>(name);
  const bool match = Point().armed && Point().call == "open" && PathMatches(path);
  if (match && !Point().after) Die();
  const int fd = next(dirfd, path, flags, mode);
  if (match && fd >= 0) Die();
  return fd;
}

int Open(const char* name, const char* path, int flags, mode_t mode) {
  using OpenFn = int (*)(const char*, int, ...);
  static const OpenFn next = Next<OpenFn>(name);
  const bool match = Point().armed && Point().call == "open" && PathMatches(path);
  if (match && !Point().after) Die();
  const int fd = next(path, flags, mode);
  if (match && fd >= 0) Die();
  return fd;
}

// Whether `size` bytes at `bytes` going out through `fd` by `call` are the
// chosen ones.
bool DataMatches(const char* call, int fd, const void* bytes, size_t size) {
  if (!Point().armed || Point().call != call || !PathMatches(PathOf(fd).c_str())) return false;
  const std::string_view data(static_cast<const char*>(bytes), size);
  return Point().text.empty() || data.find(Point().text) != std::string_view::npos;
}

mode_t ModeOf(int flags, va_list args) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE
             ? static_cast<mode_t>(va_arg(args, int))
             : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  return Open("open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  return Open("open64", path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  return OpenAt("openat", dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  return OpenAt("openat64", dirfd, path, flags, mode);
}

ssize_t write(int fd, const void* bytes, size_t size) {
  using WriteFn = ssize_t (*)(int, const void*, size_t);
  static const WriteFn next = Next<WriteFn>("write");
  const bool match = DataMatches("write", fd, bytes, size);
  if (match && !Point().after) Die();
  const ssize_t written = next(fd, bytes, size);
  if (match) Die();
  return written;
}

ssize_t send(int fd, const void* bytes, size_t size, int flags) {
  using SendFn = ssize_t (*)(int, const void*, size_t, int);
  static const SendFn next = Next<SendFn>("send");
  const bool match = DataMatches("send", fd, bytes, size);
  if (match && !Point().after) Die();
  const ssize_t sent = next(fd, bytes, size, flags);
  if (match) Die();
  return sent;
}

int rename(const char* from, const char* to) {
  using RenameFn = int (*)(const char*, const char*);
  static const RenameFn next = Next<RenameFn>("rename");
  const bool match = Point().armed && Point().call == "rename" && PathMatches(to);
  if (match && !Point().after) Die();
  const int result = next(from, to);
  if (match) Die();
  return result;
}

}  // extern "C"
