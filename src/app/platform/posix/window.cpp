// The Linux launcher is headless: it has no window, so these do nothing.
#include "app/platform/window.h"

bool WindowSupported() { return false; }
void StartGraphics() {}
float ScreenDpiScale() { return 1.0f; }
bool CreateMainWindow(const WindowSettings&) { return false; }
void RunMessageLoop() {}
