#pragma once
// The window's size and place: the logical client size scaled for the screen, centred in the
// work area.
#include "platform/window.h"

// The logical client size scaled to pixels, each truncated toward zero.
void ScaleClientSize(float dpi_scale, int& width, int& height);

// Where a window of the given outer size stands centred in the work area (halves truncated).
ScreenRect CentredIn(const ScreenRect& work, int width, int height);
