#pragma once
// Waitable objects for a thread that must react at once to another thread or to a due time:
// manual-reset events, one-shot pacing timers, and one wait on several of them (Windows: event
// and waitable-timer handles, WaitForMultipleObjects).
//
// Any thread may signal or clear an event; an object is closed only once no thread waits on it.
#include <cstdint>

struct WaitObject;

// A manual-reset event, signalled at creation when `signalled`; null when the system refuses.
WaitObject* CreateManualEvent(bool signalled);
void SignalEvent(WaitObject* event);
void ClearEvent(WaitObject* event);

// A timer that, once armed, becomes signalled when due and is cleared again by the wait that
// sees it. `high_resolution` asks for the system's high-resolution kind (Windows 10 1803 and
// later), which keeps a 33 ms interval without the system tick's 15.6 ms granularity. Null when
// the system refuses that kind.
WaitObject* CreatePacingTimer(bool high_resolution);
// Arms `timer` to become signalled once, `delay` (100 ns units, more than 0) from now. False
// when the system refuses.
bool ArmTimer(WaitObject* timer, int64_t delay);

inline constexpr uint32_t WaitForever = 0xFFFFFFFFu;
inline constexpr int WaitTimedOut = -1;
inline constexpr int WaitFailed = -2;
// Waits until one of `objects` (1 to 8) is signalled or `timeout_ms` (WaitForever: no limit) has
// passed. The index of a signalled object (the lowest when several are), WaitTimedOut, or
// WaitFailed when the wait itself failed.
int WaitForAny(WaitObject* const* objects, int count, uint32_t timeout_ms);

// Null is allowed.
void CloseWaitObject(WaitObject* object);
