// The interface as drawing commands: what is drawn where, in which colour, for each state.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/format.h"
#include "config.h"
#include "base/options.h"
#include "base/texts.h"
#include "ui/buttons.h"
#include "ui/screen.h"

namespace {
// Holds the helpers that draw a state and search the resulting commands. DpiScale is a global that
// some tests change, so TearDown puts it back to 1 after each test, even one that an ASSERT cut
// short; otherwise later tests would look for their shapes at scaled positions.
struct ScreenTest : ::testing::Test {
  void TearDown() override { DpiScale = 1.0f; }

  // A finished, up-to-date launcher with buttons 1 to 4 enabled, from which the tests change only
  // the fields they are about. Button numbers start at 1, so index 0 of enabled is left alone.
  static ScreenState Ready() {
    ScreenState s;
    s.run.Status = StatusReady;
    s.run.StatusText = FormatText(::Text(TextId::UpToDateStatus), "1.4.2");
    s.run.Progress = 1.0;
    s.run.GameVersionText = L"1.4.2";
    for (int b = 1; b <= 4; ++b) s.enabled[b] = true;
    return s;
  }
  // The canvas is 800 × 500 logical pixels times DpiScale, so a test must set the scale before
  // calling this: 1.5 gives 1200 × 750.
  static DrawList Draw(const ScreenState& s) {
    DrawList list;
    DrawScreen(list, static_cast<int>(800 * DpiScale), static_cast<int>(500 * DpiScale), s);
    return list;
  }
  // The commands of one kind, in drawing order.
  static std::vector<DrawCommand> Of(const DrawList& list, DrawKind kind) {
    std::vector<DrawCommand> found;
    for (const DrawCommand& c : list.commands) {
      if (c.kind == kind) found.push_back(c);
    }
    return found;
  }
  // Finds the first text command whose whole string matches, or null. The pointer leads into the
  // list, which must outlive it; a temporary list will do only for a comparison with null. Inside
  // the fixture this name hides the global function that looks up interface texts, hence the
  // ::Text calls in the tests.
  static const DrawCommand* Text(const DrawList& list, const std::wstring& text) {
    for (const DrawCommand& c : list.commands) {
      if (c.kind == DrawKind::Text && c.text == text) return &c;
    }
    return nullptr;
  }
  // The fill of a button: the rounded rectangle whose corner is the button's.
  static const DrawCommand* ButtonShape(const DrawList& list, int button) {
    // The corner is compared exactly, with the DpiScale of this moment, so the scale must still be
    // the one the list was drawn with. Null means that no rounded rectangle starts at the button's
    // place.
    const ButtonPlace& p = ButtonAt(button);
    for (const DrawCommand& c : list.commands) {
      if (c.kind == DrawKind::FillRoundRect && c.x == p.x * DpiScale && c.y == p.y * DpiScale) return &c;
    }
    return nullptr;
  }
};
}  // namespace

