#include "app/run_state.h"

#include "app/log.h"
#include "app/paths.h"

std::mutex StateLock;
RunStateRecord RunState;
std::atomic<bool> RedrawRequested{true};
std::atomic<bool> CancelRequested{false};
std::atomic<bool> InstalledPlayable{false};
std::atomic<uint64_t> WorkTotal{0};
std::atomic<uint64_t> WorkDone{0};
void (*StatusObserver)(uint32_t code, const std::wstring& text) = nullptr;

void SetStatus(uint32_t code, const std::wstring& text, double progress) {
  bool changed;
  {
    std::lock_guard<std::mutex> lock(StateLock);
    changed = text != RunState.StatusText || code != RunState.Status;
    RunState.Status = code;
    RunState.StatusText = text;
    RunState.Progress = progress;
    if (code == StatusReady) RunState.ReadySeen = true;
  }
  RedrawRequested.exchange(true);
  // Logged after leaving StateLock: the state and log locks are never held together.
  if (changed) {
    Log(L"[stare] %ls", text);
    if (StatusObserver) StatusObserver(code, text);
  }
}

int ReportError(int code, const std::wstring& text) {
  Log(L"EROARE %d: %ls", code, text);
  std::wstring message = text;
  if (code == ErrServer && PathExists(GameDir + InstalledTextName) && !PathExists(GameDir + JournalFileName)) {
    InstalledPlayable.exchange(true);
    message += L" Po\u021bi juca versiunea instalat\u0103.";
  }
  SetStatus(StatusFailed, message, -1.0);
  return code;
}

RunStateRecord SnapshotRunState() {
  std::lock_guard<std::mutex> lock(StateLock);
  return RunState;
}
