#pragma once
// What the window does with input, its timer and the workers' messages: the decisions behind the
// window procedure, which only carries them out. Everything here runs on the window thread.
#include <cstdint>

#include "platform/window.h"

// Window-thread state (no lock).
extern int HoverButton;     // the button under the pointer, 0 for none
extern int PressedButton;   // the button the left button went down on, 0 for none
extern bool LayerDirty;     // the interface layer must be drawn again at the next paint
// The download-speed estimate that the detail line shows, in bytes per second, and what it was
// last measured from.
extern double DownloadSpeed;
extern uint64_t SpeedLastBytes;
extern uint32_t SpeedLastTick;
extern uint32_t SpeedLastStatus;

// What pressing each button does, so that tests can watch it. Entries left null do nothing.
struct ButtonActionTable {
  void (*play)() = nullptr;           // launcher screen, Play (and Enter)
  void (*repair)() = nullptr;         // launcher screen, Repair
  void (*open_site)() = nullptr;      // Site
  void (*close)() = nullptr;          // Exit
  void (*install)() = nullptr;        // install screen, Install or Open (and Enter)
  void (*choose_folder)() = nullptr;  // install screen, Change…
  void (*toggle_shortcut)() = nullptr;  // install screen, the desktop-shortcut switch
};
extern ButtonActionTable ButtonActions;
// The table the launcher runs with: Play starts the game, Repair a repairing update run, Site
// opens the web site, Exit asks the window to close; on the install screen the main button
// installs or opens, Change… picks a folder and the switch toggles the desktop shortcut.
ButtonActionTable StandardButtonActions();

// Acts for `button` when it is enabled, then asks for a redraw; otherwise does nothing.
void ButtonAction(int button);

// One step of the speed estimate at tick `now_ms` with `bytes` done in status `status`: a new
// status starts it again from 0; after at least 500 ms the rate since the last step is mixed in
// (70 % old, 30 % new).
void UpdateSpeedEstimate(uint32_t status, uint64_t bytes, uint32_t now_ms);

// The window's callbacks.
void OnTimer();
void OnMouseMove(int x, int y);
void OnMouseLeave();
void OnLeftDown(int x, int y);
void OnLeftUp(int x, int y);
bool WantsHandCursor();
void OnKeyDown(WindowKey key);
void OnVideoFrame();

// A close request: refused (false) while an apply runs, so a half-applied folder is never left by
// the player; otherwise running work is asked to stop (CancelRequested) and the window may go.
bool CloseRequested();

// A run ended with `result`: the window closes after a self-update (10) and in --auto mode, where
// the process ends with the run's result; otherwise it is repainted (RedrawRequested).
bool UpdateDone(int result);
