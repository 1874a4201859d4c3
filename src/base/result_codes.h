#pragma once
// Every code a step, an update run or the process ends with: one set of numbers, since a step's
// code is the run's result and the run's result is the process's exit code.
enum ResultCode : int {
  UpToDate = 0,           // the game is up to date (or, for the process, the game was started)
  ErrLauncherStart = 1,   // the new launcher could not be started after a self-update
  ErrManifest = 2,        // the server's manifest was rejected; nothing was changed
  ErrServer = 3,          // the update server is unreachable, busy or incomplete
  ErrCorrupt = 4,         // a downloaded file was corrupt twice in a row
  ErrGameOpen = 5,        // the game is running and the update cannot finish
  ErrOlderVersion = 6,    // the server offers an older publication than the installed one
  ErrDisk = 7,            // a local file could not be written, replaced or read, or space is short
  ErrStopped = 8,         // stopped because the window was closed, or closed before any result;
                          // never reported
  LauncherRestarted = 10, // the new launcher runs; this process is to close
  InstallHandedOver = 11, // the install screen handed over to a launcher in another folder
  TestStopExit = 99,      // "--test-opreste-la-mutarea" ended the process in the middle of an apply
};
