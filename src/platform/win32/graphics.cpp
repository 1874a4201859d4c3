// Only GDI and GDI+ calls: pictures from the executable's resources, drawing commands on pixel
// buffers, and the window-sized DIB sections.
#include "platform/graphics.h"

#include "platform/win32/win32.h"

#include <objidl.h>
#include <gdiplus.h>

#include <memory>

// Draws lists of commands into 32-bit pixel buffers with GDI+, loads the pictures those commands
// may refer to, and manages the DIB sections that reach a window. DrawOnBuffer wraps the caller's
// memory in a bitmap and passes the commands in list order to Draw, so later ones cover earlier
// ones. CreateSurface makes memory of the same row layout, ShowSurface copies it to a device
// context and FreeSurface releases it. GDI+ is not started here, so it must be running before the
// first picture is loaded or drawn and until the last one is freed.
struct Picture {
  Gdiplus::Bitmap* bitmap;
};

bool GraphicsSupported() { return true; }

int PictureWidth(const Picture* picture) { return picture ? static_cast<int>(picture->bitmap->GetWidth()) : 0; }
int PictureHeight(const Picture* picture) { return picture ? static_cast<int>(picture->bitmap->GetHeight()) : 0; }

// Returns null when the resource is absent, empty or not an image GDI+ can read. The caller owns
// the result and gives it back through FreePicture.
Picture* LoadPictureResource(int id) {
  HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(10));  // RT_RCDATA
  if (!found) return nullptr;
  const DWORD size = SizeofResource(nullptr, found);
  HGLOBAL loaded = LoadResource(nullptr, found);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (!data || size == 0) return nullptr;
  // The stream needs movable global memory that it can own, which the resource's read-only bytes
  // are not, hence the copy.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
  if (!block) return nullptr;
  void* copy = GlobalLock(block);
  if (!copy) {
    GlobalFree(block);
    return nullptr;
  }
  memcpy(copy, data, size);
  GlobalUnlock(block);
  IStream* stream = nullptr;
  // TRUE hands the block to the stream, which frees it with its last reference. Only when no
  // stream was made is it still ours to free.
  if (FAILED(CreateStreamOnHGlobal(block, TRUE, &stream)) || !stream) {
    GlobalFree(block);
    return nullptr;
  }
  // GDI+ keeps its own reference to the stream for as long as the bitmap lives.
  Gdiplus::Bitmap* bitmap = Gdiplus::Bitmap::FromStream(stream);
  stream->Release();
  // GDI+ reports a failed decode through the object's status, so a non-null bitmap alone proves
  // nothing.
  if (!bitmap || bitmap->GetLastStatus() != Gdiplus::Ok) {
    delete bitmap;
    return nullptr;
  }
  return new Picture{bitmap};
}

void FreePicture(Picture* picture) {
  if (!picture) return;
  delete picture->bitmap;
  delete picture;
}

