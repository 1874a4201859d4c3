// Only Win32 time calls.
#include "platform/clock.h"

#include "platform/win32/win32.h"

LocalTime LocalTimeNow() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  return {st.wHour, st.wMinute, st.wSecond, st.wMilliseconds};
}

uint64_t MonotonicMs() { return GetTickCount64(); }

int64_t PreciseNow() {
  // The frequency is fixed at boot; the window and video threads may both ask first.
  static const double frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart);
  }();
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  return static_cast<int64_t>(static_cast<double>(counter.QuadPart) * 10000000.0 / frequency);
}

void OsSleep(uint32_t ms) { Sleep(ms); }
