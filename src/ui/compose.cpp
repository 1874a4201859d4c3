#include "ui/compose.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/options.h"
#include "platform/clock.h"
#include "ui/screen.h"
#include "ui/window_events.h"

std::mutex VideoFrameLock;
VideoFrame SharedFrame;
std::vector<uint8_t> StillPicture;
int StillWidth = 0, StillHeight = 0;
Picture* LogoPicture = nullptr;
uint64_t LayerRebuilds = 0;
double LayerMsTotal = 0;
uint64_t ComposeCount = 0;
double ComposeMsTotal = 0;

DibSurface SceneSurface;
DibSurface LayerSurface;

namespace {
struct {
  std::vector<uint8_t> pixels;
  int width = 0, height = 0;
} StaticLayerCache;

// The scene where there is neither a frame nor a still picture: opaque 0x141814.
constexpr uint8_t FlatScene[4] = {0x14, 0x18, 0x14, 0xFF};

double MsSince(int64_t start) { return static_cast<double>(PreciseNow() - start) / 10000.0; }

void RebuildLayer(int width, int height) {
  const int64_t t0 = PreciseNow();
  const size_t bytes = static_cast<size_t>(width) * height * 4;
  if (StaticLayerCache.width != width || StaticLayerCache.height != height) {
    StaticLayerCache.pixels.assign(bytes, 0);
    DrawList list;
    DrawStaticLayer(list, width, height, LogoPicture);
    DrawOnBuffer({StaticLayerCache.pixels.data(), width, height}, list);
    StaticLayerCache.width = width;
    StaticLayerCache.height = height;
  }
  std::memcpy(LayerSurface.pixels, StaticLayerCache.pixels.data(), bytes);
  DrawList list;
  DrawScreen(list, width, height, TakeScreenState());
  DrawOnBuffer({LayerSurface.pixels, width, height}, list);
  LayerDirty = false;
  LayerMsTotal += MsSince(t0);
  ++LayerRebuilds;
}

// The newest video frame into the scene: copied when it has the client's size, else scaled
// bilinearly to fit. False when there is no usable frame; `blended` tells whether the interface
// layer is already over it.
bool SceneFromFrame(int width, int height, bool& blended) {
  std::lock_guard<std::mutex> lock(VideoFrameLock);
  const VideoFrame& f = SharedFrame;
  if (!f.ready || f.width == 0 || f.height == 0 ||
      f.pixels.size() < static_cast<size_t>(f.width) * f.height * 4) {
    return false;
  }
  if (f.width == static_cast<uint32_t>(width) && f.height == static_cast<uint32_t>(height)) {
    // Copied and blended in one pass: the interface layer over the frame, straight into the
    // scene.
    BlendLayer(SceneSurface.pixels, f.pixels.data(), LayerSurface.pixels, static_cast<size_t>(width) * height);
    blended = true;
    return true;
  }
  DrawList list;
  DrawCommand c;
  c.kind = DrawKind::Pixels;
  c.width = static_cast<float>(width);
  c.height = static_cast<float>(height);
  // The frame is only read; the drawing library's wrapper wants a writable pointer.
  c.source = {const_cast<uint8_t*>(f.pixels.data()), static_cast<int>(f.width), static_cast<int>(f.height)};
  c.source_width = static_cast<float>(f.width);
  c.source_height = static_cast<float>(f.height);
  c.interpolation = Interpolation::Bilinear;
  c.mirror_edges = true;
  c.replace = true;
  list.commands.push_back(std::move(c));
  DrawOnBuffer({SceneSurface.pixels, width, height}, list);
  return true;
}

// The still picture 1:1 into the scene, or the flat colour where there is none.
void SceneFromStill(int width, int height) {
  const int rows = StillPicture.empty() ? 0 : std::min(height, StillHeight);
  const int columns = StillPicture.empty() ? 0 : std::min(width, StillWidth);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = SceneSurface.pixels + static_cast<size_t>(y) * width * 4;
    int x = 0;
    if (y < rows) {
      std::memcpy(row, StillPicture.data() + static_cast<size_t>(y) * StillWidth * 4, static_cast<size_t>(columns) * 4);
      x = columns;
    }
    for (; x < width; ++x) std::memcpy(row + static_cast<size_t>(x) * 4, FlatScene, 4);
  }
}
}  // namespace

