#pragma once
// The run state that workers publish and the window paints, with the status codes (the error
// codes are in result_codes.h).
//
// Workers never touch the window: they publish through SetStatus and ReportError under
// StateLock, raise RedrawRequested, and keep the atomic counters. The window thread takes a
// snapshot under StateLock before painting. StateLock is held only to copy values in or out.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "base/result_codes.h"

enum StatusCode : uint32_t {
  StatusConnecting = 0,
  StatusChecking = 1,
  StatusDownloading = 2,
  StatusWaiting = 3,
  StatusApplying = 4,
  StatusReady = 5,
  StatusFailed = 6,
  StatusStarting = 7,
};

// The codes in which work is under way and the screen moves: connecting, checking, downloading,
// waiting, applying and starting the game (not ready or failed).
inline bool IsBusyStatus(uint32_t status) { return status <= StatusApplying || status == StatusStarting; }

struct RunStateRecord {
  uint32_t Status = StatusConnecting;
  std::wstring StatusText;
  double Progress = -1.0;
  std::wstring GameVersionText;
  std::wstring AnnouncementText;
  bool ReadySeen = false;
};

extern std::mutex StateLock;
extern RunStateRecord RunState;  // guarded by StateLock
extern std::atomic<bool> RedrawRequested;
extern std::atomic<bool> CancelRequested;
extern std::atomic<bool> InstalledPlayable;
extern std::atomic<uint64_t> WorkTotal;
extern std::atomic<uint64_t> WorkDone;

// Told every status change that is logged, on the thread that made it, after StateLock is
// released; set once at start-up before any worker runs (the headless launcher prints them).
extern void (*StatusObserver)(uint32_t code, const std::wstring& text);

// Publishes code, text and progress; logs "[stare] <text>" only when the code or text changed.
void SetStatus(uint32_t code, const std::wstring& text, double progress);

// The apply and a close exclude each other: both decide under StateLock. EnterApplying publishes
// status 4 with `text` (progress 1.0) unless a stop was already asked for (false then: nothing may
// be applied). StopUnlessApplying sets CancelRequested unless status 4 is published (false then:
// files are being replaced, and the close must wait).
bool EnterApplying(const std::wstring& text);
bool StopUnlessApplying();

// Logs and publishes an error (status 6) and returns `code` unchanged. For ErrServer, when an
// installed game is present and no apply is pending, the text gains a sentence offering to play
// the installed version, and InstalledPlayable is set.
int ReportError(int code, const std::wstring& text);

// A copy of RunState taken under StateLock.
RunStateRecord SnapshotRunState();
