// The install screen's panel as drawing commands: its texts for each state of the install view,
// the folder box, the check box with its tick and hover, and the notice's colour.
#include <gtest/gtest.h>

#include "base/format.h"
#include "base/options.h"
#include "platform/files.h"
#include "support/test_support.h"
#include "ui/buttons.h"
#include "ui/install_panel.h"
#include "ui/screen.h"

namespace {
std::wstring P(const std::wstring& path) { return WithNativeSeparators(path); }

// DpiScale is global and a failed ASSERT leaves a test halfway, so it is put back here and not at
// the end of the test.
struct InstallPanelTest : ::testing::Test {
  void TearDown() override { DpiScale = 1.0f; }
  // The launcher's folder differs from the targets the tests use, so the hint about the downloaded
  // file appears unless a notice or an existing installation prevents it.
  static ScreenState Install(const std::wstring& target) {
    ScreenState s;
    s.install_screen = true;
    s.install.InstallTarget = target;
    s.launcher_folder = P(L"C:\\Users\\Ana\\Downloads");
    for (int b : {1, 3, 4, 5, 6}) s.enabled[b] = true;
    return s;
  }
  // The canvas is 800 by 500 at scale 1. DpiScale is read here, so a test sets it before drawing.
  static DrawList Draw(const ScreenState& s) {
    DrawList list;
    DrawScreen(list, static_cast<int>(800 * DpiScale), static_cast<int>(500 * DpiScale), s);
    return list;
  }
  // Positions are compared exactly. That works because the scales 1.0 and 1.5 give exact floats,
  // such as 399 * 1.5 = 598.5. The result points into the list, which must outlive it.
  static const DrawCommand* Find(const DrawList& list, DrawKind kind, float x, float y) {
    for (const DrawCommand& c : list.commands) {
      if (c.kind == kind && c.x == x && c.y == y) return &c;
    }
    return nullptr;
  }
  // This name hides the free function inside the tests, which is why they write ::Text for the
  // text table.
  static const DrawCommand* Text(const DrawList& list, const std::wstring& text) {
    for (const DrawCommand& c : list.commands) {
      if (c.kind == DrawKind::Text && c.text == text) return &c;
    }
    return nullptr;
  }
  // Keeps the lines thicker than one scaled unit. The tick is drawn 2 units wide, so thinner lines
  // of the screen do not get into the count.
  static std::vector<DrawCommand> Lines(const DrawList& list) {
    std::vector<DrawCommand> found;
    for (const DrawCommand& c : list.commands) {
      if (c.kind == DrawKind::Line && c.pen_width > DpiScale) found.push_back(c);
    }
    return found;
  }
};
}  // namespace

TEST_F(InstallPanelTest, InfoLineFollowsTheSizeQueryAndTheTarget) {
  InstallViewRecord v;
  v.InstallTarget = P(L"D:\\Jocuri\\VRN");
  EXPECT_EQ(InstallInfoText(v), ::Text(TextId::SizesPending));
  // The failure flag stays set for the rest of the test, so the later expectations also show that
  // known sizes win over it.
  v.SizesFailed = true;
  EXPECT_EQ(InstallInfoText(v), ::Text(TextId::SizesUnknown));
  v.SizesKnown = true;
  // A GB is 2^30 bytes here: 1288490189 / 1073741824 is just over 1.2, shown with two decimals and
  // a comma.
  v.DownloadBytes = 1288490189;   // 1,20 GB
  v.InstalledBytes = 3650722202;  // 3,40 GB
  // About 120.5005 GB, which is shown as 120,50.
  v.TargetFreeBytes = 129386446848;
  EXPECT_EQ(InstallInfoText(v), FormatText(::Text(TextId::Sizes), L"1,20 GB", L"3,40 GB") +
                                  FormatText(::Text(TextId::FreeOnDrive), L"D:", L"120,50 GB"));
  // A network share has no drive letter to name, so the free space is left out although its number
  // is still set.
  v.InstallTarget = P(L"\\\\server\\jocuri\\VRN");
  EXPECT_EQ(InstallInfoText(v), FormatText(::Text(TextId::Sizes), L"1,20 GB", L"3,40 GB")) << "no drive, no free space";
  // An existing installation needs no download, so the sizes give way to the text about opening
  // it.
  v.TargetHasInstallation = true;
  EXPECT_EQ(InstallInfoText(v), ::Text(TextId::PressOpen));
}

TEST_F(InstallPanelTest, NoticeLineIsTheNoticeElseTheHintForANewFolderElsewhere) {
  const std::wstring hint = ::Text(TextId::DownloadedFileHint);
  // One letter is a capital and the other small, and the third case swaps both. Lower-casing only
  // ASCII would take the two paths for different folders and show the hint.
  const std::wstring here = P(L"E:\\Jocuri\\\u0102\u0219");
  const struct {
    const char* what;
    std::wstring target, notice;
    bool installed;
    std::wstring expected;
  } cases[] = {
      {"another folder", P(L"C:\\Jocuri\\VRN"), L"", false, hint},
      {"the launcher's own folder", here, L"", false, L""},
      {"the same in other letter case", P(L"e:\\JOCURI\\\u0103\u0218"), L"", false, L""},
      {"an existing installation", P(L"C:\\Jocuri\\VRN"), L"", true, L""},
      {"a notice replaces the hint", P(L"C:\\Jocuri\\VRN"), L"Spa\u021biu insuficient", false, L"Spa\u021biu insuficient"},
  };
  for (const auto& c : cases) {
    InstallViewRecord v;
    v.InstallTarget = c.target;
    v.InstallNotice = c.notice;
    v.TargetHasInstallation = c.installed;
    EXPECT_EQ(InstallNoticeText(v, here), c.expected) << c.what;
  }
}

