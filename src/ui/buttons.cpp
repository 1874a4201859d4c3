#include "ui/buttons.h"

#include <mutex>

#include "base/options.h"
#include "base/run_state.h"
#include "base/texts.h"
#include "install/install_view.h"

namespace {
const ButtonPlace Buttons[ButtonCount] = {
    {604, 396, 172, 46, Text(TextId::PlayLabel)},
    {604, 450, 56, 30, Text(TextId::RepairLabel)},
    {662, 450, 56, 30, Text(TextId::SiteLabel)},
    {720, 450, 56, 30, Text(TextId::ExitLabel)},
    {500, 360, 84, 30, Text(TextId::ChangeLabel)},
    {24, 394, 250, 26, nullptr},
};
}  // namespace

const ButtonPlace& ButtonAt(int button) { return Buttons[button - 1]; }

int HitTest(int x, int y) {
  const float fx = static_cast<float>(x), fy = static_cast<float>(y);
  for (int button = 1; button <= ButtonCount; ++button) {
    if (!ButtonVisible(button)) continue;
    const ButtonPlace& b = ButtonAt(button);
    if (fx >= b.x * DpiScale && fx < (b.x + b.width) * DpiScale && fy >= b.y * DpiScale &&
        fy < (b.y + b.height) * DpiScale) {
      return button;
    }
  }
  return 0;
}

bool ButtonVisible(int button) {
  if (button < 1 || button > ButtonCount) return false;
  if (!InstallScreen) return button <= ExitButton;
  if (button == RepairButton) return false;
  if (button == ShortcutButton) {
    std::lock_guard<std::mutex> lock(StateLock);
    return !InstallView.TargetHasInstallation;
  }
  return true;
}

bool ButtonEnabled(int button) {
  if (!ButtonVisible(button)) return false;
  if (InstallScreen) return true;
  const RunStateRecord state = SnapshotRunState();
  switch (button) {
    case PlayButton:
      return (state.Status == StatusReady && state.ReadySeen) ||
             (state.Status == StatusFailed && InstalledPlayable.load());
    case RepairButton:
      return state.Status == StatusReady || state.Status == StatusFailed;
    case SiteButton:
      return true;
    case ExitButton:
      return state.Status != StatusApplying;
    default:
      return false;
  }
}