namespace {

// The system's generic sans-serif family, asked for once in the process and kept with the
// answer: GDI+ keeps the family it found, but asks again each time it found none, and a system
// without one would be asked for every label of every picture.
const Gdiplus::FontFamily* GenericFamily() {
  static const Gdiplus::FontFamily* const family = [] {
    // GDI+ owns this family, so it is never deleted.
    const Gdiplus::FontFamily* found = Gdiplus::FontFamily::GenericSansSerif();
    return found && found->GetLastStatus() == Gdiplus::Ok ? found : nullptr;
  }();
  return family;
}

// The font for a text command; null when neither the named family nor the system's generic
// sans-serif family gives one.
std::unique_ptr<Gdiplus::Font> MakeFont(const DrawCommand& c) {
  const INT style = c.bold ? Gdiplus::FontStyleBold : Gdiplus::FontStyleRegular;
  std::unique_ptr<Gdiplus::Font> font;
  {
    Gdiplus::FontFamily named(c.font_family.c_str());
    if (named.GetLastStatus() == Gdiplus::Ok) {
      font.reset(new Gdiplus::Font(&named, c.font_size, style, Gdiplus::UnitPixel));
      // A family can exist without offering the wanted style; the font then fails and the generic
      // family gets its turn.
      if (font->GetLastStatus() != Gdiplus::Ok) font.reset();
    }
  }
  const Gdiplus::FontFamily* generic = font ? nullptr : GenericFamily();
  if (generic) {
    font.reset(new Gdiplus::Font(generic, c.font_size, style, Gdiplus::UnitPixel));
    if (font->GetLastStatus() != Gdiplus::Ok) font.reset();
  }
  return font;
}

void DrawText(Gdiplus::Graphics& g, const DrawCommand& c) {
  const std::unique_ptr<Gdiplus::Font> font = MakeFont(c);
  // Without a font only this text is left out; the rest of the list is still drawn.
  if (!font) return;
  Gdiplus::StringFormat format(0, LANG_NEUTRAL);
  format.SetAlignment(c.align == TextAlign::Centre ? Gdiplus::StringAlignmentCenter : Gdiplus::StringAlignmentNear);
  format.SetLineAlignment(Gdiplus::StringAlignmentCenter);
  format.SetTrimming(c.trimming == Trimming::PathEllipsis ? Gdiplus::StringTrimmingEllipsisPath
                                                          : Gdiplus::StringTrimmingEllipsisCharacter);
  // Text stays on one line, so what does not fit the width is shortened with the ellipsis chosen
  // above.
  format.SetFormatFlags(Gdiplus::StringFormatFlagsNoWrap);
  Gdiplus::SolidBrush brush{Gdiplus::Color(c.colour)};
  // The length -1 means up to the terminating null.
  g.DrawString(c.text.c_str(), -1, font.get(), Gdiplus::RectF(c.x, c.y, c.width, c.height), &format, &brush);
}

Gdiplus::InterpolationMode InterpolationOf(Interpolation i) {
  switch (i) {
    case Interpolation::Bilinear: return Gdiplus::InterpolationModeBilinear;
    case Interpolation::HighQualityBicubic: return Gdiplus::InterpolationModeHighQualityBicubic;
    case Interpolation::Default: break;
  }
  return Gdiplus::InterpolationModeDefault;
}

void DrawImage(Gdiplus::Graphics& g, Gdiplus::Image* image, const DrawCommand& c) {
  // The settings below belong to this image alone; without the restore they would carry over to
  // the commands that follow on the same Graphics.
  const Gdiplus::GraphicsState saved = g.Save();
  g.SetInterpolationMode(InterpolationOf(c.interpolation));
  if (c.half_pixel_offset) g.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
  // Source pixels overwrite the target, alpha included, instead of being blended over it.
  if (c.replace) g.SetCompositingMode(Gdiplus::CompositingModeSourceCopy);
  Gdiplus::ImageAttributes attributes;
  // Scaling samples beyond the image's edge. Mirrored copies put the image's own pixels there, so
  // the border does not fade into transparency. The colour given here matters only to the clamp
  // mode.
  if (c.mirror_edges) attributes.SetWrapMode(Gdiplus::WrapModeTileFlipXY, Gdiplus::Color(0xFF000000), FALSE);
  const Gdiplus::RectF box(c.x, c.y, c.width, c.height);
  g.DrawImage(image, box, c.source_x, c.source_y, c.source_width, c.source_height, Gdiplus::UnitPixel, &attributes);
  g.Restore(saved);
}

// Adds only the four corner arcs, clockwise from the top left; GDI+ joins them with the straight
// sides. Each arc's box is twice the radius wide: with x 10, width 100 and radius 8, the
// right-hand boxes start at 10 + 100 - 16 = 94 and end at 110.
void RoundRectPath(Gdiplus::GraphicsPath& path, const DrawCommand& c) {
  const float d = c.radius * 2;
  path.AddArc(c.x, c.y, d, d, 180, 90);
  path.AddArc(c.x + c.width - d, c.y, d, d, 270, 90);
  path.AddArc(c.x + c.width - d, c.y + c.height - d, d, d, 0, 90);
  path.AddArc(c.x, c.y + c.height - d, d, d, 90, 90);
  path.CloseFigure();
}

void Draw(Gdiplus::Graphics& g, const DrawCommand& c) {
  const Gdiplus::RectF box(c.x, c.y, c.width, c.height);
  switch (c.kind) {
    case DrawKind::Clear:
      g.Clear(Gdiplus::Color(c.colour));
      break;
    case DrawKind::FillRect: {
      Gdiplus::SolidBrush brush{Gdiplus::Color(c.colour)};
      g.FillRectangle(&brush, box);
      break;
    }
    case DrawKind::FillGradient: {
      // A gradient needs two ends; with fewer stops nothing is drawn.
      if (c.stops.size() < 2) break;
      Gdiplus::LinearGradientBrush brush(Gdiplus::PointF(c.from.x, c.from.y), Gdiplus::PointF(c.to.x, c.to.y),
                                         Gdiplus::Color(c.stops.front().colour), Gdiplus::Color(c.stops.back().colour));
      // Past the two end points the gradient starts over, so a box reaching beyond them shows it
      // repeated.
      brush.SetWrapMode(Gdiplus::WrapModeTile);
      // Two stops are covered by the constructor's colours, and their positions are not read. More
      // need the table, where GDI+ expects the first position to be 0 and the last to be 1.
      if (c.stops.size() > 2) {
        std::unique_ptr<Gdiplus::Color[]> colours(new Gdiplus::Color[c.stops.size()]);
        std::unique_ptr<Gdiplus::REAL[]> positions(new Gdiplus::REAL[c.stops.size()]);
        for (size_t i = 0; i < c.stops.size(); ++i) {
          colours[i] = Gdiplus::Color(c.stops[i].colour);
          positions[i] = c.stops[i].position;
        }
        brush.SetInterpolationColors(colours.get(), positions.get(), static_cast<INT>(c.stops.size()));
      }
      g.FillRectangle(&brush, box);
      break;
    }
    case DrawKind::FillRoundRect: {
      Gdiplus::GraphicsPath path;
      RoundRectPath(path, c);
      Gdiplus::SolidBrush brush{Gdiplus::Color(c.colour)};
      Gdiplus::Pen pen(Gdiplus::Color(c.line), c.pen_width);
      g.FillPath(&brush, &path);
      // Drawn after the fill so that the line covers its edge. The pen is centred on the path, so
      // half its width falls outside the box.
      g.DrawPath(&pen, &path);
      break;
    }
    case DrawKind::Line: {
      Gdiplus::Pen pen(Gdiplus::Color(c.line), c.pen_width);
      // Width and height are the offset to the line's end, not a box.
      g.DrawLine(&pen, c.x, c.y, c.x + c.width, c.y + c.height);
      break;
    }
    case DrawKind::OutlineRect: {
      Gdiplus::Pen pen(Gdiplus::Color(c.line), c.pen_width);
      g.DrawRectangle(&pen, box);
      break;
    }
    case DrawKind::Text:
      DrawText(g, c);
      break;
    case DrawKind::Picture:
      if (c.picture) DrawImage(g, c.picture->bitmap, c);
      break;
    case DrawKind::Pixels: {
      if (!c.source.pixels) break;
      // Wraps the caller's pixels without copying them. The format ignores the fourth byte of each
      // pixel, so the frame is drawn opaque.
      Gdiplus::Bitmap frame(c.source.width, c.source.height, c.source.width * 4, PixelFormat32bppRGB,
                            c.source.pixels);
      if (frame.GetLastStatus() == Gdiplus::Ok) DrawImage(g, &frame, c);
      break;
    }
  }
}

}  // namespace

