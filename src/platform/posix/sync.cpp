// Only POSIX/C++ threading calls. Every object shares one mutex and one condition variable: a
// waiter may watch several objects at once, and the few objects of this program are signalled
// rarely (a stop, a restore, one timer per frame).
#include "platform/sync.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

struct WaitObject {
  bool timer = false;
  bool signalled = false;
  bool armed = false;
  std::chrono::steady_clock::time_point due;
};

namespace {
std::mutex Lock;
std::condition_variable Changed;

// Called under Lock: a due timer becomes signalled.
bool IsSignalled(WaitObject* object, std::chrono::steady_clock::time_point now) {
  if (object->timer && object->armed && now >= object->due) {
    object->armed = false;
    object->signalled = true;
  }
  return object->signalled;
}
}  // namespace

WaitObject* CreateManualEvent(bool signalled) {
  WaitObject* event = new WaitObject;
  event->signalled = signalled;
  return event;
}

void SignalEvent(WaitObject* event) {
  std::lock_guard<std::mutex> lock(Lock);
  event->signalled = true;
  Changed.notify_all();
}

void ClearEvent(WaitObject* event) {
  std::lock_guard<std::mutex> lock(Lock);
  event->signalled = false;
}

WaitObject* CreatePacingTimer(bool) {
  WaitObject* timer = new WaitObject;
  timer->timer = true;
  return timer;
}

bool ArmTimer(WaitObject* timer, int64_t delay) {
  if (delay <= 0) return false;
  std::lock_guard<std::mutex> lock(Lock);
  timer->signalled = false;
  timer->armed = true;
  timer->due = std::chrono::steady_clock::now() + std::chrono::nanoseconds(delay * 100);
  return true;
}

int WaitForAny(WaitObject* const* objects, int count, uint32_t timeout_ms) {
  if (count < 1 || count > 8) return WaitFailed;
  const auto start = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> lock(Lock);
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    auto wake = std::chrono::steady_clock::time_point::max();
    for (int i = 0; i < count; ++i) {
      if (IsSignalled(objects[i], now)) {
        if (objects[i]->timer) objects[i]->signalled = false;  // the wait takes a timer's signal
        return i;
      }
      if (objects[i]->timer && objects[i]->armed && objects[i]->due < wake) wake = objects[i]->due;
    }
    if (timeout_ms != WaitForever) {
      const auto limit = start + std::chrono::milliseconds(timeout_ms);
      if (now >= limit) return WaitTimedOut;
      if (limit < wake) wake = limit;
    }
    if (wake == std::chrono::steady_clock::time_point::max()) {
      Changed.wait(lock);
    } else {
      Changed.wait_until(lock, wake);
    }
  }
}

void CloseWaitObject(WaitObject* object) { delete object; }
