// Where the buttons are, when they show and when they answer.
#include <gtest/gtest.h>

#include <mutex>

#include "base/options.h"
#include "base/run_state.h"
#include "install/install_view.h"
#include "ui/buttons.h"

namespace {
struct ButtonsTest : ::testing::Test {
  void TearDown() override {
    DpiScale = 1.0f;
    InstallScreen = false;
    InstalledPlayable = false;
    std::lock_guard<std::mutex> lock(StateLock);
    InstallView = InstallViewRecord();
    RunState = RunStateRecord();
  }
  void SetState(uint32_t status, bool ready_seen) {
    std::lock_guard<std::mutex> lock(StateLock);
    RunState.Status = status;
    RunState.ReadySeen = ready_seen;
  }
};
}  // namespace

TEST_F(ButtonsTest, APointHitsTheFirstVisibleButtonWhoseScaledRectangleHoldsIt) {
  const struct {
    float scale;
    bool install_screen, target_installed;
    int x, y, button;
  } cases[] = {
      {1.0f, false, false, 604, 396, 1},  {1.0f, false, false, 775, 441, 1},  // corners inside
      {1.0f, false, false, 776, 400, 0},  {1.0f, false, false, 700, 442, 0},  // right and bottom edges are out
      {1.0f, false, false, 603, 400, 0},  {1.0f, false, false, 659, 470, 2},
      {1.0f, false, false, 661, 470, 0},  {1.0f, false, false, 662, 470, 3},  // the gap between Repair and Site
      {1.0f, false, false, 775, 479, 4},  {1.0f, false, false, -5, -5, 0},
      {1.0f, false, false, 30, 400, 0},   {1.0f, false, false, 510, 370, 0},  // 6 and 5 are hidden here
      {1.0f, true, false, 30, 400, 6},    {1.0f, true, true, 30, 400, 0},     // 6 only without an installation
      {1.0f, true, false, 510, 370, 5},   {1.0f, true, false, 620, 460, 0},   // Repair hidden on the install screen
      {1.0f, true, false, 740, 460, 4},
      {1.5f, false, false, 906, 594, 1},  {1.5f, false, false, 905, 594, 0},  // 604 × 1.5, 396 × 1.5
      {1.5f, false, false, 1163, 656, 1}, {1.5f, false, false, 1164, 656, 0},  // (604 + 172) × 1.5 = 1164
      {1.5f, false, false, 1000, 700, 3},
  };
  for (const auto& c : cases) {
    DpiScale = c.scale;
    InstallScreen = c.install_screen;
    {
      std::lock_guard<std::mutex> lock(StateLock);
      InstallView.TargetHasInstallation = c.target_installed;
    }
    EXPECT_EQ(HitTest(c.x, c.y), c.button) << c.x << "," << c.y << " at " << c.scale << (c.install_screen ? " install" : "");
  }
}

TEST_F(ButtonsTest, OnTheLauncherScreenPlayAnswersOnlyWhenThereIsAGameToStart) {
  const struct {
    uint32_t status;
    bool ready_seen, playable;
    bool play, repair, exit;
  } cases[] = {
      {StatusConnecting, false, false, false, false, true}, {StatusChecking, false, false, false, false, true},
      {StatusDownloading, false, false, false, false, true}, {StatusWaiting, false, false, false, false, true},
      {StatusApplying, false, false, false, false, false},  // nothing may close the window
      {StatusReady, true, false, true, true, true},          {StatusReady, false, false, false, true, true},
      {StatusFailed, true, false, false, true, true},        {StatusFailed, true, true, true, true, true},
      {StatusStarting, true, true, false, false, true},
  };
  for (const auto& c : cases) {
    SetState(c.status, c.ready_seen);
    InstalledPlayable = c.playable;
    SCOPED_TRACE(testing::Message() << "status " << c.status << " ready seen " << c.ready_seen << " playable "
                                    << c.playable);
    EXPECT_EQ(ButtonEnabled(1), c.play);
    EXPECT_EQ(ButtonEnabled(2), c.repair);
    EXPECT_TRUE(ButtonEnabled(3));
    EXPECT_EQ(ButtonEnabled(4), c.exit);
    EXPECT_FALSE(ButtonEnabled(5));
    EXPECT_FALSE(ButtonEnabled(6));
  }
}

TEST_F(ButtonsTest, OnTheInstallScreenEveryVisibleButtonAnswers) {
  InstallScreen = true;
  SetState(StatusApplying, false);  // the launcher screen's rules do not apply here
  for (bool installed : {false, true}) {
    {
      std::lock_guard<std::mutex> lock(StateLock);
      InstallView.TargetHasInstallation = installed;
    }
    for (int b = 0; b <= 7; ++b) {
      const bool visible = b >= 1 && b <= 6 && b != 2 && !(b == 6 && installed);
      EXPECT_EQ(ButtonVisible(b), visible) << b << " installed " << installed;
      EXPECT_EQ(ButtonEnabled(b), visible) << b << " installed " << installed;
    }
  }
}
