#pragma once
// Why the update thread's network work ends before it is done. Every transfer, wait and download
// asks the same question between its steps, StopNow: should it stop now, and why?
//
// Two requests stop it, and either is enough:
//   - the player's: CancelRequested (base/run_state.h), raised when the window closes. It is
//     process-wide and reaches everything the update thread does, hashing and decompression too.
//   - the download phase's halt: raised once, by the first download of a run that fails, so that
//     the downloads in flight beside it end too, each within one piece of a body or one step of a
//     wait, keeping its partial file for the next run. Only that first failure is reported, once
//     every download has returned (download_share.h); a later one is only logged.
// Work outside a download phase (the manifest's fetch, the install screen's size query) has no
// halt; only the player stops it. A download's decompression (decompress.h), in the background or
// once the file is complete, asks about both within every read of its source, as does its wait
// for decompression memory; its transfer also calls a background one off on every way out. A
// patch's application (patch.h), which runs on the download's own thread, asks StopNow itself.
#include <atomic>

struct DownloadHalt {
  std::atomic<bool> raised{false};
};

enum class StopReason {
  None,    // go on
  Closed,  // the player closed the window
  Halted,  // another download of the phase failed
};

// The player's close is looked at first; `halt` may be null.
StopReason StopNow(const DownloadHalt* halt);
