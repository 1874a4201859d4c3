// What the launcher decides when its window is asked to close or a run ends.
#include <gtest/gtest.h>

#include <functional>

#include "base/options.h"
#include "base/run_state.h"
#include "base/texts.h"
#include "platform/errors.h"
#include "platform/os_calls.h"
#include "platform/unicode.h"
#include "support/test_support.h"
#include "ui/buttons.h"
#include "ui/window_events.h"
#include "update/update_run.h"

namespace {
struct WindowEventsTest : ::testing::Test {
  Options saved = LaunchOptions;
  void TearDown() override {
    LaunchOptions = saved;
    CancelRequested = false;
    SetStatus(StatusReady, L"", -1.0);
  }
};
}  // namespace

TEST_F(WindowEventsTest, ClosingIsRefusedOnlyWhileFilesAreReplaced) {
  const struct {
    StatusCode status;
    bool closes;
  } cases[] = {{StatusConnecting, true}, {StatusChecking, true}, {StatusDownloading, true}, {StatusWaiting, true},
               {StatusApplying, false},  {StatusReady, true},    {StatusFailed, true},      {StatusStarting, true}};
  for (const auto& c : cases) {
    SetStatus(c.status, L"text", -1.0);
    CancelRequested = false;
    EXPECT_EQ(CloseRequested(), c.closes) << c.status;
    // A close that goes ahead asks the running work to stop; a refused one leaves it alone.
    EXPECT_EQ(CancelRequested.load(), c.closes) << c.status;
  }
}

// The close check and the start of an apply decide under one lock: whichever comes first wins,
// and the other gives way. Driven by hand, in the order the two threads could take them.
TEST_F(WindowEventsTest, ACloseAndTheStartOfAnApplyExcludeEachOther) {
  // The close first: the run, leaving its wait for the game, must not start the apply.
  SetStatus(StatusWaiting, L"text", -1.0);
  CancelRequested = false;
  EXPECT_TRUE(CloseRequested());
  EXPECT_FALSE(EnterApplying(L"applying"));
  EXPECT_EQ(SnapshotRunState().Status, StatusWaiting);

  // The apply first: the close is refused and asks nothing of the run.
  SetStatus(StatusWaiting, L"text", -1.0);
  CancelRequested = false;
  EXPECT_TRUE(EnterApplying(L"applying"));
  EXPECT_EQ(SnapshotRunState().Status, StatusApplying);
  EXPECT_FALSE(CloseRequested());
  EXPECT_FALSE(CancelRequested.load());
}

TEST_F(WindowEventsTest, AFinishedRunClosesTheWindowAfterASelfUpdateOrInAutoMode) {
  const struct {
    bool auto_mode;
    int result;
    bool closes;
  } cases[] = {{false, 0, false}, {false, 3, false}, {false, 8, false}, {false, 10, true},
               {true, 0, true},   {true, 3, true},   {true, 10, true}};
  for (const auto& c : cases) {
    LaunchOptions.AutoMode = c.auto_mode;
    RedrawRequested = false;
    EXPECT_EQ(UpdateDone(c.result), c.closes) << c.auto_mode << " " << c.result;
    EXPECT_EQ(RedrawRequested.load(), !c.closes) << "a window that stays is repainted";
    EXPECT_FALSE(CancelRequested.load()) << "a run that ended needs no stop";
  }
}

namespace {
// Counts what the buttons did.
int Played = 0, Repaired = 0, SiteOpened = 0, Closed = 0;

struct WindowInputTest : WindowEventsTest {
  ButtonActionTable saved_actions = ButtonActions;
  void SetUp() override {
    Played = Repaired = SiteOpened = Closed = 0;
    ButtonActions = ButtonActionTable();
    ButtonActions.play = [] { ++Played; };
    ButtonActions.repair = [] { ++Repaired; };
    ButtonActions.open_site = [] { ++SiteOpened; };
    ButtonActions.close = [] { ++Closed; };
    HoverButton = PressedButton = 0;
    Ready();
  }
  void TearDown() override {
    ButtonActions = saved_actions;
    HoverButton = PressedButton = 0;
    InstallScreen = false;
    InstalledPlayable = false;
    RedrawRequested = false;
    WindowEventsTest::TearDown();
  }
  static void Ready() { SetStatus(StatusReady, L"gata", 1.0); }
  // The middle of a button of the launcher screen.
  static void Click(int x, int y) {
    OnMouseMove(x, y);
    OnLeftDown(x, y);
    OnLeftUp(x, y);
  }
};
constexpr int PlayX = 690, PlayY = 419, RepairX = 632, RepairY = 465, SiteX = 690, SiteY = 465, ExitX = 748,
              ExitY = 465;
}  // namespace

