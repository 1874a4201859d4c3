#pragma once
// Time services.
#include <cstdint>

struct LocalTime {
  unsigned hour, minute, second, millisecond;
};
// The local wall-clock time of day.
LocalTime LocalTimeNow();
// Milliseconds from an arbitrary start; never goes back.
uint64_t MonotonicMs();
// Every wait of the system sleeps through this (OsCalls.sleep_ms), so tests can record waits.
void SleepMs(uint32_t ms);
