#pragma once
// The interface drawn over the scene: the announcement band, the dark panel with the status
// line, progress bar and detail line, the version line and the buttons in all their looks; and
// the static layer beneath it (the darkening gradient and the logo). Both are written as drawing
// commands (platform/graphics.h) for a layer of the client's size in pixels. Geometry is in
// logical pixels of the 800 × 500 client area, scaled by DpiScale here.
#include <cstdint>
#include <string>

#include "base/run_state.h"
#include "install/install_view.h"
#include "platform/graphics.h"

// What one drawing of the interface shows: the run state, the counters and the window thread's
// state, taken together at its start.
struct ScreenState {
  RunStateRecord run;
  uint64_t work_total = 0;
  uint64_t work_done = 0;
  double download_speed = 0;  // bytes per second
  uint32_t tick_ms = 0;       // the system tick count: the phase of the moving segment
  bool install_screen = false;
  InstallViewRecord install;    // on the install screen only
  std::wstring launcher_folder;  // on the install screen only: LauncherFolder()
  int hover = 0;
  int pressed = 0;
  bool enabled[7] = {};  // by button number
};

// The state now: the run state under StateLock, the counters, the window thread's hover, press
// and speed, which buttons answer, and the tick count.
ScreenState TakeScreenState();

// One line of text in the box (x, y, width, height) at `size`, all logical pixels; "Segoe UI",
// or the system's generic sans-serif family where it has none. Cut with "…" when too long.
void DrawLabel(DrawList& list, const std::wstring& text, float x, float y, float width, float height, float size,
               bool bold, uint32_t colour, TextAlign align, Trimming trimming);

// The static layer for a width × height client: transparent, a vertical gradient of the dark
// colour 0x0D0907 that is light at the top, clearest at a third of the height and opaque at the
// bottom edge, and the logo (when there is one) across the top 800 × 300 logical pixels.
void DrawStaticLayer(DrawList& list, int width, int height, const Picture* logo);

// The whole interface for a width × height client.
void DrawScreen(DrawList& list, int width, int height, const ScreenState& state);

// The launcher screen's status line, progress bar and detail line.
void DrawLauncherPanel(DrawList& list, const ScreenState& state);

// How much of the bar is filled: the published progress, or while checking and downloading the
// share of the work done (never beyond 1). Negative: no known share.
double ProgressFraction(const ScreenState& state);

// The detail line: sizes while checking; sizes, speed and remaining time while downloading (speed
// and time only above 1 KiB/s); otherwise empty.
std::wstring DetailText(const ScreenState& state);

// "Versiunea jocului 1.4.2  ·  launcher r2", or "launcher r2" before a version is known.
std::wstring VersionLineText(const std::wstring& game_version);