TEST_F(WindowInputTest, AClickActsOnlyWhenPressAndReleaseAreOnTheSameEnabledButton) {
  Click(PlayX, PlayY);
  Click(RepairX, RepairY);
  Click(SiteX, SiteY);
  Click(ExitX, ExitY);
  EXPECT_EQ(Played, 1);
  EXPECT_EQ(Repaired, 1);
  EXPECT_EQ(SiteOpened, 1);
  EXPECT_EQ(Closed, 1);

  // Pressed on Repair, released on Play: nothing.
  OnLeftDown(RepairX, RepairY);
  OnMouseMove(PlayX, PlayY);
  OnLeftUp(PlayX, PlayY);
  // Pressed on Play, moved off and back while held: it still counts.
  OnLeftDown(PlayX, PlayY);
  OnMouseMove(10, 10);
  OnMouseMove(PlayX, PlayY);
  OnLeftUp(PlayX, PlayY);
  // Pressed beside every button, released on one: nothing.
  OnLeftDown(10, 10);
  OnLeftUp(SiteX, SiteY);
  EXPECT_EQ(Played, 2);
  EXPECT_EQ(Repaired, 1);
  EXPECT_EQ(SiteOpened, 1);
  EXPECT_EQ(PressedButton, 0);

  // While checking, Play and Repair are disabled; Site still answers.
  SetStatus(StatusChecking, L"verific", -1.0);
  Click(PlayX, PlayY);
  Click(RepairX, RepairY);
  Click(SiteX, SiteY);
  EXPECT_EQ(Played, 2);
  EXPECT_EQ(Repaired, 1);
  EXPECT_EQ(SiteOpened, 2);
  // Applying: Exit is disabled too.
  SetStatus(StatusApplying, L"aplic", 1.0);
  Click(ExitX, ExitY);
  EXPECT_EQ(Closed, 1);
}

TEST_F(WindowInputTest, AnActingButtonAsksForARedrawAndHoverChangesRedrawTheLayer) {
  RedrawRequested = false;
  Click(SiteX, SiteY);
  EXPECT_TRUE(RedrawRequested.load());

  LayerDirty = false;
  OnMouseMove(SiteX, SiteY);  // still over Site
  EXPECT_FALSE(LayerDirty) << "a move that changes nothing draws nothing";
  OnMouseMove(PlayX, PlayY);
  EXPECT_EQ(HoverButton, 1);
  EXPECT_TRUE(LayerDirty);
  LayerDirty = false;
  OnMouseLeave();
  EXPECT_EQ(HoverButton, 0);
  EXPECT_TRUE(LayerDirty);
}

TEST_F(WindowInputTest, TheHandCursorShowsOnlyOverAButtonThatAnswers) {
  OnMouseMove(PlayX, PlayY);
  EXPECT_TRUE(WantsHandCursor());
  SetStatus(StatusDownloading, L"descarc", -1.0);
  EXPECT_FALSE(WantsHandCursor()) << "Play is disabled while downloading";
  OnMouseMove(SiteX, SiteY);
  EXPECT_TRUE(WantsHandCursor());
  OnMouseMove(100, 100);
  EXPECT_FALSE(WantsHandCursor());
}

TEST_F(WindowInputTest, EnterPlaysWhenPlayAnswersAndEscapeClosesExceptWhileApplying) {
  OnKeyDown(WindowKey::Enter);
  EXPECT_EQ(Played, 1);

  // A server error with an installed game: Enter plays only when the installed game is playable.
  ReportError(ErrServer, L"serverul nu raspunde");
  InstalledPlayable = false;
  OnKeyDown(WindowKey::Enter);
  EXPECT_EQ(Played, 1);
  InstalledPlayable = true;
  OnKeyDown(WindowKey::Enter);
  EXPECT_EQ(Played, 2);

  OnKeyDown(WindowKey::Other);
  EXPECT_EQ(Played + Closed, 2);

  SetStatus(StatusApplying, L"aplic", 1.0);
  RedrawRequested = false;
  OnKeyDown(WindowKey::Escape);
  EXPECT_EQ(Closed, 0);
  EXPECT_FALSE(RedrawRequested.load());
  SetStatus(StatusWaiting, L"astept", -1.0);
  OnKeyDown(WindowKey::Escape);
  EXPECT_EQ(Closed, 1);
  EXPECT_TRUE(RedrawRequested.load());
  // The install screen closes on Escape whatever the run state says.
  InstallScreen = true;
  SetStatus(StatusApplying, L"aplic", 1.0);
  OnKeyDown(WindowKey::Escape);
  EXPECT_EQ(Closed, 2);
}

