#pragma once
// What the downloads of one run share, however many are in flight: one view of the server (its
// busy answers counted once for the run, a busy answer pausing every download), the first
// failure with the halt it raises (stop.h), and the decompression memory.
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
  int failure = 0;  // the code the first failure reported; 0 while none
  DecompressionMemory memory;
};

// Reports the failure that ends the download phase (ReportError, and the halt raised) when it is
// the first; a later one is not reported. Returns `code`.
int FailDownloads(DownloadShare& share, int code, const std::wstring& text);

// A busy answer, counted for the run. False when that was one too many (BusyLimit; the caller
// fails). Else the caller is pausing: no download starts a request until it calls BusyPauseOver.
bool BusyAnswer(DownloadShare& share);
void BusyPauseOver(DownloadShare& share);

// Before a request: waits, in the steps of every wait, while a download waits out a busy answer.
// False when a stop request ended the wait.
bool WaitForServer(DownloadShare& share);
