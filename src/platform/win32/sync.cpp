// Only Win32 calls: events, waitable timers, WaitForMultipleObjects.
#include "platform/sync.h"

#include <windows.h>

namespace {
// A WaitObject is the handle itself under another type; it is never dereferenced.
HANDLE H(WaitObject* object) { return reinterpret_cast<HANDLE>(object); }
}  // namespace

// Manual reset: once signalled it releases every waiter until ClearEvent.
WaitObject* CreateManualEvent(bool signalled) {
  return reinterpret_cast<WaitObject*>(CreateEventW(nullptr, TRUE, signalled ? TRUE : FALSE, nullptr));
}

void SignalEvent(WaitObject* event) { SetEvent(H(event)); }
void ClearEvent(WaitObject* event) { ResetEvent(H(event)); }

// Null if the system refuses, as a Windows without high-resolution timers does. Without the
// manual-reset flag, a satisfied wait also resets the timer.
WaitObject* CreatePacingTimer(bool high_resolution) {
  HANDLE timer = high_resolution
                     ? CreateWaitableTimerExW(nullptr, nullptr, 0x00000002 /* high resolution */, TIMER_ALL_ACCESS)
                     : CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
  return reinterpret_cast<WaitObject*>(timer);
}

// Counts in 100 ns units, so 10 ms is 100,000. The timer fires once per call.
bool ArmTimer(WaitObject* timer, int64_t delay) {
  LARGE_INTEGER due;
  due.QuadPart = -delay;  // negative: relative to now
  return SetWaitableTimer(H(timer), &due, 0, nullptr, nullptr, FALSE) != 0;
}

int WaitForAny(WaitObject* const* objects, int count, uint32_t timeout_ms) {
  if (count < 1 || count > 8) return WaitFailed;
  HANDLE handles[8];
  for (int i = 0; i < count; ++i) handles[i] = H(objects[i]);
  const DWORD r = WaitForMultipleObjects(static_cast<DWORD>(count), handles, FALSE, timeout_ms);
  // With two objects, 0 or 1 is the lowest signalled index; WAIT_TIMEOUT is 258 and falls through.
  if (r < WAIT_OBJECT_0 + static_cast<DWORD>(count)) return static_cast<int>(r - WAIT_OBJECT_0);
  return r == WAIT_TIMEOUT ? WaitTimedOut : WaitFailed;
}

void CloseWaitObject(WaitObject* object) {
  if (object) CloseHandle(H(object));
}
