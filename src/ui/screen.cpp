#include "ui/screen.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "base/format.h"
#include "base/options.h"
#include "base/texts.h"
#include "config.h"
#include "install/install_folder.h"
#include "install/install_view.h"
#include "platform/clock.h"
#include "ui/buttons.h"
#include "ui/install_panel.h"
#include "ui/window_events.h"

namespace {
const wchar_t FontFamilyName[] = L"Segoe UI";

// Panel tops: the install screen's panel holds more rows.
constexpr float LauncherPanelTop = 382, InstallPanelTop = 318;

// Button fills by look, for Play and for the small buttons.
struct ButtonColours {
  uint32_t disabled, normal, hovered, pressed;
};
constexpr ButtonColours PlayColours = {0xDC343238, 0xFFC4923C, 0xFFDEAC52, 0xFF966928};
constexpr ButtonColours SmallColours = {0xDC343238, 0xFF3E3846, 0xFF5C5464, 0xFF3A3640};

DrawCommand Rect(DrawKind kind, float x, float y, float width, float height) {
  DrawCommand c;
  c.kind = kind;
  c.x = x;
  c.y = y;
  c.width = width;
  c.height = height;
  return c;
}

void Fill(DrawList& list, float x, float y, float width, float height, uint32_t colour) {
  DrawCommand c = Rect(DrawKind::FillRect, x, y, width, height);
  c.colour = colour;
  list.commands.push_back(std::move(c));
}

void DrawButton(DrawList& list, int button, const ScreenState& state) {
  const ButtonPlace& place = ButtonAt(button);
  const float s = DpiScale;
  const bool enabled = state.enabled[button];
  const bool hovered = enabled && state.hover == button;
  const bool pressed = hovered && state.pressed == button;
  const ButtonColours& colours = button == PlayButton ? PlayColours : SmallColours;
  DrawCommand c = Rect(DrawKind::FillRoundRect, place.x * s, place.y * s, place.width * s, place.height * s);
  c.colour = !enabled ? colours.disabled : pressed ? colours.pressed : hovered ? colours.hovered : colours.normal;
  c.line = enabled ? 0xFFD6B26A : 0xFF504C54;
  c.pen_width = s;
  c.radius = 4 * s;
  list.commands.push_back(std::move(c));

  std::wstring label = place.label;
  if (button == PlayButton && state.install_screen) {
    label = Text(state.install.TargetHasInstallation ? TextId::OpenLabel : TextId::InstallLabel);
  }
  const uint32_t label_colour = !enabled ? 0xFF78747C : button == PlayButton ? 0xFF1C1206 : 0xFFF0ECE6;
  DrawLabel(list, label, static_cast<float>(place.x), static_cast<float>(place.y), static_cast<float>(place.width),
            static_cast<float>(place.height), button == PlayButton ? 20.0f : 12.0f, button == PlayButton, label_colour,
            TextAlign::Centre, Trimming::CharacterEllipsis);
}
}  // namespace

ScreenState TakeScreenState() {
  ScreenState state;
  state.run = SnapshotRunState();
  state.work_total = WorkTotal.load();
  state.work_done = WorkDone.load();
  state.download_speed = DownloadSpeed;
  state.tick_ms = static_cast<uint32_t>(MonotonicMs());
  state.install_screen = InstallScreen;
  if (InstallScreen) {
    state.launcher_folder = LauncherFolder();
    std::lock_guard<std::mutex> lock(StateLock);
    state.install = InstallView;
  }
  state.hover = HoverButton;
  state.pressed = PressedButton;
  for (int button = 1; button <= ButtonCount; ++button) state.enabled[button] = ButtonEnabled(button);
  return state;
}

void DrawLabel(DrawList& list, const std::wstring& text, float x, float y, float width, float height, float size,
               bool bold, uint32_t colour, TextAlign align, Trimming trimming) {
  const float s = DpiScale;
  DrawCommand c = Rect(DrawKind::Text, x * s, y * s, width * s, height * s);
  c.text = text;
  c.font_family = FontFamilyName;
  c.font_size = size * s;
  c.bold = bold;
  c.colour = colour;
  c.align = align;
  c.trimming = trimming;
  list.commands.push_back(std::move(c));
}

void DrawStaticLayer(DrawList& list, int width, int height, const Picture* logo) {
  DrawCommand clear;
  clear.kind = DrawKind::Clear;
  clear.colour = 0x00000000;
  list.commands.push_back(std::move(clear));

  // One pixel beyond each edge, so that the end colours fall just outside the client area.
  DrawCommand gradient = Rect(DrawKind::FillGradient, 0, 0, static_cast<float>(width), static_cast<float>(height));
  gradient.from = {0, -1};
  gradient.to = {0, static_cast<float>(height + 1)};
  gradient.stops = {{0.0f, 0x4D0D0907}, {0.32f, 0x140D0907}, {0.74f, 0x990D0907}, {1.0f, 0xFF0D0907}};
  list.commands.push_back(std::move(gradient));

  if (logo) {
    DrawCommand c = Rect(DrawKind::Picture, 0, 0, 800 * DpiScale, 300 * DpiScale);
    c.picture = logo;
    c.source_width = static_cast<float>(PictureWidth(logo));
    c.source_height = static_cast<float>(PictureHeight(logo));
    c.interpolation = Interpolation::HighQualityBicubic;
    c.half_pixel_offset = true;
    list.commands.push_back(std::move(c));
  }
}