TEST_F(InstallPanelTest, NewInstallationShowsTheFolderTheCheckBoxAndItsTick) {
  // A coordinate that is not scaled would pass at 1.0 and fail at 1.5.
  for (float scale : {1.0f, 1.5f}) {
    DpiScale = scale;
    const float s = scale;
    // The shortcut switch is left at its default, so the tick expected below also shows that it
    // starts switched on.
    ScreenState st = Install(P(L"C:\\Jocuri\\VRN"));
    const DrawList list = Draw(st);
    const DrawCommand* title = Text(list, ::Text(TextId::WhereToInstall));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->colour, 0xFFECD6A0u);
    EXPECT_TRUE(title->bold);
    EXPECT_EQ(title->font_size, 18 * s);

    const DrawCommand* box = Find(list, DrawKind::FillRect, 24 * s, 360 * s);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->colour, 0xFF18161Cu);
    EXPECT_EQ(box->width, 470 * s);
    const DrawCommand* outline = Find(list, DrawKind::OutlineRect, 24 * s, 360 * s);
    ASSERT_NE(outline, nullptr);
    EXPECT_EQ(outline->line, 0xFF78623Cu);
    // The text starts 8 units inside the box and ends at 32 + 456 = 488, before the box's right
    // edge at 24 + 470 = 494.
    const DrawCommand* folder = Text(list, P(L"C:\\Jocuri\\VRN"));
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->trimming, Trimming::PathEllipsis) << "a long path keeps its end";
    EXPECT_EQ(folder->x, 32 * s);
    EXPECT_EQ(folder->width, 456 * s);

    const DrawCommand* check = Find(list, DrawKind::OutlineRect, 26 * s, 399 * s);
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(check->line, 0xFFA08250u);
    EXPECT_EQ(check->width, 16 * s);
    // A line keeps its end as an offset from its start, in width and height. The tick goes down
    // from (29, 407) to (33, 411) and ends up at (39, 403), within the box that starts at (26,
    // 399) and is 16 wide.
    const std::vector<DrawCommand> tick = Lines(list);
    // An ASSERT, because the lines below index both strokes.
    ASSERT_EQ(tick.size(), 2u);
    EXPECT_EQ(tick[0].x, 29 * s);
    EXPECT_EQ(tick[0].y, 407 * s);
    EXPECT_EQ(tick[0].x + tick[0].width, 33 * s);
    EXPECT_EQ(tick[0].y + tick[0].height, 411 * s);
    EXPECT_EQ(tick[1].x + tick[1].width, 39 * s);
    EXPECT_EQ(tick[1].y + tick[1].height, 403 * s);
    EXPECT_EQ(tick[0].line, 0xFFECC470u);
    EXPECT_EQ(tick[0].pen_width, 2 * s);
    ASSERT_NE(Text(list, ::Text(TextId::DesktopShortcut)), nullptr);
    EXPECT_EQ(Text(list, ::Text(TextId::InstallLabel))->colour, 0xFF1C1206u);
    EXPECT_EQ(Text(list, ::Text(TextId::DownloadedFileHint))->colour,
              0xFFA09C96u);
  }

  // Switch off: an empty box; the pointer over the switch lights its outline.
  DpiScale = 1.0f;
  ScreenState st = Install(P(L"C:\\Jocuri\\VRN"));
  st.install.CreateShortcut = false;
  // Hovering changes the outline from 0xFFA08250 to 0xFFECC470, the colour the tick has when it is
  // drawn.
  st.hover = ShortcutButton;
  const DrawList list = Draw(st);
  EXPECT_TRUE(Lines(list).empty());
  const DrawCommand* lit = Find(list, DrawKind::OutlineRect, 26, 399);
  ASSERT_NE(lit, nullptr);
  EXPECT_EQ(lit->line, 0xFFECC470u);
}

TEST_F(InstallPanelTest, ExistingInstallationHasNoCheckBoxAndANoticeIsAnAlert) {
  ScreenState st = Install(P(L"D:\\Jocuri\\VRN"));
  st.install.TargetHasInstallation = true;
  st.enabled[6] = false;
  DrawList list = Draw(st);
  EXPECT_NE(Text(list, ::Text(TextId::AlreadyInstalledIn)), nullptr);
  EXPECT_NE(Text(list, ::Text(TextId::OpenLabel)), nullptr);
  // The box is looked for where a new installation draws it, so its absence there and that of its
  // label stand for the whole switch.
  EXPECT_EQ(Find(list, DrawKind::OutlineRect, 26, 399), nullptr);
  EXPECT_EQ(Text(list, ::Text(TextId::DesktopShortcut)), nullptr);
  EXPECT_NE(Text(list, ::Text(TextId::PressOpen)), nullptr);

  st = Install(P(L"D:\\Jocuri\\VRN"));
  // The target is not the launcher's folder, so the hint would stand here; the notice takes its
  // place and has the alert colour instead of the hint's 0xFFA09C96.
  st.install.InstallNotice = ::Text(TextId::CannotWriteFolder);
  st.install.NoticeShown = true;
  list = Draw(st);
  const DrawCommand* notice = Text(list, st.install.InstallNotice);
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->colour, 0xFFF0826Eu);
  EXPECT_EQ(notice->y, 447);
  EXPECT_EQ(notice->font_size, 12);
}
