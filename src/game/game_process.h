#pragma once
// Whether a program of the game folder runs, and the wait before an update replaces game files:
// files of a running game cannot be replaced safely.
#include <string>

// True when `image` (a program's full path) lies inside `folder` (ending in a separator):
// `image` lower-cased begins with `folder` lower-cased, with the system's Unicode lower-casing.
// Thanks to the separator a sibling folder whose name merely begins the same ("Joc2") is outside.
bool IsInFolder(const std::wstring& image, const std::wstring& folder);

// True when at least one running process has its executable file inside GameDir, in any of its
// subfolders too: the game, an auxiliary program of it or the runtime installer all hold the
// update. Processes the system does not let us inspect are not seen; when the processes cannot be
// listed at all the answer is false, and so it is while GameDir is not set.
bool IsGameRunning();

// Waits until no program of the game folder runs, looking once a second.
//  - 0 at once, the status untouched, when none runs; 0 as soon as the last one has closed.
//  - Otherwise status 3 (StatusWaiting) asks the player to close the game, and each second is
//    slept as ten steps of 100 ms with CancelRequested checked before each and after the last.
//  - 8 (ErrStopped, never reported) as soon as CancelRequested is seen.
//  - With --auto (AutoMode) nobody is there to close the game: once more than 30 s have passed,
//    error 5 (ErrGameOpen) is reported and returned. Without it the wait has no limit.
int WaitForGameToClose();
