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

enum class WindowKey { Enter, Escape, Other };

// The launcher's decisions the window asks for; the window only carries them out. Each runs on
// the window thread. A null entry leaves that message to the system's default handling.
struct WindowCallbacks {
  // The client area must be painted: `context` is the device context to draw into (Windows:
  // an HDC), width × height the client size in pixels.
  void (*paint)(void* context, int width, int height) = nullptr;
  // The window timer (every timer_ms).
  void (*timer)() = nullptr;
  // Mouse input in client pixels. `left_down` and `left_up` are the left button.
  void (*mouse_move)(int x, int y) = nullptr;
  void (*mouse_leave)() = nullptr;
  void (*left_down)(int x, int y) = nullptr;
  void (*left_up)(int x, int y) = nullptr;
  // The pointer is over the client area: true shows the hand cursor, false the class's arrow.
  bool (*hand_cursor)() = nullptr;
  // A key went down; keys are never passed on to the system.
  void (*key_down)(WindowKey key) = nullptr;
  // The window was minimised (true) or given any other size (false).
  void (*size_changed)(bool minimised) = nullptr;
  // A close was asked for (close box, Alt+F4, a worker). True: the window is destroyed; false:
  // it stays, with the warning beep.
  bool (*close_requested)() = nullptr;
  // An update run ended with `result` (the message PostUpdateDone sent). True: the window is
  // destroyed; false: it is repainted.
  bool (*update_done)(int result) = nullptr;
  // A new video frame is ready (the message PostVideoFrame sent).
  void (*video_frame)() = nullptr;
  // The window is being destroyed; the message loop ends after this.
  void (*destroyed)() = nullptr;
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

// Window-thread requests.
// The whole client area is to be painted again, without erasing it first.
void InvalidateWindow();
// The mouse_leave callback is wanted once the pointer leaves the client area.
void TrackMouseLeave();
// All mouse input goes to the window until ReleaseMouse, even outside it.
void CaptureMouse();
void ReleaseMouse();
// Opens `target` (a web address) with the program the system chooses for it; the result is
// not known and not waited for.
void OpenWithShell(const std::wstring& target);

// Whether the player's system settings want animations inside windows (Windows:
// SPI_GETCLIENTAREAANIMATION). False when the setting cannot be read; `on` is then unchanged.
bool QueryClientAreaAnimation(bool& on);
// The main window exists and is minimised.
bool MainWindowMinimised();

// Destroys the main window at once, without asking the close callback; the message loop ends.
void DestroyMainWindow();
// From any thread: asks the window to close (Windows: posts WM_CLOSE), as the close box does.
void PostCloseRequest();
// Tells the window, from any thread, that a new video frame is ready (posts WM_APP + 2).
void PostVideoFrame();

// Tells the window, from any thread, that an update run ended (Windows: posts MsgUpdateDone,
// WM_APP + 1, with the result). Without a window nothing happens.
void PostUpdateDone(int result);
