// The headless launcher draws nothing and shows nothing. Its surfaces are plain memory and the
// blend is done in memory, so that the composition around them runs (and is tested) the same as
// on Windows.
#include "platform/graphics.h"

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

void ShowSurface(void*, const DibSurface&, int, int) {}
