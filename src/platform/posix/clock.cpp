// Only POSIX time calls.
#include "platform/clock.h"

#include <ctime>

LocalTime LocalTimeNow() {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  ::localtime_r(&ts.tv_sec, &tm);
  return {static_cast<unsigned>(tm.tm_hour), static_cast<unsigned>(tm.tm_min), static_cast<unsigned>(tm.tm_sec),
          static_cast<unsigned>(ts.tv_nsec / 1000000)};
}

uint64_t MonotonicMs() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

void OsSleep(uint32_t ms) {
  struct timespec ts = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // A signal can end the sleep early; nanosleep then writes the time left into ts, so the next
  // round sleeps only the remainder rather than the whole wait again.
  while (::nanosleep(&ts, &ts) != 0) {
  }
}

int64_t PreciseNow() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // Counts in units of 100 ns: 2 s and 500 ns give 20000005.
  return static_cast<int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
}
