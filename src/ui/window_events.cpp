/*
 * Turns pointer, key, timer and worker events into button actions and repaints. Hit tests feed
 * HoverButton and PressedButton, and a completed click goes through ButtonAction to the
 * ButtonActions table, whose entries start out null and do nothing until filled. Repaints take two
 * routes: Redraw marks the layer and invalidates the window at once, while RedrawRequested waits
 * for the next OnTimer.
 */
#include "ui/window_events.h"

#include "base/options.h"
#include "base/run_state.h"
#include "config.h"
#include "game/play.h"
#include "install/install_action.h"
#include "install/installation_run.h"
#include "platform/clock.h"
#include "ui/buttons.h"
#include "update/update_run.h"

int HoverButton = 0;
int PressedButton = 0;
bool LayerDirty = true;
double DownloadSpeed = 0;
uint64_t SpeedLastBytes = 0;
uint32_t SpeedLastTick = 0;
uint32_t SpeedLastStatus = 0;

ButtonActionTable ButtonActions;

namespace {
void Redraw() {
  LayerDirty = true;
  InvalidateWindow();
}

void Call(void (*action)()) {
  if (action) action();
}
}  // namespace

ButtonActionTable StandardButtonActions() {
  ButtonActionTable t;
  t.play = StartPlay;
  t.repair = [] { StartInstallationUpdateRun(true); };
  t.open_site = [] { OpenWithShell(SiteUrl); };
  t.close = PostCloseRequest;
  t.install = InstallAction;
  t.choose_folder = ChooseFolder;
  t.toggle_shortcut = ToggleShortcut;
  return t;
}

void ButtonAction(int button) {
  if (!ButtonEnabled(button)) return;
  switch (button) {
    case PlayButton: Call(InstallScreen ? ButtonActions.install : ButtonActions.play); break;
    case RepairButton: Call(ButtonActions.repair); break;
    case SiteButton: Call(ButtonActions.open_site); break;
    case ExitButton: Call(ButtonActions.close); break;
    case ChangeButton: Call(ButtonActions.choose_folder); break;
    case ShortcutButton: Call(ButtonActions.toggle_shortcut); break;
    default: return;
  }
  RedrawRequested.store(true);
}

void UpdateSpeedEstimate(uint32_t status, uint64_t bytes, uint32_t now_ms) {
  if (status != SpeedLastStatus) {
    DownloadSpeed = 0;
    SpeedLastStatus = status;
    SpeedLastBytes = bytes;
    SpeedLastTick = now_ms;
    return;
  }
  // Unsigned subtraction stays right when the tick wraps: from 0xFFFFFF00 to 0x00000100 is 512 ms.
  const uint32_t elapsed = now_ms - SpeedLastTick;
  // The baseline stays put on this return, so short timer steps add up until 500 ms have passed.
  if (elapsed < 500) return;
  // A byte count that went down gives 0 instead of a huge wrapped difference.
  double rate = bytes >= SpeedLastBytes ? static_cast<double>(bytes - SpeedLastBytes) * 1000.0 / elapsed : 0.0;
  // The first rate is taken whole, since mixing it with 0 would show only 30 % of it. Later, 1000
  // followed by a measured 2000 gives 1300.
  if (DownloadSpeed != 0) rate = DownloadSpeed * 0.7 + rate * 0.3;
  DownloadSpeed = rate;
  SpeedLastBytes = bytes;
  SpeedLastTick = now_ms;
}

// The exchange clears the request as it reads it, so several requests between two ticks cost one
// redraw.
void OnTimer() {
  const uint32_t status = SnapshotRunState().Status;
  UpdateSpeedEstimate(status, WorkDone.load(), static_cast<uint32_t>(MonotonicMs()));
  // In ready and failed nothing moves: the screen is drawn again only when asked. Nor on the
  // install screen, where no run has started and the status is still the first, busy-looking one:
  // redrawn ten times a second, the window would keep a processor busy, and under Wine the
  // folder dialog it owns would get no turn to paint.
  if (RedrawRequested.exchange(false) || (!InstallScreen && IsBusyStatus(status))) Redraw();
}

void OnMouseMove(int x, int y) {
  const int button = HitTest(x, y);
  if (button != HoverButton) {
    HoverButton = button;
    Redraw();
  }
  // Asked for on every move, because Windows ends leave tracking once it has reported a leave.
  TrackMouseLeave();
}

void OnMouseLeave() {
  HoverButton = 0;
  Redraw();
}

void OnLeftDown(int x, int y) {
  PressedButton = HitTest(x, y);
  // With the mouse captured, a release outside the window still reaches OnLeftUp, which clears the
  // pressed state.
  CaptureMouse();
  Redraw();
}

void OnLeftUp(int x, int y) {
  const int button = HitTest(x, y);
  const int pressed = PressedButton;
  // Cleared before the action runs, so events handled during the action find no button pressed.
  PressedButton = 0;
  ReleaseMouse();
  Redraw();
  // A press that ends outside the button it started on does nothing.
  if (button != 0 && button == pressed) ButtonAction(button);
}

bool WantsHandCursor() { return HoverButton != 0 && ButtonEnabled(HoverButton); }

void OnKeyDown(WindowKey key) {
  switch (key) {
    case WindowKey::Enter:
      if (!ButtonEnabled(PlayButton)) return;
      Call(InstallScreen ? ButtonActions.install : ButtonActions.play);
      RedrawRequested.store(true);
      return;
    case WindowKey::Escape:
      // Escape does not go through ButtonEnabled, so the running apply is checked here.
      if (!InstallScreen && SnapshotRunState().Status == StatusApplying) return;
      Call(ButtonActions.close);
      RedrawRequested.store(true);
      return;
    case WindowKey::Other:
      return;
  }
}

// LayerDirty is left alone: a new video frame does not require the interface layer to be drawn
// again.
void OnVideoFrame() { InvalidateWindow(); }

bool CloseRequested() { return StopUnlessApplying(); }

bool UpdateDone(int result) {
  if (result == LauncherRestarted || LaunchOptions.AutoMode) return true;
  RedrawRequested.store(true);
  return false;
}
