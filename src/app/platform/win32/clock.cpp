// Only Win32 time calls.
#include "app/platform/clock.h"

#include "app/platform/win32/win32.h"

LocalTime LocalTimeNow() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  return {st.wHour, st.wMinute, st.wSecond, st.wMilliseconds};
}

uint64_t MonotonicMs() { return GetTickCount64(); }

void OsSleep(uint32_t ms) { Sleep(ms); }
