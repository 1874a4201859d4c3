#pragma once
// What the downloads of one run share, however many are in flight: one view of the server (a busy
// answer pausing every download, and the pauses, not the answers, counted for the run), the first
// failure with the halt it raises (stop.h), and the decompression memory.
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
  // Busy pauses begun so far. A busy answer to a request sent before the latest of them began
  // costs nothing: every download in flight gets one when the server is busy, and it is one pause.
  int pauses = 0;
  bool pausing = false;  // a download sits out a pause; no request starts meanwhile
  bool trying = false;   // after a pause, one download tries the server before the others
  int failure = 0;       // the code of the first failure; 0 while none
  std::wstring failure_text;
  DecompressionMemory memory;
};

// One download's place among the busy pauses.
struct ServerTurn {
  int pauses_seen = 0;  // pauses begun when its latest request was sent
  bool trial = false;   // it tries the server first after the pause it sat out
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

// Whether a request now would wait for a busy pause (WaitForServer).
bool ServerWaitAhead(DownloadShare& share, const ServerTurn& turn);

// Before a request: waits, in the steps of every wait, while a download sits out a busy pause or
// another tries the server first after it; then notes the request in `turn`. False when a stop
// request ended the wait.
bool WaitForServer(DownloadShare& share, ServerTurn& turn);

enum class BusyCost {
  Free,     // the request was sent before the current pause began (or the halt is raised): wait
            // for that pause
  Pause,    // a new pause, which the caller sits out (SitOutPause)
  TooMany,  // the pause would be one past BusyLimit: the caller fails
};
// A busy answer to the request noted in `turn`.
BusyCost BusyAnswer(DownloadShare& share, ServerTurn& turn);

// Shows the busy text and waits BusyPauseSeconds in steps; then the caller tries the server first.
// False when a stop request ended the wait.
bool SitOutPause(DownloadShare& share, ServerTurn& turn);

// Any answer but a busy one to the request noted in `turn`, or its download's end: when it was
// the trial after a pause, the others may go.
void ServerAnswered(DownloadShare& share, ServerTurn& turn);
