// The Windows GUI entry point.
#include "app/platform/win32/win32.h"
#include "app/startup.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int show_command) { return LauncherMain(show_command); }
