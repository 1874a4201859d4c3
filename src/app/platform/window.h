#pragma once
// The main window: created once on the main thread, then the message loop runs until the
// window is destroyed. The headless Linux launcher has no window: WindowSupported() is false
// and the other calls do nothing.
#include <cstdint>
#include <string>

bool WindowSupported();

// The one top-level window (Windows: its HWND); null until it is created, and always on the
// headless launcher.
extern void* MainWindow;

// Starts the graphics library (GDI+) for the whole process.
void StartGraphics();

// Horizontal logical pixels per inch of the screen, divided by 96.
float ScreenDpiScale();

struct ScreenRect {
  int left = 0, top = 0, width = 0, height = 0;
};

// The primary screen's work area (without the task bar).
ScreenRect PrimaryWorkArea();

// The outer size of a window with caption, system menu and minimise box (no maximise box, no
// sizing border, no menu) whose client area is client_width x client_height pixels.
void OuterWindowSize(int client_width, int client_height, int& width, int& height);

// The launcher's decisions the window asks for; the window only carries them out.
struct WindowCallbacks {
  // A close was asked for (close box, Alt+F4, a worker). True: the window is destroyed; false:
  // it stays, with the warning beep.
  bool (*close_requested)() = nullptr;
  // An update run ended with `result` (the message PostUpdateDone sent). True: the window is
  // destroyed; false: it is repainted.
  bool (*update_done)(int result) = nullptr;
};

struct WindowSettings {
  std::wstring class_name;
  std::wstring title;
  ScreenRect outer;       // position and outer size, pixels
  int show_command = 0;   // as given to the program
  bool minimised_inactive = false;
  uint32_t timer_ms = 100;
  WindowCallbacks callbacks;
};

// Registers the class (icon 1, arrow cursor, no background), creates the window with caption,
// system menu and minimise box at settings.outer, shows and updates it, and starts timer 1.
// False when any step fails.
bool CreateMainWindow(const WindowSettings& settings);

// Runs the message loop until the window is gone.
void RunMessageLoop();

// Tells the window, from any thread, that an update run ended (Windows: posts MsgUpdateDone,
// WM_APP + 1, with the result). Without a window nothing happens.
void PostUpdateDone(int result);
