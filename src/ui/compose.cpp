#include "ui/compose.h"

#include <algorithm>
#include <cstring>

#include "app/options.h"
#include "app/platform/clock.h"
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
// bilinearly to fit. False when there is no usable frame.
bool SceneFromFrame(int width, int height) {
  std::lock_guard<std::mutex> lock(VideoFrameLock);
  const VideoFrame& f = SharedFrame;
  if (!f.ready || f.width == 0 || f.height == 0 ||
      f.pixels.size() < static_cast<size_t>(f.width) * f.height * 4) {
    return false;
  }
  if (f.width == static_cast<uint32_t>(width) && f.height == static_cast<uint32_t>(height)) {
    std::memcpy(SceneSurface.pixels, f.pixels.data(), static_cast<size_t>(width) * height * 4);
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
  const bool composed = SceneFromFrame(width, height);
  if (!composed) SceneFromStill(width, height);
  BlendAndShow(context, SceneSurface, LayerSurface, width, height);
  if (composed) {
    ComposeMsTotal += MsSince(t1);
    ++ComposeCount;
  }
}