// A disabled button ignores both hover and press. The pressed fill needs the pointer to be on the
// pressed button: with pressed 2 and hover 3, Repair goes back to its normal fill.
TEST_F(ScreenTest, ButtonsTakeTheirLookFromEnabledHoverAndPress) {
  const struct {
    const char* what;
    int button;
    bool enabled;
    int hover, pressed;
    uint32_t fill, outline, label;
  } cases[] = {
      {"Play normal", 1, true, 0, 0, 0xFFC4923C, 0xFFD6B26A, 0xFF1C1206},
      {"Play hovered", 1, true, 1, 0, 0xFFDEAC52, 0xFFD6B26A, 0xFF1C1206},
      {"Play pressed", 1, true, 1, 1, 0xFF966928, 0xFFD6B26A, 0xFF1C1206},
      {"Play disabled, pointer on it", 1, false, 1, 1, 0xDC343238, 0xFF504C54, 0xFF78747C},
      {"Repair normal", 2, true, 0, 0, 0xFF3E3846, 0xFFD6B26A, 0xFFF0ECE6},
      {"Repair hovered", 2, true, 2, 0, 0xFF5C5464, 0xFFD6B26A, 0xFFF0ECE6},
      {"Repair pressed", 2, true, 2, 2, 0xFF3A3640, 0xFFD6B26A, 0xFFF0ECE6},
      {"Repair pressed, pointer moved off", 2, true, 3, 2, 0xFF3E3846, 0xFFD6B26A, 0xFFF0ECE6},
      {"Exit disabled", 4, false, 0, 0, 0xDC343238, 0xFF504C54, 0xFF78747C},
  };
  for (const auto& c : cases) {
    ScreenState s = Ready();
    s.enabled[c.button] = c.enabled;
    s.hover = c.hover;
    s.pressed = c.pressed;
    const DrawList list = Draw(s);
    const DrawCommand* shape = ButtonShape(list, c.button);
    // The shape is dereferenced next, so a missing button has to end the test here instead of
    // crashing it.
    ASSERT_NE(shape, nullptr) << c.what;
    EXPECT_EQ(shape->colour, c.fill) << c.what;
    EXPECT_EQ(shape->line, c.outline) << c.what;
    const DrawCommand* label = Text(list, ButtonAt(c.button).label);
    ASSERT_NE(label, nullptr) << c.what;
    EXPECT_EQ(label->colour, c.label) << c.what;
    EXPECT_EQ(label->align, TextAlign::Centre) << c.what;
    // Only button 1 has a bold label; this line checks both directions, bold for 1 and not bold
    // for the others.
    EXPECT_EQ(label->bold, c.button == 1) << c.what;
  }
}

TEST_F(ScreenTest, EverythingScalesWithTheScreen) {
  DpiScale = 1.5f;
  ScreenState s = Ready();
  // Without an announcement no band is drawn, and the fills checked by index below would shift by
  // one.
  s.run.AnnouncementText = L"Turneu s\u00e2mb\u0103t\u0103";
  const DrawList list = Draw(s);
  EXPECT_TRUE(list.smooth);
  const DrawCommand* play = ButtonShape(list, 1);
  ASSERT_NE(play, nullptr);
  EXPECT_FLOAT_EQ(play->width, 258);  // 172 × 1.5
  // The logical height is 46, the corner radius 4 and the outline 1 pixel wide; each is multiplied
  // by 1.5 like the width.
  EXPECT_FLOAT_EQ(play->height, 69);
  EXPECT_FLOAT_EQ(play->radius, 6);
  EXPECT_FLOAT_EQ(play->pen_width, 1.5f);
  const DrawCommand* label = Text(list, ::Text(TextId::PlayLabel));
  ASSERT_NE(label, nullptr);
  EXPECT_FLOAT_EQ(label->font_size, 30);
  EXPECT_EQ(label->font_family, L"Segoe UI");
  // The band fills the client's width in pixels; its text box stays 752 logical pixels wide.
  const DrawCommand* band_text = Text(list, s.run.AnnouncementText);
  ASSERT_NE(band_text, nullptr);
  // The text starts 24 logical pixels from the left, and 24 + 752 + 24 makes up the 800 of the
  // window, so the margins are equal on both sides.
  EXPECT_FLOAT_EQ(band_text->x, 36);
  EXPECT_FLOAT_EQ(band_text->y, 522);  // (382 - 34) × 1.5
  EXPECT_FLOAT_EQ(band_text->width, 1128);
  EXPECT_EQ(band_text->trimming, Trimming::CharacterEllipsis);
  const std::vector<DrawCommand> fills = Of(list, DrawKind::FillRect);
  // The band comes first and the panel second; more plain rectangles may follow, so only a minimum
  // is required before indexing.
  ASSERT_GE(fills.size(), 2u);
  EXPECT_EQ(fills[0].colour, 0xAA000000u);
  EXPECT_FLOAT_EQ(fills[0].width, 1200);
  // The band is 34 logical pixels high and ends where the panel starts: 522 + 51 = 573, which is
  // 382 × 1.5.
  EXPECT_FLOAT_EQ(fills[0].height, 51);
  EXPECT_EQ(fills[1].colour, 0xC80A080Cu);  // the panel, from its top to the bottom
  EXPECT_FLOAT_EQ(fills[1].y, 573);
  EXPECT_FLOAT_EQ(fills[1].height, 750 - 573);
  const std::vector<DrawCommand> lines = Of(list, DrawKind::Line);
  // The separating line on the panel's top edge is the only line command of the launcher screen.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].line, 0xC8C9A25Cu);
  EXPECT_FLOAT_EQ(lines[0].y, 573);
  EXPECT_FLOAT_EQ(lines[0].width, 1200);
  EXPECT_FLOAT_EQ(lines[0].pen_width, 1.5f);
}

