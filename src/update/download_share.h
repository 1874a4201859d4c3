#pragma once
// What the downloads of one run share, however many are in flight: one view of the server (its
// busy answers counted once for the run, a busy answer pausing every download), the first failure
// with the halt it raises (stop.h), and the decompression memory.
//
// The first failure is only recorded: the downloads beside it are still winding down, and one
// that published a wait after the error was shown would leave the screen on it. Once the halt is
// raised no download publishes a status (Publish), and the run reports the failure once, after
// every download has returned (ReportFailure).
#include <cstdint>
#include <mutex>
#include <string>

#include "update/decompression_memory.h"
#include "update/stop.h"

struct DownloadShare {
  // Raised by the first failure that ends the run.
  DownloadHalt halt;

  std::mutex lock;
  int busy = 0;     // busy answers of the run so far
  int pausing = 0;  // downloads waiting out a busy answer; no request starts meanwhile
  int failure = 0;  // the code of the first failure; 0 while none
  std::wstring failure_text;
  DecompressionMemory memory;
};

// Records the failure that ends the download phase and raises the halt when it is the first; a
// later one is only logged with its code and `path` (the manifest path). Nothing is shown yet.
// Returns `code`.
int FailDownloads(DownloadShare& share, int code, const std::wstring& text, const std::string& path);

// Once every download of the share has returned: reports the first failure (ReportError) and
// returns its code; `result` when none was recorded.
int ReportFailure(DownloadShare& share, int result);

// SetStatus unless the halt is raised. Decided under the share's lock, which FailDownloads raises
// the halt under: nothing a download publishes can come after the halt.
void Publish(DownloadShare& share, uint32_t code, const std::wstring& text);

// A busy answer, counted for the run. False when that was one too many (BusyLimit; the caller
// fails). Else the caller is pausing: it calls SitOutPause, and no download starts a request
// meanwhile.
bool BusyAnswer(DownloadShare& share);

// Shows the busy text and waits BusyPauseSeconds in steps; false when a stop request ended the
// wait.
bool SitOutPause(DownloadShare& share);

// Before a request: waits, in the steps of every wait, while a download waits out a busy answer.
// False when a stop request ended the wait.
bool WaitForServer(DownloadShare& share);
