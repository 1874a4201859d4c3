#pragma once
#include <cstdint>
#include <string>

// The Linux launcher without a window: one update run, as --auto runs it, with every status text
// on standard error and, on a terminal, one progress line redrawn in place. Ctrl-C or SIGTERM asks
// the run to stop, except while files are being replaced, which finishes first.

// Runs the update and returns its result (the process's exit code): ErrStopped when a stop
// request ended it, as a closed window ends the Windows launcher, without waiting for the run's
// thread.
int RunHeadless(bool repair);

// The progress line: done / total, speed and the time left, e.g.
// "12,3 MB / 100,0 MB, 4,5 MB/s, mai sunt 0:20"; without a speed yet, only the sizes.
std::wstring ProgressLine(uint64_t done, uint64_t total, double bytes_per_second);
