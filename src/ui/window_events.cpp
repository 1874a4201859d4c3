#include "ui/window_events.h"

#include "app/options.h"
#include "app/run_state.h"

bool CloseRequested() {
  if (SnapshotRunState().Status == StatusApplying) return false;
  CancelRequested.store(true);
  return true;
}

bool UpdateDone(int result) {
  if (result == 10 || LaunchOptions.AutoMode) return true;
  RedrawRequested.store(true);
  return false;
}
