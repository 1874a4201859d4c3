#pragma once
// The picture in the client area, built from three layers, bottom to top: the scene (the newest
// video frame, else the still picture), the static layer (the darkening gradient and the logo) and
// the interface. The static layer and the interface together form the interface layer, kept
// between paints and drawn again only when LayerDirty is set or the client size changed; the
// static layer itself is drawn once per size. A new video frame alone therefore costs one frame
// copy, one blend and one copy to the window.
//
// Everything here runs on the window thread, except that the video thread fills SharedFrame
// under VideoFrameLock.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/graphics.h"

// The newest decoded video frame: width × height pixels, 32-bit RGB (blue, green, red and a byte
// without meaning), rows from the top. The video thread replaces it by exchanging buffers, so a
// paint never sees half a frame; `ready` is false until the first frame and after a failure.
struct VideoFrame {
  std::vector<uint8_t> pixels;
  uint32_t width = 0;
  uint32_t height = 0;
  bool ready = false;
};
extern std::mutex VideoFrameLock;
extern VideoFrame SharedFrame;  // guarded by VideoFrameLock

// The scene (after a paint: the finished picture) and the interface layer, window-sized.
extern DibSurface SceneSurface;
extern DibSurface LayerSurface;

// The still picture scaled to the client size (premultiplied, opaque), empty when there is none;
// and the logo as stored (null when there is none). Fixed by PreparePictures.
extern std::vector<uint8_t> StillPicture;
extern int StillWidth, StillHeight;
extern Picture* LogoPicture;

// Statistics for the video's closing log line: interface-layer rebuilds and their milliseconds,
// and paints that showed a video frame with their milliseconds from the frame copy to the end of
// the copy to the window.
extern uint64_t LayerRebuilds;
extern double LayerMsTotal;
extern uint64_t ComposeCount;
extern double ComposeMsTotal;

// The resource ids of the still picture (a JPEG) and the logo (a PNG with alpha).
inline constexpr int StillPictureResource = 103;
inline constexpr int LogoPictureResource = 104;

// Once at start-up, after the client size is known: the still picture is scaled to it with
// high-quality filtering (its edges mirrored, so they are not darkened) and kept; the logo is
// loaded as stored and scaled when drawn.
void PreparePictures();

// Makes `surface` a width × height surface for `context`, keeping it when it already is one.
bool EnsureSurface(DibSurface& surface, void* context, int width, int height);

// Source-over of the premultiplied `layer` onto `below` into `out` (which may be `below`), over
// `pixels` pixels: per byte, layer + below × (255 − layer alpha) / 255, rounded to nearest.
void BlendLayer(uint8_t* out, const uint8_t* below, const uint8_t* layer, size_t pixels);

// Paints the whole width × height client area into `context`. Nothing happens at a size of 0
// (a minimised window), and a surface that cannot be made skips the paint: the next one tries
// again.
void ComposeWindow(void* context, int width, int height);