void DrawScreen(DrawList& list, int width, int height, const ScreenState& state) {
  const float s = DpiScale;
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  list.smooth = true;
  const float top = state.install_screen ? InstallPanelTop : LauncherPanelTop;

  if (!state.run.AnnouncementText.empty()) {
    Fill(list, 0, (top - 34) * s, w, 34 * s, 0xAA000000);
    DrawLabel(list, state.run.AnnouncementText, 24, top - 34, 752, 34, 15, false, 0xFFF0C878, TextAlign::Near,
              Trimming::CharacterEllipsis);
  }

  Fill(list, 0, top * s, w, h - top * s, 0xC80A080C);
  DrawCommand line = Rect(DrawKind::Line, 0, top * s, w, 0);
  line.line = 0xC8C9A25C;
  line.pen_width = s;
  list.commands.push_back(std::move(line));

  if (state.install_screen) {
    DrawInstallPanel(list, state);
  } else {
    DrawLauncherPanel(list, state);
  }

  DrawLabel(list, VersionLineText(state.run.GameVersionText), 24, 470, 556, 20, 11, false, 0xFF8C8882,
            TextAlign::Near, Trimming::CharacterEllipsis);

  // The shortcut switch has no button look: the install screen draws it as a check box.
  for (int button = PlayButton; button <= ChangeButton; ++button) {
    if (state.install_screen ? button == RepairButton : button == ChangeButton) continue;
    DrawButton(list, button, state);
  }
}

double ProgressFraction(const ScreenState& state) {
  const uint32_t status = state.run.Status;
  if ((status == StatusChecking || status == StatusDownloading) && state.work_total != 0) {
    return std::min(static_cast<double>(state.work_done) / static_cast<double>(state.work_total), 1.0);
  }
  return state.run.Progress;
}

void DrawLauncherPanel(DrawList& list, const ScreenState& state) {
  const float s = DpiScale;
  const float a = 24 * s, b = 424 * s, bar_width = 556 * s, bar_height = 12 * s;
  DrawLabel(list, state.run.StatusText, 24, 392, 560, 26, 15, false, 0xFFF5F5F5, TextAlign::Near,
            Trimming::CharacterEllipsis);
  Fill(list, a, b, bar_width, bar_height, 0xFF26222A);

  const double f = ProgressFraction(state);
  if (f > 0) {
    DrawCommand c = Rect(DrawKind::FillGradient, a, b, static_cast<float>(bar_width * f), bar_height);
    c.from = {a, b};
    c.to = {a, b + bar_height};
    c.stops = {{0.0f, 0xFFECC470}, {1.0f, 0xFFA87630}};
    list.commands.push_back(std::move(c));
  } else if (f < 0 && IsBusyStatus(state.run.Status)) {
    // A segment a fifth of the bar long runs through it at 250 logical pixels a second; its phase
    // comes from the clock alone, so a change of status does not restart it.
    const double length = 0.2 * bar_width;
    const double p = std::fmod(static_cast<double>(state.tick_ms) * 0.25 * s, bar_width + length);
    const double start = std::max(p - length, 0.0), end = std::min(p, static_cast<double>(bar_width));
    if (end > start) {
      Fill(list, static_cast<float>(a + start), b, static_cast<float>(end - start), bar_height, 0xFFD2AA5A);
    }
  }
  DrawCommand outline = Rect(DrawKind::OutlineRect, a, b, bar_width, bar_height);
  outline.line = 0xFF78623C;
  outline.pen_width = s;
  list.commands.push_back(std::move(outline));

  DrawLabel(list, DetailText(state), 24, 440, 556, 22, 13, false, 0xFFC8C4BE, TextAlign::Near,
            Trimming::CharacterEllipsis);
}

std::wstring DetailText(const ScreenState& state) {
  const uint32_t status = state.run.Status;
  const uint64_t total = state.work_total, done = state.work_done;
  if ((status != StatusChecking && status != StatusDownloading) || total == 0) return std::wstring();
  std::wstring text = SizeText(done) + L" / " + SizeText(total);
  const double speed = state.download_speed;
  if (status == StatusDownloading && speed > 1024) {
    text += L"  \u2014  " + SizeText(static_cast<uint64_t>(speed)) + L"/s";
    // Capped far beyond any real download, so that the whole minutes always fit an int.
    const double remaining = std::min(static_cast<double>(total - std::min(done, total)) / speed, 1e9);
    text += remaining < 60 ? FormatText(L"  \u2014  mai sunt ~%d s", static_cast<int>(remaining + 1))
                           : FormatText(L"  \u2014  mai sunt ~%d min", static_cast<int>(remaining / 60) + 1);
  }
  return text;
}

std::wstring VersionLineText(const std::wstring& game_version) {
  std::wstring text;
  if (!game_version.empty()) text = FormatText(Text(TextId::GameVersion), game_version);
  return text + FormatText(Text(TextId::LauncherRevision), LauncherRevision);
}
