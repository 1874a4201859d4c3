// Only Win32 and GDI+ calls for the main window; no rule of the launcher lives here.
#include "platform/window.h"

#include "platform/win32/win32.h"

#include <shellapi.h>
#include <objidl.h>
#include <gdiplus.h>

namespace {
const DWORD WindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
const UINT MsgUpdateDone = WM_APP + 1;
const UINT MsgVideoFrame = WM_APP + 2;
WindowCallbacks Callbacks;

HWND Window() { return static_cast<HWND>(MainWindow); }

void Paint(HWND hwnd, HDC dc) {
  RECT client = {0, 0, 0, 0};
  GetClientRect(hwnd, &client);
  if (Callbacks.paint) Callbacks.paint(dc, client.right - client.left, client.bottom - client.top);
}

LRESULT CALLBACK WindowProcedure(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Mouse positions are signed: with the mouse captured they may lie left of or above the client.
  const int x = static_cast<short>(LOWORD(lp));
  const int y = static_cast<short>(HIWORD(lp));
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      if (dc) Paint(hwnd, dc);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_PRINTCLIENT:
      Paint(hwnd, reinterpret_cast<HDC>(wp));
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_SIZE:
      if (Callbacks.size_changed) Callbacks.size_changed(wp == SIZE_MINIMIZED);
      return 0;
    case WM_TIMER:
      if (Callbacks.timer) Callbacks.timer();
      return 0;
    case WM_MOUSEMOVE:
      if (Callbacks.mouse_move) Callbacks.mouse_move(x, y);
      return 0;
    case WM_MOUSELEAVE:
      if (Callbacks.mouse_leave) Callbacks.mouse_leave();
      return 0;
    case WM_LBUTTONDOWN:
      if (Callbacks.left_down) Callbacks.left_down(x, y);
      return 0;
    case WM_LBUTTONUP:
      if (Callbacks.left_up) Callbacks.left_up(x, y);
      return 0;
    case WM_SETCURSOR:
      if (LOWORD(lp) == HTCLIENT && Callbacks.hand_cursor && Callbacks.hand_cursor()) {
        SetCursor(LoadCursorW(nullptr, IDC_HAND));
        return 1;
      }
      return DefWindowProcW(hwnd, msg, wp, lp);
    case WM_KEYDOWN:
      if (!Callbacks.key_down) return DefWindowProcW(hwnd, msg, wp, lp);
      Callbacks.key_down(wp == VK_RETURN ? WindowKey::Enter : wp == VK_ESCAPE ? WindowKey::Escape : WindowKey::Other);
      return 0;
    case WM_CLOSE:
      if (!Callbacks.close_requested || Callbacks.close_requested()) DestroyWindow(hwnd);
      else MessageBeep(MB_ICONWARNING);
      return 0;
    case MsgUpdateDone:
      if (Callbacks.update_done && Callbacks.update_done(static_cast<int>(wp))) DestroyWindow(hwnd);
      else InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case MsgVideoFrame:
      if (Callbacks.video_frame) Callbacks.video_frame();
      return 0;
    case WM_DESTROY:
      if (Callbacks.destroyed) Callbacks.destroyed();
      PostQuitMessage(0);
      return 0;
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

void InvalidateWindow() {
  if (MainWindow) InvalidateRect(Window(), nullptr, FALSE);
}

void TrackMouseLeave() {
  TRACKMOUSEEVENT track = {sizeof track, TME_LEAVE, Window(), 0};
  if (MainWindow) TrackMouseEvent(&track);
}

void CaptureMouse() {
  if (MainWindow) SetCapture(Window());
}

void ReleaseMouse() { ReleaseCapture(); }

void OpenWithShell(const std::wstring& target) {
  ShellExecuteW(Window(), L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void DestroyMainWindow() {
  if (MainWindow) DestroyWindow(Window());
}

void PostCloseRequest() {
  if (MainWindow) PostMessageW(Window(), WM_CLOSE, 0, 0);
}

void PostVideoFrame() {
  if (MainWindow) PostMessageW(Window(), MsgVideoFrame, 0, 0);
}

void PostUpdateDone(int result) {
  if (MainWindow) PostMessageW(static_cast<HWND>(MainWindow), MsgUpdateDone, static_cast<WPARAM>(result), 0);
}

bool QueryClientAreaAnimation(bool& on) {
  BOOL value = TRUE;
  if (!SystemParametersInfoW(SPI_GETCLIENTAREAANIMATION, 0, &value, 0)) return false;
  on = value != FALSE;
  return true;
}

bool MainWindowMinimised() { return MainWindow && IsIconic(static_cast<HWND>(MainWindow)); }