TEST_F(ScreenTest, NoAnnouncementNoBand) {
  const DrawList list = Draw(Ready());
  for (const DrawCommand& c : Of(list, DrawKind::FillRect)) EXPECT_NE(c.colour, 0xAA000000u);
  // Game version and launcher revision are drawn as one string, so the search needs both parts
  // joined. With an empty game version, only the launcher part remains.
  EXPECT_NE(Text(list, FormatText(::Text(TextId::GameVersion), L"1.4.2") + FormatText(::Text(TextId::LauncherRevision), LauncherRevision)),
            nullptr);
  EXPECT_EQ(VersionLineText(L""), L"launcher r" + std::to_wstring(LauncherRevision));
}

TEST_F(ScreenTest, TheInstallScreenMovesThePanelUpAndLabelsPlayByItsTarget) {
  for (bool installed : {false, true}) {
    ScreenState s = Ready();
    s.install_screen = true;
    s.install.TargetHasInstallation = installed;
    // Buttons 5 and 6 belong to this state too and are enabled here; 2 is the only one of the six
    // switched off.
    for (int b = 1; b <= 6; ++b) s.enabled[b] = b != 2;
    const DrawList list = Draw(s);
    // The main button's label depends on the chosen target: open when it already has an
    // installation, install when it has none.
    EXPECT_NE(Text(list, installed ? ::Text(TextId::OpenLabel) : ::Text(TextId::InstallLabel)), nullptr);
    EXPECT_EQ(Text(list, ::Text(TextId::PlayLabel)), nullptr);
    EXPECT_EQ(ButtonShape(list, 2), nullptr) << "no Repair on the install screen";
    EXPECT_NE(ButtonShape(list, 5), nullptr);
    EXPECT_EQ(Text(list, s.run.StatusText), nullptr) << "the launcher panel's rows are not drawn";
    // At scale 1 the launcher's line is at 382, so this panel starts 64 pixels higher. at() throws
    // if no line was drawn, which fails the test instead of reading past the end.
    EXPECT_FLOAT_EQ(Of(list, DrawKind::Line).at(0).y, 318);
  }
  ScreenState launcher = Ready();
  EXPECT_EQ(ButtonShape(Draw(launcher), 5), nullptr) << "no Change… on the launcher screen";
}

