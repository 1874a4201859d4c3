#pragma once
// Pictures and drawing: decoding the pictures stored in the executable, carrying out a list of
// drawing commands on a pixel buffer with the system's 2-D library (Windows: GDI+), and the
// window-sized surfaces that a finished picture is composed in and shown from (Windows: GDI DIB
// sections, BitBlt).
//
// Every pixel buffer here is 32 bits per pixel, bytes blue, green, red, alpha, rows from the top,
// each row exactly width × 4 bytes; alpha is premultiplied unless a command says otherwise.
// Colours are 32-bit ARGB, alpha in the top byte (not premultiplied).
//
// The headless Linux launcher draws nothing: GraphicsSupported() is false, no picture loads and
// a command list does nothing. Its surfaces are plain memory, and the blend is done in memory
// without showing anything, so that the composition around them runs the same everywhere.
#include <cstdint>
#include <string>
#include <vector>

bool GraphicsSupported();

// A decoded picture (Windows: a GDI+ bitmap), kept until FreePicture.
struct Picture;
int PictureWidth(const Picture* picture);
int PictureHeight(const Picture* picture);
// Decodes the JPEG or PNG stored as data resource `id` (RCDATA) of the executable; null when
// there is none or it cannot be decoded.
Picture* LoadPictureResource(int id);
void FreePicture(Picture* picture);

struct PixelBuffer {
  uint8_t* pixels = nullptr;
  int width = 0;
  int height = 0;
};

enum class DrawKind : uint8_t {
  Clear,          // the whole buffer becomes `colour`
  FillRect,       // (x, y, width, height) in `colour`
  FillGradient,   // (x, y, width, height) with a linear gradient from `from` to `to`, `stops`
  FillRoundRect,  // a rounded rectangle, corner `radius`, filled with `colour`, outlined with `line`
  Line,           // from (x, y) to (x + width, y + height), pen `line` of `pen_width`
  OutlineRect,    // the rectangle's outline, pen `line` of `pen_width`
  Text,           // one line of `text` in the box (x, y, width, height)
  Picture,        // `picture`'s source rectangle into the box
  Pixels,         // `source`'s pixels (32-bit RGB, the fourth byte meaningless) into the box
};

enum class TextAlign : uint8_t { Near, Centre };
enum class Trimming : uint8_t { CharacterEllipsis, PathEllipsis };
enum class Interpolation : uint8_t { Default, Bilinear, HighQualityBicubic };

struct GradientStop {
  float position;  // 0 to 1
  uint32_t colour;
};

struct PointF {
  float x = 0, y = 0;
};

// One drawing step. Coordinates and sizes are pixels of the target buffer (already scaled).
struct DrawCommand {
  DrawKind kind = DrawKind::FillRect;
  float x = 0, y = 0, width = 0, height = 0;
  uint32_t colour = 0;
  uint32_t line = 0;
  float pen_width = 1;
  float radius = 0;
  // FillGradient: the gradient runs from `from` to `to` and repeats beyond them (tile).
  PointF from, to;
  std::vector<GradientStop> stops;
  // Text: the family is asked for by name; when the system has no such family, its generic
  // sans-serif family stands in, and when neither exists the text is left out.
  std::wstring text;
  std::wstring font_family;
  float font_size = 0;  // em size in pixels
  bool bold = false;
  TextAlign align = TextAlign::Near;
  Trimming trimming = Trimming::CharacterEllipsis;
  // Picture and Pixels: the source rectangle, how it is resampled, whether the edges are
  // mirrored outwards (so a scaled edge is not darkened by the transparent outside), and whether
  // the result replaces the target instead of being blended over it.
  const Picture* picture = nullptr;
  PixelBuffer source;
  float source_x = 0, source_y = 0, source_width = 0, source_height = 0;
  Interpolation interpolation = Interpolation::Default;
  bool half_pixel_offset = false;
  bool mirror_edges = false;
  bool replace = false;
};

struct DrawList {
  bool smooth = false;  // anti-aliased shapes, anti-aliased and grid-fitted text
  std::vector<DrawCommand> commands;
};

// Carries out `list` on `target` (premultiplied). Single commands that fail are left out; false
// only when nothing could be drawn at all (no graphics library, or the buffer cannot be used).
bool DrawOnBuffer(PixelBuffer target, const DrawList& list);

// A window-sized surface that pictures are composed on (Windows: a top-down 32-bit DIB section
// made for the window's device context).
struct DibSurface {
  void* bitmap = nullptr;
  uint8_t* pixels = nullptr;
  int width = 0;
  int height = 0;
};
// Makes `surface` a new width × height surface for `context` (the window's device context);
// false, with every field cleared, when it cannot be made. An earlier bitmap must be freed first.
bool CreateSurface(void* context, int width, int height, DibSurface& surface);
void FreeSurface(DibSurface& surface);

// Copies width × height pixels of `scene` to `context` at (0, 0).
void ShowSurface(void* context, const DibSurface& scene, int width, int height);
