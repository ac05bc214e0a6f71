// GetTickCount64 over the monotonic clock, which tests can move forward, and
// Sleep.
#include <errno.h>
#include <time.h>

#include <atomic>

#include "standin_hooks_posix.h"
#include "win32_posix.h"

namespace {

// Shared offset in milliseconds that GetTickCount64 adds to each reading; Sleep ignores it and
// waits in real time.
std::atomic<ULONGLONG> advancedBy{0};

}  // namespace

extern "C" {

void DralvoStandInAdvanceTickCount(unsigned long long milliseconds) { advancedBy += milliseconds; }

ULONGLONG WINAPI GetTickCount64(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // 2 s and 345678901 ns give 2000 + 345 = 2345, plus the offset.
  return static_cast<ULONGLONG>(now.tv_sec) * 1000 + static_cast<ULONGLONG>(now.tv_nsec) / 1000000 +
         advancedBy.load();
}

VOID WINAPI Sleep(DWORD milliseconds) {
  // The split keeps tv_nsec below one second, as nanosleep requires: 1500 becomes 1 s and
  // 500000000 ns.
  struct timespec wait = {static_cast<time_t>(milliseconds / 1000),
                          static_cast<long>(milliseconds % 1000) * 1000000L};
  // A signal leaves the unslept time in `wait`, so the retry sleeps only the remainder.
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

}  // extern "C"