TEST_F(ScreenTest, TheBarShowsTheShareDoneAKnownProgressOrTheMovingSegment) {
  // Left edge, top edge and width of the bar, in pixels because the scale is 1 here.
  const float a = 24, b = 424, w = 556;
  // The segment is a fifth of the bar (111.2) long and moves 0.25 pixels per millisecond.
  const struct {
    const char* what;
    uint32_t status;
    double progress;
    uint64_t total, done;
    uint32_t tick;
    double gradient;                 // the filled width, 0 for none
    float segment_x, segment_width;  // the moving segment, width 0 for none
  } cases[] = {
      {"checking, half done", StatusChecking, -1.0, 1000, 500, 0, w * 0.5, 0, 0},
      {"downloading past the total", StatusDownloading, -1.0, 1000, 5000, 0, w, 0, 0},
      {"applying, full", StatusApplying, 1.0, 0, 0, 0, w, 0, 0},
      {"ready, full", StatusReady, 1.0, 0, 0, 1600, w, 0, 0},
      {"downloading, nothing done yet", StatusDownloading, -1.0, 1000, 0, 1600, 0, 0, 0},
      {"checking, nothing counted", StatusChecking, -1.0, 0, 0, 400, 0, 0, 100},
      {"connecting, entering", StatusConnecting, -1.0, 0, 0, 200, 0, 0, 50},
      {"connecting, in the middle", StatusConnecting, -1.0, 0, 0, 1600, 0, 400 - 0.2f * w, 0.2f * w},
      {"starting, leaving at the right", StatusStarting, -1.0, 0, 0, 2424, 0, 606 - 0.2f * w, w - (606 - 0.2f * w)},
      {"connecting, between passes", StatusConnecting, -1.0, 0, 0, 0, 0, 0, 0},
      {"failed: an empty track, no animation", StatusFailed, -1.0, 0, 0, 1600, 0, 0, 0},
  };
  for (const auto& c : cases) {
    ScreenState s = Ready();
    s.run.Status = c.status;
    s.run.Progress = c.progress;
    s.work_total = c.total;
    s.work_done = c.done;
    s.tick_ms = c.tick;
    DrawList list;
    // The panel's content is drawn alone, without the band and the background, which is why the
    // first plain rectangle in the list is the bar's track.
    DrawLauncherPanel(list, s);
    const std::vector<DrawCommand> gradients = Of(list, DrawKind::FillGradient);
    std::vector<DrawCommand> segments;
    for (const DrawCommand& f : Of(list, DrawKind::FillRect)) {
      // Track and segment are the same kind of command, so the colour has to tell them apart.
      if (f.colour == 0xFFD2AA5A) segments.push_back(f);
    }
    if (c.gradient > 0) {
      ASSERT_EQ(gradients.size(), 1u) << c.what;
      EXPECT_NEAR(gradients[0].width, c.gradient, 1e-3) << c.what;
      EXPECT_FLOAT_EQ(gradients[0].x, a) << c.what;
      // The gradient runs from top to bottom over the bar's 12 pixels, so the colours do not
      // depend on how far it is filled.
      EXPECT_FLOAT_EQ(gradients[0].from.y, b) << c.what;
      EXPECT_FLOAT_EQ(gradients[0].to.y, b + 12) << c.what;
      EXPECT_EQ(gradients[0].stops.front().colour, 0xFFECC470u) << c.what;
      EXPECT_EQ(gradients[0].stops.back().colour, 0xFFA87630u) << c.what;
    } else {
      EXPECT_TRUE(gradients.empty()) << c.what;
    }
    if (c.segment_width > 0) {
      ASSERT_EQ(segments.size(), 1u) << c.what;
      EXPECT_NEAR(segments[0].x, a + c.segment_x, 1e-3) << c.what;
      EXPECT_NEAR(segments[0].width, c.segment_width, 1e-3) << c.what;
    } else {
      EXPECT_TRUE(segments.empty()) << c.what;
    }
    // The track and its outline are always there.
    EXPECT_EQ(Of(list, DrawKind::FillRect).at(0).colour, 0xFF26222Au) << c.what;
    EXPECT_EQ(Of(list, DrawKind::OutlineRect).at(0).line, 0xFF78623Cu) << c.what;
  }
}

