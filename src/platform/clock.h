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
// A monotonic clock in units of 100 ns, as precise as the system allows (Windows: the
// performance counter); for timing frames and paints.
int64_t PreciseNow();
// Every wait of the system sleeps through this (OsCalls.sleep_ms), so tests can record waits.
void SleepMs(uint32_t ms);
