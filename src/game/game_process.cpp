#include "game/game_process.h"

#include <cstdint>

#include "base/options.h"
#include "base/paths.h"
#include "base/run_state.h"
#include "base/texts.h"
#include "platform/clock.h"
#include "platform/os_calls.h"
#include "platform/process.h"
#include "platform/unicode.h"

namespace {
constexpr uint64_t AutoModeWaitLimitMs = 30000;

bool BeginsWithFolder(const std::wstring& image, const std::wstring& lower_folder) {
  return LowerCaseUnicode(image).starts_with(lower_folder);
}

struct FolderSearch {
  std::wstring lower_folder;
  bool found = false;
};

bool StopAtProgramInFolder(const std::wstring& image, void* context) {
  auto* search = static_cast<FolderSearch*>(context);
  search->found = BeginsWithFolder(image, search->lower_folder);
  return search->found;
}
}  // namespace

bool IsInFolder(const std::wstring& image, const std::wstring& folder) {
  return BeginsWithFolder(image, LowerCaseUnicode(folder));
}

bool IsGameRunning() {
  // An empty prefix would match every program and hold the update for ever.
  if (GameDir.empty()) return false;
  FolderSearch search{LowerCaseUnicode(GameDir)};
  return VisitProcessImages(StopAtProgramInFolder, &search) && search.found;
}

int WaitForGameToClose() {
  if (!IsGameRunning()) return 0;
  SetStatus(StatusWaiting, Text(TextId::GameOpenWaiting), -1.0);
  // Through the table, so that tests can run the limit down without waiting 30 s.
  const uint64_t start = OsCalls.monotonic_ms();
  while (IsGameRunning()) {
    if (LaunchOptions.AutoMode && OsCalls.monotonic_ms() - start > AutoModeWaitLimitMs) {
      return ReportError(ErrGameOpen, Text(TextId::GameStaysOpen));
    }
    for (int step = 0; step < 10; ++step) {
      if (CancelRequested) return ErrStopped;
      SleepMs(100);
    }
    if (CancelRequested) return ErrStopped;
  }
  return 0;
}