// The blend is done here rather than by the system's alpha blend, which costs several plain copies
// of the window (Wine's, measured: 1.7–2.1 ms for 800 × 500 against 0.24 ms for the copy to the
// window). Each x × keep / 255 is rounded exactly as t = x × keep + 128, (t + t / 256) / 256;
// the layer is premultiplied, so no sum passes 255.
namespace {
uint32_t BlendPixel(uint32_t below, uint32_t over) {
  const uint32_t keep = 255 - (over >> 24);
  uint32_t rb = (below & 0x00FF00FF) * keep + 0x00800080;
  rb = ((rb + ((rb >> 8) & 0x00FF00FF)) >> 8) & 0x00FF00FF;
  uint32_t ag = ((below >> 8) & 0x00FF00FF) * keep + 0x00800080;
  ag = (ag + ((ag >> 8) & 0x00FF00FF)) & 0xFF00FF00;
  return over + (rb | ag);
}

// Four pixels at a time in SSE2's 16-bit lanes (every x86-64 processor has them): about four
// times the speed of the pixel-by-pixel form, which is what lets a frame cost little more than
// its copy to the window.
size_t BlendFourAtATime(uint8_t* out, const uint8_t* below, const uint8_t* layer, size_t pixels) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128(), bias = _mm_set1_epi16(128), full = _mm_set1_epi16(255);
  size_t i = 0;
  for (; i + 4 <= pixels; i += 4) {
    const __m128i over = _mm_loadu_si128(reinterpret_cast<const __m128i*>(layer + i * 4));
    const __m128i under = _mm_loadu_si128(reinterpret_cast<const __m128i*>(below + i * 4));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(over, zero)) == 0xFFFF) {  // clear: the scene as it is
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i * 4), under);
      continue;
    }
    // Each pixel's alpha into its four 16-bit lanes.
    __m128i alpha = _mm_srli_epi32(over, 24);
    alpha = _mm_or_si128(alpha, _mm_slli_epi32(alpha, 16));
    const __m128i keep_lo = _mm_sub_epi16(full, _mm_unpacklo_epi32(alpha, alpha));
    const __m128i keep_hi = _mm_sub_epi16(full, _mm_unpackhi_epi32(alpha, alpha));
    __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(under, zero), keep_lo), bias);
    __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(under, zero), keep_hi), bias);
    lo = _mm_srli_epi16(_mm_add_epi16(lo, _mm_srli_epi16(lo, 8)), 8);
    hi = _mm_srli_epi16(_mm_add_epi16(hi, _mm_srli_epi16(hi, 8)), 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i * 4), _mm_add_epi8(over, _mm_packus_epi16(lo, hi)));
  }
  return i;
#else
  (void)out, (void)below, (void)layer, (void)pixels;
  return 0;
#endif
}
}  // namespace

void BlendLayer(uint8_t* out, const uint8_t* below, const uint8_t* layer, size_t pixels) {
  for (size_t i = BlendFourAtATime(out, below, layer, pixels); i < pixels; ++i) {
    uint32_t under, over;
    std::memcpy(&under, below + i * 4, 4);
    std::memcpy(&over, layer + i * 4, 4);
    const uint32_t result = BlendPixel(under, over);
    std::memcpy(out + i * 4, &result, 4);
  }
}

void PreparePictures() {
  if (Picture* jpeg = LoadPictureResource(StillPictureResource)) {
    std::vector<uint8_t> pixels(static_cast<size_t>(ClientWidth) * ClientHeight * 4, 0);
    DrawList list;
    DrawCommand c;
    c.kind = DrawKind::Picture;
    c.width = static_cast<float>(ClientWidth);
    c.height = static_cast<float>(ClientHeight);
    c.picture = jpeg;
    c.source_width = static_cast<float>(PictureWidth(jpeg));
    c.source_height = static_cast<float>(PictureHeight(jpeg));
    c.interpolation = Interpolation::HighQualityBicubic;
    c.half_pixel_offset = true;
    c.mirror_edges = true;
    list.commands.push_back(std::move(c));
    if (DrawOnBuffer({pixels.data(), ClientWidth, ClientHeight}, list)) {
      StillPicture = std::move(pixels);
      StillWidth = ClientWidth;
      StillHeight = ClientHeight;
    }
    FreePicture(jpeg);  // only its scaled copy is kept
  }
  LogoPicture = LoadPictureResource(LogoPictureResource);
}

bool EnsureSurface(DibSurface& surface, void* context, int width, int height) {
  if (surface.bitmap && surface.width == width && surface.height == height) return true;
  FreeSurface(surface);
  return CreateSurface(context, width, height, surface);
}

void ComposeWindow(void* context, int width, int height) {
  if (width <= 0 || height <= 0) return;
  const bool size_changed = !(LayerSurface.bitmap && LayerSurface.width == width && LayerSurface.height == height);
  if (!EnsureSurface(SceneSurface, context, width, height) || !EnsureSurface(LayerSurface, context, width, height)) {
    return;
  }
  if (LayerDirty || size_changed) RebuildLayer(width, height);

  const int64_t t1 = PreciseNow();
  bool blended = false;
  const bool composed = SceneFromFrame(width, height, blended);
  if (!composed) SceneFromStill(width, height);
  if (!blended) BlendLayer(SceneSurface.pixels, SceneSurface.pixels, LayerSurface.pixels, static_cast<size_t>(width) * height);
  ShowSurface(context, SceneSurface, width, height);
  if (composed) {
    ComposeMsTotal += MsSince(t1);
    ++ComposeCount;
  }
}
