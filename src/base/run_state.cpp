/*
 * Publishes the progress of a run to other threads and settles the race between applying and
 * closing. Status changes are stored under StateLock by StoreStatus, then announced by
 * AnnounceStatus once the lock is released. Callers must not hold StateLock, because these
 * functions take it themselves and std::mutex is not recursive.
 */
#include "base/run_state.h"

#include "base/log.h"
#include "base/paths.h"
#include "base/texts.h"

std::mutex StateLock;
RunStateRecord RunState;
std::atomic<bool> RedrawRequested{true};
std::atomic<bool> CancelRequested{false};
std::atomic<bool> InstalledPlayable{false};
std::atomic<uint64_t> WorkTotal{0};
std::atomic<uint64_t> WorkDone{0};
void (*StatusObserver)(uint32_t code, const std::wstring& text) = nullptr;

namespace {
// Stores the status; StateLock is held. True when the code or the text changed.
bool StoreStatus(uint32_t code, const std::wstring& text, double progress) {
  // Compared before the fields are overwritten. Progress is left out, so a moving bar alone asks
  // for a redraw but adds no log line.
  const bool changed = text != RunState.StatusText || code != RunState.Status;
  RunState.Status = code;
  RunState.StatusText = text;
  RunState.Progress = progress;
  if (code == StatusReady) RunState.ReadySeen = true;
  return changed;
}

// What follows a status change, outside StateLock: the state and log locks are never held
// together.
void AnnounceStatus(bool changed, uint32_t code, const std::wstring& text) {
  RedrawRequested.exchange(true);
  if (changed) {
    Log(L"[stare] %ls", text);
    if (StatusObserver) StatusObserver(code, text);
  }
}
}  // namespace

void SetStatus(uint32_t code, const std::wstring& text, double progress) {
  bool changed;
  {
    std::lock_guard<std::mutex> lock(StateLock);
    changed = StoreStatus(code, text, progress);
  }
  AnnounceStatus(changed, code, text);
}

bool EnterApplying(const std::wstring& text) {
  bool changed;
  {
    std::lock_guard<std::mutex> lock(StateLock);
    // Checked under the same lock that publishes the status; otherwise a stop could be accepted
    // between the two and files would be replaced during a close.
    if (CancelRequested.load()) return false;
    changed = StoreStatus(StatusApplying, text, 1.0);
  }
  AnnounceStatus(changed, StatusApplying, text);
  return true;
}

bool StopUnlessApplying() {
  std::lock_guard<std::mutex> lock(StateLock);
  if (RunState.Status == StatusApplying) return false;
  CancelRequested.store(true);
  return true;
}

int ReportError(int code, const std::wstring& text) {
  Log(L"EROARE %d: %ls", code, text);
  std::wstring message = text;
  if (code == ErrServer && PathExists(GameDir + InstalledTextName) && !PathExists(GameDir + JournalFileName)) {
    // Set before the failure is published, so a thread that sees the offer in the text also finds
    // the flag raised.
    InstalledPlayable.exchange(true);
    message += Text(TextId::PlayInstalledHint);
  }
  SetStatus(StatusFailed, message, -1.0);
  return code;
}

RunStateRecord SnapshotRunState() {
  std::lock_guard<std::mutex> lock(StateLock);
  return RunState;
}
