#include "app/window_geometry.h"

void ScaleClientSize(float dpi_scale, int& width, int& height) {
  width = static_cast<int>(dpi_scale * 800);
  height = static_cast<int>(dpi_scale * 500);
}

ScreenRect CentredIn(const ScreenRect& work, int width, int height) {
  return {work.left + (work.width - width) / 2, work.top + (work.height - height) / 2, width, height};
}
