// The headless launcher draws nothing and shows nothing. Its surfaces are plain memory and the
// blend is done in memory, so that the composition around them runs (and is tested) the same as
// on Windows.
#include "app/platform/graphics.h"

#include <cstring>
#include <new>

struct Picture {};

bool GraphicsSupported() { return false; }
int PictureWidth(const Picture*) { return 0; }
int PictureHeight(const Picture*) { return 0; }
Picture* LoadPictureResource(int) { return nullptr; }
void FreePicture(Picture*) {}
bool DrawOnBuffer(PixelBuffer, const DrawList&) { return false; }

bool CreateSurface(void*, int width, int height, DibSurface& surface) {
  surface = DibSurface();
  if (width <= 0 || height <= 0) return false;
  auto* pixels = new (std::nothrow) uint8_t[static_cast<size_t>(width) * height * 4]();
  if (!pixels) return false;
  surface.bitmap = pixels;
  surface.pixels = pixels;
  surface.width = width;
  surface.height = height;
  return true;
}

void FreeSurface(DibSurface& surface) {
  delete[] surface.pixels;
  surface = DibSurface();
}

void BlendAndShow(void*, DibSurface& scene, DibSurface& layer, int width, int height) {
  // Source-over with a premultiplied layer: scene × (1 − layer alpha) + layer, per byte.
  const size_t count = static_cast<size_t>(width) * height * 4;
  for (size_t i = 0; i < count; i += 4) {
    const unsigned keep = 255 - layer.pixels[i + 3];
    for (size_t k = 0; k < 4; ++k) {
      scene.pixels[i + k] = static_cast<uint8_t>(layer.pixels[i + k] + (scene.pixels[i + k] * keep + 127) / 255);
    }
  }
}
