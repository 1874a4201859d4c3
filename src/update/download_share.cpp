#include "update/download_share.h"

#include "base/run_state.h"
#include "update/transfer.h"

int FailDownloads(DownloadShare& share, int code, const std::wstring& text) {
  {
    std::lock_guard<std::mutex> hold(share.lock);
    if (share.failure != 0) return code;
    share.failure = code;
    share.halt.raised.store(true);
  }
  return ReportError(code, text);
}

bool BusyAnswer(DownloadShare& share) {
  std::lock_guard<std::mutex> hold(share.lock);
  if (++share.busy > BusyLimit()) return false;
  ++share.pausing;
  return true;
}

void BusyPauseOver(DownloadShare& share) {
  std::lock_guard<std::mutex> hold(share.lock);
  --share.pausing;
}

bool WaitForServer(DownloadShare& share) {
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(share.lock);
      if (share.pausing == 0) return StopNow(&share.halt) == StopReason::None;
    }
    if (!SleepUnlessStopped(100, &share.halt)) return false;
  }
}