TEST_F(WindowInputTest, TheTimerRedrawsWhileBusyAndOtherwiseOnlyWhenAsked) {
  const struct {
    bool install_screen;
    uint32_t status;
    bool requested, redraw;
  } cases[] = {{false, StatusConnecting, false, true}, {false, StatusDownloading, false, true},
               {false, StatusApplying, false, true},   {false, StatusStarting, false, true},
               {false, StatusReady, false, false},     {false, StatusFailed, false, false},
               {false, StatusReady, true, true},       {false, StatusFailed, true, true},
               // The install screen has no run yet: its first status, busy as it looks, moves nothing.
               {true, StatusConnecting, false, false}, {true, StatusConnecting, true, true}};
  for (const auto& c : cases) {
    InstallScreen = c.install_screen;
    SetStatus(c.status, L"x", -1.0);
    RedrawRequested = c.requested;
    LayerDirty = false;
    OnTimer();
    EXPECT_EQ(LayerDirty, c.redraw) << c.install_screen << " " << c.status << " " << c.requested;
    EXPECT_FALSE(RedrawRequested.load()) << "the request is taken";
  }
}

TEST_F(WindowInputTest, TheSpeedEstimateMixesEachHalfSecondIntoTheLastAndRestartsOnANewStatus) {
  DownloadSpeed = 0;
  SpeedLastStatus = StatusReady;
  const struct {
    uint32_t status;
    uint64_t bytes;
    uint32_t now;
    double speed;
  } steps[] = {
      {StatusDownloading, 0, 1000, 0},                   // a new status starts afresh
      {StatusDownloading, 400000, 1300, 0},              // under 500 ms: not measured yet
      {StatusDownloading, 1000000, 2000, 1000000},       // 1 MB in 1 s
      {StatusDownloading, 1000000, 2500, 700000},        // a stalled half second: 70 % of the last
      {StatusDownloading, 2000000, 3000, 490000 + 600000},  // 0.7 × 700000 + 0.3 × 2 MB/s
      {StatusDownloading, 500000, 3500, 1090000 * 0.7},     // a counter that went back counts as 0
      {StatusWaiting, 500000, 3600, 0},
      // The tick count wraps around after 49.7 days; the difference still reads right.
      {StatusDownloading, 0, 0xFFFFFF00u, 0},
      {StatusDownloading, 100000, 0xFFFFFF00u + 1000, 100000},
  };
  for (const auto& s : steps) {
    UpdateSpeedEstimate(s.status, s.bytes, s.now);
    EXPECT_NEAR(DownloadSpeed, s.speed, 1e-6) << s.status << " " << s.bytes << " " << s.now;
  }
}

namespace {
// Thread starts held back (the run never runs) or refused, as a system short of threads does.
std::vector<std::function<void()>> HeldThreads;
bool HoldThread(std::function<void()> body) {
  HeldThreads.push_back(std::move(body));
  return true;
}
bool RefuseThread(std::function<void()>) {
  SetLastErrorCode(ErrorNotEnoughMemory);
  return false;
}
}  // namespace

TEST_F(WindowInputTest, RepairTurnsPlayOffBeforeItsRunHasStarted) {
  OsCallsGuard guard;
  HeldThreads.clear();
  OsCalls.start_thread = HoldThread;
  ButtonActions.repair = [] { StartUpdateRun(true, nullptr); };
  ASSERT_TRUE(ButtonEnabled(PlayButton));
  ButtonAction(RepairButton);
  ASSERT_EQ(HeldThreads.size(), 1u);
  // The run's thread has not run a single step, and Play is already refused.
  ButtonAction(PlayButton);
  OnKeyDown(WindowKey::Enter);
  EXPECT_EQ(Played, 0);
  EXPECT_EQ(SnapshotRunState().Status, StatusConnecting);
  HeldThreads.clear();
  UpdateRunning = false;
}

TEST_F(WindowInputTest, ARunWhoseThreadCannotStartPutsTheScreenBack) {
  OsCallsGuard guard;
  LogCapture log;
  OsCalls.start_thread = RefuseThread;
  const RunStateRecord before = SnapshotRunState();
  EXPECT_FALSE(StartUpdateRun(true, nullptr));
  EXPECT_FALSE(UpdateRunning.load()) << "a later Repair may start a run";
  const RunStateRecord after = SnapshotRunState();
  EXPECT_EQ(after.Status, before.Status);
  EXPECT_EQ(after.StatusText, before.StatusText);
  EXPECT_TRUE(ButtonEnabled(PlayButton));
  EXPECT_TRUE(ButtonEnabled(RepairButton));
  const std::vector<std::string> lines = log.Messages();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "actualizare: firul nu a pornit (eroare 8)"), lines.end())
      << testing::PrintToString(lines);

  // At start-up no screen came before: the failure says so, and Repair is offered.
  SetStatus(StatusConnecting, L"", -1.0);
  EXPECT_FALSE(StartUpdateRun(false, nullptr));
  EXPECT_EQ(SnapshotRunState().Status, StatusFailed);
  EXPECT_EQ(ToUtf8(SnapshotRunState().StatusText), Utf8Text(TextId::CannotStartRun, 8u));
  EXPECT_TRUE(ButtonEnabled(RepairButton));
}
