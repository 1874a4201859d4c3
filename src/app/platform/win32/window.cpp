// Only Win32 and GDI+ calls for the main window; no rule of the launcher lives here.
#include "app/platform/window.h"

#include "app/platform/win32/win32.h"

#include <objidl.h>
#include <gdiplus.h>

namespace {
const DWORD WindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
const UINT MsgUpdateDone = WM_APP + 1;
WindowCallbacks Callbacks;
}

namespace {
LRESULT CALLBACK WindowProcedure(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CLOSE:
      if (!Callbacks.close_requested || Callbacks.close_requested()) DestroyWindow(hwnd);
      else MessageBeep(MB_ICONWARNING);
      return 0;
    case MsgUpdateDone:
      if (Callbacks.update_done && Callbacks.update_done(static_cast<int>(wp))) DestroyWindow(hwnd);
      else InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      FillRect(dc, &ps.rcPaint, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;
    default:
      return DefWindowProcW(hwnd, msg, wp, lp);
  }
}
}  // namespace

bool WindowSupported() { return true; }

ScreenRect PrimaryWorkArea() {
  RECT work = {0, 0, 0, 0};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  return {work.left, work.top, work.right - work.left, work.bottom - work.top};
}

void OuterWindowSize(int client_width, int client_height, int& width, int& height) {
  RECT r = {0, 0, client_width, client_height};
  AdjustWindowRectEx(&r, WindowStyle, FALSE, 0);
  width = r.right - r.left;
  height = r.bottom - r.top;
}

void StartGraphics() {
  // The token is never shut down: GDI+ lives as long as the process.
  static ULONG_PTR token = 0;
  Gdiplus::GdiplusStartupInput input;
  Gdiplus::GdiplusStartup(&token, &input, nullptr);
}

float ScreenDpiScale() {
  HDC screen = GetDC(nullptr);
  int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 96;
  if (screen) ReleaseDC(nullptr, screen);
  return static_cast<float>(dpi / 96.0);
}

bool CreateMainWindow(const WindowSettings& settings) {
  Callbacks = settings.callbacks;
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = WindowProcedure;
  wc.hInstance = instance;
  wc.hIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
  wc.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                             GetSystemMetrics(SM_CYSMICON), 0));
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = settings.class_name.c_str();
  if (!RegisterClassExW(&wc)) return false;

  const ScreenRect& at = settings.outer;
  HWND window = CreateWindowExW(0, settings.class_name.c_str(), settings.title.c_str(), WindowStyle, at.left, at.top,
                                at.width, at.height, nullptr, nullptr, instance, nullptr);
  if (!window) return false;
  MainWindow = window;
  ShowWindow(window, settings.minimised_inactive ? SW_SHOWMINNOACTIVE : settings.show_command);
  UpdateWindow(window);
  SetTimer(window, 1, settings.timer_ms, nullptr);
  return true;
}

void RunMessageLoop() {
  if (!MainWindow) return;
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void PostUpdateDone(int result) {
  if (MainWindow) PostMessageW(static_cast<HWND>(MainWindow), MsgUpdateDone, static_cast<WPARAM>(result), 0);
}
