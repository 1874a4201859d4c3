// The baselines of the video benchmark (bench/video-bench.py), measured on the same display in the
// same run as the launcher: what showing one frame of the launcher's client size costs at the
// least. A window with the launcher's style and client size, and DIB sections of that size:
//   bitblt        one BitBlt of a frame to the window, flushed;
//   three steps   what a video frame costs the launcher's window at the least: the frame copied
//                 into the scene, the interface layer alpha-blended over it (per-pixel alpha, as
//                 the launcher's layer has), the scene copied to the window, flushed.
//   copy, blend   the first two of the three steps alone.
// Usage: vrn_blit_probe [COUNT [WIDTH HEIGHT]] (default 300 of 800 × 500). Prints "bitblt MS",
// "three-steps MS", "copy MS" and "blend MS", each the mean of COUNT in milliseconds after 20
// unmeasured.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {
double Milliseconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(to.QuadPart - from.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

// A top-down 32-bit section selected into a memory DC of its own; null pixels on failure.
struct Section {
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ previous = nullptr;
  uint8_t* pixels = nullptr;
  Section(HDC like, int width, int height) {
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    bitmap = CreateDIBSection(like, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    dc = CreateCompatibleDC(like);
    if (bitmap && dc && bits) {
      previous = SelectObject(dc, bitmap);
      pixels = static_cast<uint8_t*>(bits);
    }
  }
  ~Section() {
    if (previous) SelectObject(dc, previous);
    if (dc) DeleteDC(dc);
    if (bitmap) DeleteObject(bitmap);
  }
  Section(const Section&) = delete;
  Section& operator=(const Section&) = delete;
};

void PumpMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

// The mean of `count` runs of `body` after 20 unmeasured ones; messages are handled between runs
// as the launcher's window handles them between frames.
template <typename F>
double MeanMs(int count, F&& body) {
  for (int i = 0; i < 20; ++i) body();
  LARGE_INTEGER t0, t1;
  QueryPerformanceCounter(&t0);
  for (int i = 0; i < count; ++i) {
    body();
    PumpMessages();
  }
  QueryPerformanceCounter(&t1);
  return Milliseconds(t0, t1) / count;
}
}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 300;
  const int width = argc > 3 ? std::atoi(argv[2]) : 800;
  const int height = argc > 3 ? std::atoi(argv[3]) : 500;
  if (count <= 0 || width <= 0 || height <= 0) {
    std::fprintf(stderr, "usage: vrn_blit_probe [COUNT [WIDTH HEIGHT]]\n");
    return 2;
  }

  WNDCLASSW wc = {};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"VRN_BlitProbe";
  RegisterClassW(&wc);
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  RECT outer = {0, 0, width, height};
  AdjustWindowRectEx(&outer, style, FALSE, 0);
  HWND window = CreateWindowExW(0, wc.lpszClassName, L"blit probe", style, 40, 40, outer.right - outer.left,
                                outer.bottom - outer.top, nullptr, nullptr, wc.hInstance, nullptr);
  if (!window) {
    std::fprintf(stderr, "blit probe: no window (%lu)\n", GetLastError());
    return 1;
  }
  ShowWindow(window, SW_SHOWNORMAL);
  UpdateWindow(window);
  PumpMessages();
  HDC target = GetDC(window);
  Section frame(target, width, height), scene(target, width, height), layer(target, width, height);
  if (!frame.pixels || !scene.pixels || !layer.pixels) {
    std::fprintf(stderr, "blit probe: no DIB section\n");
    return 1;
  }
  const size_t bytes = static_cast<size_t>(width) * height * 4;
  for (size_t i = 0; i < bytes; ++i) frame.pixels[i] = static_cast<uint8_t>(i * 7 + i / 4096);
  // A premultiplied layer whose opacity runs down the rows, as the launcher's gradient does.
  for (int y = 0; y < height; ++y) {
    const uint8_t alpha = static_cast<uint8_t>(40 + 215 * y / height);
    for (int x = 0; x < width; ++x) {
      uint8_t* p = layer.pixels + (static_cast<size_t>(y) * width + x) * 4;
      p[0] = p[1] = p[2] = static_cast<uint8_t>(alpha / 8);
      p[3] = alpha;
    }
  }
  const BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};

  auto bitblt = [&] {
    BitBlt(target, 0, 0, width, height, frame.dc, 0, 0, SRCCOPY);
    GdiFlush();
  };
  auto three_steps = [&] {
    std::memcpy(scene.pixels, frame.pixels, bytes);
    AlphaBlend(scene.dc, 0, 0, width, height, layer.dc, 0, 0, width, height, blend);
    BitBlt(target, 0, 0, width, height, scene.dc, 0, 0, SRCCOPY);
    GdiFlush();
  };
  std::printf("bitblt %.4f\n", MeanMs(count, bitblt));
  std::printf("three-steps %.4f\n", MeanMs(count, three_steps));
  // The other two steps alone, to tell where the three steps' time goes.
  std::printf("copy %.4f\n", MeanMs(count, [&] { std::memcpy(scene.pixels, frame.pixels, bytes); }));
  std::printf("blend %.4f\n", MeanMs(count, [&] {
                AlphaBlend(scene.dc, 0, 0, width, height, layer.dc, 0, 0, width, height, blend);
                GdiFlush();
              }));
  ReleaseDC(window, target);
  DestroyWindow(window);
  return 0;
}
