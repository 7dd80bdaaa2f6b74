// Test support for the scenarios of the 32-bit Windows build under Wine:
// Debian's 32-bit Wine reads the clock through glibc's 64-bit-time entry
// points (__clock_gettime64, __gettimeofday64, __time64), which libfaketime
// 0.9.10 does not replace, so a pinned clock would not reach a 32-bit
// program. Preloaded ahead of libfaketime, this library answers them
// through the entry points that libfaketime does replace (clock_gettime,
// gettimeofday, time), widened: the pinned clock reaches 32-bit programs as
// it reaches 64-bit ones. The scenarios' dates lie well within 32-bit time.
//
// Built for both word sizes (testing/windows/CMakeLists.txt) so that one
// LD_PRELOAD entry through ld.so's $LIB serves every process of Wine; the
// 64-bit copy defines names that no 64-bit program calls.
#define _GNU_SOURCE
#include <stdint.h>
#include <sys/time.h>
#include <time.h>

// glibc's struct __timespec64 and struct __timeval64 on a 32-bit system.
struct vt_timespec64 {
  int64_t tv_sec;
  int32_t tv_nsec;
  int32_t padding;
};
struct vt_timeval64 {
  int64_t tv_sec;
  int64_t tv_usec;
};

int __clock_gettime64(clockid_t clock, struct vt_timespec64* now) {
  struct timespec narrow;
  const int result = clock_gettime(clock, &narrow);
  if (result == 0 && now != 0) {
    now->tv_sec = narrow.tv_sec;
    now->tv_nsec = (int32_t)narrow.tv_nsec;
    now->padding = 0;
  }
  return result;
}

int __gettimeofday64(struct vt_timeval64* now, void* zone) {
  struct timeval narrow;
  const int result = gettimeofday(&narrow, zone);
  if (result == 0 && now != 0) {
    now->tv_sec = narrow.tv_sec;
    now->tv_usec = narrow.tv_usec;
  }
  return result;
}

int64_t __time64(int64_t* now) {
  const int64_t seconds = time(0);
  if (now != 0) *now = seconds;
  return seconds;
}
