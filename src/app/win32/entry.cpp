// The Windows GUI entry point.
#include <windows.h>

#include "app/startup.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int show_command) { return LauncherMain(show_command); }
