#pragma once
// What the launcher decides when its window is asked to close or a run ends; the window (or the
// headless launcher) carries it out.

// A close request: refused (false) while an apply runs, so a half-applied folder is never left by
// the player; otherwise running work is asked to stop (CancelRequested) and the window may go.
bool CloseRequested();

// A run ended with `result`: the window closes after a self-update (10) and in --auto mode, where
// the process ends with the run's result; otherwise it is repainted (RedrawRequested).
bool UpdateDone(int result);