TEST_F(ScreenTest, TheDetailLineGivesSizesThenSpeedAndTimeLeftAboveOneKilobytePerSecond) {
  ScreenState s = Ready();
  s.run.Status = StatusDownloading;
  s.work_total = 1288490189;  // 1,20 GB
  s.work_done = 1572864;      // 1,5 MB
  // (1288490189 - 1572864) / 2411725 is about 533 s, or 8 whole minutes, and one is added: 9.
  s.download_speed = 2411725;  // 2,3 MB/s: about 533 s left
  EXPECT_EQ(DetailText(s), L"1,5 MB / 1,20 GB  \u2014  2,3 MB/s  \u2014  mai sunt ~9 min");

  // The time left is cut to whole units and one is added, in seconds below 60 and in minutes from
  // there on: 59.5 gives 59 + 1 = 60 s, 60 gives 1 + 1 = 2 min, 119 still 2 and 120 already 3.
  const struct {
    double remaining;  // seconds at 2048 B/s
    const wchar_t* ending;
  } times[] = {{0, L"~1 s"}, {59.5, L"~60 s"}, {60, L"~2 min"}, {119, L"~2 min"}, {120, L"~3 min"}};
  for (const auto& t : times) {
    s.download_speed = 2048;
    s.work_done = 0;
    s.work_total = static_cast<uint64_t>(t.remaining * 2048);
    // A total of zero would make the whole line empty, so the case of nothing left uses 200 done
    // of 100. The sizes are unsigned: subtracting them unchecked would wrap to a huge remainder
    // instead of ending in ~1 s.
    if (s.work_total == 0) {  // a finished download: done beyond the total
      s.work_total = 100;
      s.work_done = 200;
    }
    const std::wstring text = DetailText(s);
    const std::wstring ending = std::wstring(L"  \u2014  mai sunt ") + t.ending;
    // A shorter text would make the subtraction below wrap and substr throw.
    ASSERT_GE(text.size(), ending.size());
    EXPECT_EQ(text.substr(text.size() - ending.size()), ending) << t.remaining;
  }

  s.work_total = 1048576;
  s.work_done = 524288;
  s.download_speed = 1024;  // not above 1 KiB/s: sizes only
  EXPECT_EQ(DetailText(s), L"0,5 MB / 1,0 MB");
  s.run.Status = StatusChecking;
  s.download_speed = 1e6;  // checking shows no speed
  EXPECT_EQ(DetailText(s), L"0,5 MB / 1,0 MB");
  // An unknown total leaves the line empty even while checking; applying leaves it empty even when
  // the sizes are known.
  s.work_total = 0;
  EXPECT_EQ(DetailText(s), L"");
  s.work_total = 1048576;
  s.run.Status = StatusApplying;
  EXPECT_EQ(DetailText(s), L"");
}

TEST_F(ScreenTest, TheStaticLayerIsTheDarkGradientAndTheLogoOverTheTop) {
  DpiScale = 1.25f;
  DrawList list;
  DrawStaticLayer(list, 1000, 625, nullptr);
  ASSERT_EQ(list.commands.size(), 2u) << "no logo: the gradient alone";
  EXPECT_EQ(list.commands[0].kind, DrawKind::Clear);
  EXPECT_EQ(list.commands[0].colour, 0u);
  const DrawCommand& g = list.commands[1];
  EXPECT_EQ(g.kind, DrawKind::FillGradient);
  EXPECT_FLOAT_EQ(g.width, 1000);
  EXPECT_FLOAT_EQ(g.height, 625);
  // The gradient's ends lie one pixel outside the layer, above row 0 and below row 625, so the
  // whole height falls between them.
  EXPECT_FLOAT_EQ(g.from.y, -1);
  EXPECT_FLOAT_EQ(g.to.y, 626);
  // The four stops share one dark colour and differ only in the top byte: weakest at 32% of the
  // height, full at the bottom.
  const std::vector<GradientStop> stops = {
      {0.0f, 0x4D0D0907}, {0.32f, 0x140D0907}, {0.74f, 0x990D0907}, {1.0f, 0xFF0D0907}};
  ASSERT_EQ(g.stops.size(), stops.size());
  for (size_t i = 0; i < stops.size(); ++i) {
    EXPECT_FLOAT_EQ(g.stops[i].position, stops[i].position);
    EXPECT_EQ(g.stops[i].colour, stops[i].colour);
  }
}
