// The Linux launcher is headless: it has no window, so these do nothing.
#include "platform/window.h"

bool WindowSupported() { return false; }
void StartGraphics() {}
float ScreenDpiScale() { return 1.0f; }
ScreenRect PrimaryWorkArea() { return ScreenRect(); }
void OuterWindowSize(int client_width, int client_height, int& width, int& height) {
  width = client_width;
  height = client_height;
}
bool CreateMainWindow(const WindowSettings&) { return false; }
void RunMessageLoop() {}
void PostUpdateDone(int) {}
void InvalidateWindow() {}
void TrackMouseLeave() {}
void CaptureMouse() {}
void ReleaseMouse() {}
void OpenWithShell(const std::wstring&) {}
void DestroyMainWindow() {}
void PostCloseRequest() {}
void PostVideoFrame() {}
bool QueryClientAreaAnimation(bool&) { return false; }
bool MainWindowMinimised() { return false; }
