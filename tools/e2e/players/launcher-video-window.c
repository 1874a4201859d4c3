/* The helper of tools/e2e/players/launcher-video.py: minimises and restores the launcher's window as
   the taskbar would. Under Xvfb there is no window manager, and an X request to iconify a window
   (xdotool windowminimize) is a request to the window manager; ShowWindow from another process
   sends the window the same WM_SIZE that a click on the minimise box does. Built by the Windows
   tree (vrn_video_window), which passes it to the test.

     window minimise|restore|state CLASS

   CLASS is the window class's name (ASCII, unlike the title, which a command line may not carry
   unchanged through Wine). Prints "iconic 1" or "iconic 0" as IsIconic sees the window
   afterwards. The exit status is 0 when the window exists, 1 with a reason on standard error when
   not. */
#include <windows.h>
#include <stdio.h>
#include <wchar.h>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    fwprintf(stderr, L"usage: window minimise|restore|state CLASS\n");
    return 2;
  }
  HWND window = FindWindowW(argv[2], NULL);
  if (!window) {
    fwprintf(stderr, L"window: no window of class \"%ls\"\n", argv[2]);
    return 1;
  }
  if (wcscmp(argv[1], L"minimise") == 0) {
    ShowWindow(window, SW_MINIMIZE);
  } else if (wcscmp(argv[1], L"restore") == 0) {
    ShowWindow(window, SW_RESTORE);
  } else if (wcscmp(argv[1], L"state") != 0) {
    fwprintf(stderr, L"window: unknown action \"%ls\"\n", argv[1]);
    return 2;
  }
  printf("iconic %d\n", IsIconic(window) ? 1 : 0);
  return 0;
}
