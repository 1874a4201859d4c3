#include "update/download_share.h"

#include "base/format.h"
#include "base/log.h"
#include "base/options.h"
#include "base/run_state.h"
#include "base/texts.h"
#include "update/transfer.h"

int FailDownloads(DownloadShare& share, int code, const std::wstring& text, const std::string& path) {
  std::lock_guard<std::mutex> hold(share.lock);
  if (share.failure != 0) {
    Log(L"descarcare: %hs a esuat (cod %d) dupa oprire", path, code);
    return code;
  }
  share.failure = code;
  share.failure_text = text;
  share.halt.raised.store(true);
  Log(L"descarcare: %hs a esuat (cod %d), opresc celelalte descarcari", path, code);
  return code;
}

int ReportFailure(DownloadShare& share, int result) {
  int code = 0;
  std::wstring text;
  {
    std::lock_guard<std::mutex> hold(share.lock);
    code = share.failure;
    text = share.failure_text;
  }
  return code != 0 ? ReportError(code, text) : result;
}

void Publish(DownloadShare& share, uint32_t code, const std::wstring& text) {
  std::lock_guard<std::mutex> hold(share.lock);
  if (!share.halt.raised.load()) SetStatus(code, text, -1.0);
}

bool ServerWaitAhead(DownloadShare& share, const ServerTurn& turn) {
  std::lock_guard<std::mutex> hold(share.lock);
  return share.pausing || (share.trying && !turn.trial);
}

bool WaitForServer(DownloadShare& share, ServerTurn& turn) {
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(share.lock);
      if (!share.pausing && (!share.trying || turn.trial)) {
        turn.pauses_seen = share.pauses;
        return StopNow(&share.halt) == StopReason::None;
      }
    }
    if (!SleepUnlessStopped(100, &share.halt)) return false;
  }
}

BusyCost BusyAnswer(DownloadShare& share, ServerTurn& turn) {
  std::lock_guard<std::mutex> hold(share.lock);
  // After the halt nothing waits: the download ends at its next look at the server.
  if (turn.pauses_seen < share.pauses || share.halt.raised.load()) return BusyCost::Free;
  if (++share.pauses > BusyLimit()) {
    share.pausing = true;  // the caller fails: no request starts before the halt
    return BusyCost::TooMany;
  }
  // The trial, if this was it, ends with the pause it began.
  share.trying = false;
  turn.trial = false;
  share.pausing = true;
  Log(L"descarcare: serverul e ocupat, pauza %d din %d", share.pauses, BusyLimit());
  return BusyCost::Pause;
}

bool SitOutPause(DownloadShare& share, ServerTurn& turn) {
  const int seconds = LaunchOptions.BusyPauseSeconds;
  Publish(share, StatusWaiting, FormatText(Text(TextId::BusyRetry), seconds));
  const bool waited = SleepUnlessStopped(seconds * 1000, &share.halt);
  std::lock_guard<std::mutex> hold(share.lock);
  share.pausing = false;
  share.trying = true;
  turn.trial = true;
  return waited;
}

void ServerAnswered(DownloadShare& share, ServerTurn& turn) {
  if (!turn.trial) return;
  std::lock_guard<std::mutex> hold(share.lock);
  share.trying = false;
  turn.trial = false;
}