// False means the target could not be drawn on at all; a command that is skipped or fails does not
// change the result.
bool DrawOnBuffer(PixelBuffer target, const DrawList& list) {
  if (!target.pixels || target.width <= 0 || target.height <= 0) return false;
  // GDI+ draws straight into the caller's memory, as colours premultiplied by alpha. Rows must
  // follow each other without gaps: a width of 300 means 1200 bytes a row.
  Gdiplus::Bitmap bitmap(target.width, target.height, target.width * 4, PixelFormat32bppPARGB, target.pixels);
  if (bitmap.GetLastStatus() != Gdiplus::Ok) return false;
  Gdiplus::Graphics g(&bitmap);
  if (g.GetLastStatus() != Gdiplus::Ok) return false;
  if (list.smooth) {
    g.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
    g.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAliasGridFit);
  }
  for (const DrawCommand& c : list.commands) Draw(g, c);
  // Waits for pending drawing, so that the buffer is complete when the caller reads it.
  g.Flush(Gdiplus::FlushIntentionSync);
  return true;
}

bool CreateSurface(void* context, int width, int height, DibSurface& surface) {
  // Only resets the fields and releases nothing, so a surface still in use goes through
  // FreeSurface first. After a failure it stays empty.
  surface = DibSurface();
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // rows from the top
  info.bmiHeader.biPlanes = 1;
  // At four bytes a pixel the rows need no padding, which gives the row length DrawOnBuffer counts
  // on.
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(static_cast<HDC>(context), &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap) return false;
  if (!bits) {
    DeleteObject(bitmap);
    return false;
  }
  surface.bitmap = bitmap;
  // This memory belongs to the bitmap and is gone once FreeSurface deletes it.
  surface.pixels = static_cast<uint8_t*>(bits);
  surface.width = width;
  surface.height = height;
  return true;
}

void FreeSurface(DibSurface& surface) {
  if (surface.bitmap) DeleteObject(static_cast<HBITMAP>(surface.bitmap));
  // Emptied so that a second call finds nothing to delete.
  surface = DibSurface();
}

void ShowSurface(void* context, const DibSurface& scene, int width, int height) {
  HDC dc = static_cast<HDC>(context);
  HDC scene_dc = CreateCompatibleDC(dc);
  if (!scene_dc) return;
  HGDIOBJ old_scene = SelectObject(scene_dc, static_cast<HBITMAP>(scene.bitmap));
  BitBlt(dc, 0, 0, width, height, scene_dc, 0, 0, SRCCOPY);
  // The scene's bitmap must leave the context before that is deleted: GDI does not delete a bitmap
  // that is still selected, and FreeSurface relies on being able to.
  SelectObject(scene_dc, old_scene);
  DeleteDC(scene_dc);
}
