#include "app/headless.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>
#include <string>

#include "base/format.h"
#include "base/options.h"
#include "base/run_state.h"
#include "install/installation_run.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/unicode.h"
#include "ui/window_events.h"
#include "update/update_run.h"

namespace {
// The speed is measured over the last two seconds, so that it follows a changing network.
constexpr uint64_t SpeedWindowMs = 2000;
constexpr uint32_t TickMs = 100;

struct Sample {
  uint64_t at_ms;
  uint64_t done;
};

// Every status text, in order: a run can pass through several between two looks at the state.
std::mutex ShownLock;
std::vector<std::wstring> Unshown;
void NoteStatus(uint32_t, const std::wstring& text) {
  std::lock_guard<std::mutex> lock(ShownLock);
  Unshown.push_back(text);
}
std::vector<std::wstring> TakeUnshown() {
  std::lock_guard<std::mutex> lock(ShownLock);
  std::vector<std::wstring> texts;
  texts.swap(Unshown);
  return texts;
}
}  // namespace

std::wstring ProgressLine(uint64_t done, uint64_t total, double bytes_per_second) {
  std::wstring line = SizeText(done) + L" / " + SizeText(total);
  if (bytes_per_second >= 1.0) {
    line += L", " + SizeText(static_cast<uint64_t>(bytes_per_second)) + L"/s";
    if (total > done) {
      const uint64_t seconds = static_cast<uint64_t>(static_cast<double>(total - done) / bytes_per_second);
      line += FormatText(L", mai sunt %llu:%02llu", seconds / 60, seconds % 60);
    }
  }
  return line;
}

int RunHeadless(bool repair) {
  WatchStopSignals();
  const bool terminal = StandardErrorIsTerminal();
  StatusObserver = NoteStatus;
  // A run whose thread could not start has published why: the loop below prints it and ends.
  StartInstallationUpdateRun(repair);
  bool progress_drawn = false, stop_pending = false;
  std::deque<Sample> samples;
  for (;;) {
    if (TakeStopSignal()) stop_pending = true;
    // Refused while files are being replaced: the request waits until that is done. Once taken,
    // the process ends at once, as a closed window ends it: a transfer that waits for a silent
    // server would otherwise hold it for the whole time-out.
    if (stop_pending && CloseRequested()) break;
    const bool running = UpdateRunning.load();
    const RunStateRecord state = SnapshotRunState();
    const std::vector<std::wstring> texts = TakeUnshown();
    if (!texts.empty()) {
      if (progress_drawn) WriteStandardError("\r\x1b[K", false);
      progress_drawn = false;
      for (const std::wstring& text : texts) WriteStandardError(ToUtf8(text));
      samples.clear();
    }
    const uint64_t total = WorkTotal.load(), done = WorkDone.load();
    if (terminal && running && total > 0 &&
        (state.Status == StatusChecking || state.Status == StatusDownloading)) {
      const uint64_t now = MonotonicMs();
      if (!samples.empty() && done < samples.back().done) samples.clear();  // a new phase counts anew
      samples.push_back({now, done});
      while (samples.size() > 1 && now - samples.front().at_ms > SpeedWindowMs) samples.pop_front();
      const double seconds = static_cast<double>(now - samples.front().at_ms) / 1000.0;
      const double speed = seconds > 0.5 ? static_cast<double>(done - samples.front().done) / seconds : 0.0;
      WriteStandardError("\r\x1b[K" + ToUtf8(ProgressLine(done, total, speed)), false);
      progress_drawn = true;
    }
    if (!running) break;
    SleepMs(TickMs);
  }
  if (progress_drawn) WriteStandardError("\r\x1b[K", false);
  return ExitCode.load();
}
