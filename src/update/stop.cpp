/*
 * Turns the two stop flags into one reason, without waiting.
 */
#include "update/stop.h"

#include "base/run_state.h"

StopReason StopNow(const DownloadHalt* halt) {
  if (CancelRequested.load()) return StopReason::Closed;
  if (halt && halt->raised.load()) return StopReason::Halted;
  return StopReason::None;
}
