#pragma once
// One update run: from the first connection to the final status, in a fixed order — an
// interrupted apply finished, the signed manifest fetched and checked against rollback, the
// launcher replaced when it must be, the game folder scanned, the changed contents downloaded,
// the game waited for, the apply — on a worker thread that only publishes through the run state.
#include <atomic>

#include "base/result_codes.h"

// The whole run on the calling thread; the first non-zero code of a step, or 0.
int RunUpdate(bool repair);

// What a run that ended up to date does on its thread before its result is published (the
// launcher records the folder it lives in). Null: nothing.
using AfterUpToDate = void (*)();

// What ends a run on its thread: logs "actualizare: cod N", calls `after_up_to_date` after a
// successful run, stores the result in ExitCode and tells the window (PostUpdateDone).
void FinishUpdateRun(int result, AfterUpToDate after_up_to_date);

// Starts a run on a thread of its own, unless one is still running (then false, and nothing
// changes). Clears CancelRequested and publishes the connecting status first. False too when no
// thread could be started: the status is then put back (or, with none to go back to, says so),
// the log says why, and the window is told the run ended with 8.
bool StartUpdateRun(bool repair, AfterUpToDate after_up_to_date);

// True from StartUpdateRun until the run's thread has published its result.
extern std::atomic<bool> UpdateRunning;
