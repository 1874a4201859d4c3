#include "ui/install_panel.h"

#include "base/format.h"
#include "base/options.h"
#include "base/texts.h"
#include "install/install_folder.h"
#include "ui/buttons.h"
#include "ui/screen.h"

namespace {
constexpr uint32_t BoxFill = 0xFF18161C, FolderOutline = 0xFF78623C, Gold = 0xFFECC470, CheckOutline = 0xFFA08250;
constexpr uint32_t AlertColour = 0xFFF0826E, QuietColour = 0xFFA09C96;
constexpr float CheckX = 26, CheckY = 399, CheckSize = 16;

DrawCommand Box(DrawKind kind, float x, float y, float width, float height) {
  const float s = DpiScale;
  DrawCommand c;
  c.kind = kind;
  c.x = x * s;
  c.y = y * s;
  c.width = width * s;
  c.height = height * s;
  return c;
}

void Filled(DrawList& list, float x, float y, float width, float height, uint32_t fill, uint32_t outline) {
  DrawCommand f = Box(DrawKind::FillRect, x, y, width, height);
  f.colour = fill;
  list.commands.push_back(std::move(f));
  DrawCommand o = Box(DrawKind::OutlineRect, x, y, width, height);
  o.line = outline;
  o.pen_width = DpiScale;
  list.commands.push_back(std::move(o));
}

void TickLine(DrawList& list, float x0, float y0, float x1, float y1) {
  DrawCommand c = Box(DrawKind::Line, x0, y0, x1 - x0, y1 - y0);
  c.line = Gold;
  c.pen_width = 2 * DpiScale;
  list.commands.push_back(std::move(c));
}

// "D:" for a target that starts with a drive letter, else empty (a network path has none).
std::wstring DriveOf(const std::wstring& target) {
  return target.size() >= 2 && target[1] == L':' ? target.substr(0, 2) : std::wstring();
}
}  // namespace

std::wstring InstallInfoText(const InstallViewRecord& view) {
  if (view.TargetHasInstallation) return Text(TextId::PressOpen);
  if (view.SizesKnown) {
    std::wstring text = FormatText(Text(TextId::Sizes), SizeText(view.DownloadBytes), SizeText(view.InstalledBytes));
    const std::wstring drive = DriveOf(view.InstallTarget);
    if (!drive.empty()) text += FormatText(Text(TextId::FreeOnDrive), drive, SizeText(view.TargetFreeBytes));
    return text;
  }
  if (view.SizesFailed) return Text(TextId::SizesUnknown);
  return Text(TextId::SizesPending);
}

std::wstring InstallNoticeText(const InstallViewRecord& view, const std::wstring& launcher_folder) {
  if (!view.InstallNotice.empty()) return view.InstallNotice;
  if (view.TargetHasInstallation || SameFolder(launcher_folder, view.InstallTarget)) return std::wstring();
  return Text(TextId::DownloadedFileHint);
}

void DrawInstallPanel(DrawList& list, const ScreenState& state) {
  const InstallViewRecord& view = state.install;
  DrawLabel(list, Text(view.TargetHasInstallation ? TextId::AlreadyInstalledIn : TextId::WhereToInstall), 24, 326,
            560, 28, 18, true, 0xFFECD6A0, TextAlign::Near, Trimming::CharacterEllipsis);
  Filled(list, 24, 360, 470, 30, BoxFill, FolderOutline);
  DrawLabel(list, view.InstallTarget, 32, 360, 456, 30, 14, false, 0xFFF5F5F5, TextAlign::Near,
            Trimming::PathEllipsis);

  if (!view.TargetHasInstallation) {
    Filled(list, CheckX, CheckY, CheckSize, CheckSize, BoxFill, state.hover == ShortcutButton ? Gold : CheckOutline);
    if (view.CreateShortcut) {
      TickLine(list, CheckX + 3, CheckY + 8, CheckX + 7, CheckY + 12);
      TickLine(list, CheckX + 7, CheckY + 12, CheckX + 13, CheckY + 4);
    }
    DrawLabel(list, Text(TextId::DesktopShortcut), 50, 394, 220, 26, 14, false, 0xFFE6E2DC, TextAlign::Near,
              Trimming::CharacterEllipsis);
  }

  DrawLabel(list, InstallInfoText(view), 24, 424, 560, 22, 13, false, 0xFFC8C4BE, TextAlign::Near,
            Trimming::CharacterEllipsis);
  DrawLabel(list, InstallNoticeText(view, state.launcher_folder), 24, 447, 560, 20, 12, false,
            view.NoticeShown ? AlertColour : QuietColour, TextAlign::Near, Trimming::CharacterEllipsis);
}
