#include "game/game_process.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/log.h"
#include "base/options.h"
#include "base/paths.h"
#include "base/run_state.h"
#include "platform/process.h"
#include "platform/unicode.h"
#include "support/idle_program.h"
#include "support/test_support.h"

namespace {
// A path written with "/" in the platform's own form.
std::wstring Native(const std::wstring& path) { return JoinPath(L"", path); }

const wchar_t* const WaitingText = Text(TextId::GameOpenWaiting);
const wchar_t* const GameOpenText = Text(TextId::GameStaysOpen);

struct GameProcessTest : ::testing::Test {
  TempFolder dir;
  std::wstring saved_game_dir = GameDir;
  Options saved_options = LaunchOptions;
  OsCallsGuard calls;

  void SetUp() override {
    RunState = RunStateRecord();
    CancelRequested = false;
  }
  void TearDown() override {
    GameDir = saved_game_dir;
    LaunchOptions = saved_options;
    CancelRequested = false;
  }
  // Starts an idle program as dir + relative, making its folders first.
  void StartProgram(IdleProgram& program, const std::wstring& relative) {
    const std::wstring path = dir / relative;
    CreateFolderTree(ParentFolder(path));
    ASSERT_TRUE(program.Start(path)) << ToUtf8(path);
  }
};

bool CollectImage(const std::wstring& image, void* context) {
  static_cast<std::vector<std::wstring>*>(context)->push_back(image);
  return false;
}

std::vector<std::wstring> RunningImages() {
  std::vector<std::wstring> images;
  EXPECT_TRUE(VisitProcessImages(CollectImage, &images));
  return images;
}

bool Contains(const std::vector<std::wstring>& images, const std::wstring& image) {
  return std::find(images.begin(), images.end(), image) != images.end();
}
}  // namespace

TEST(GameProcess, APathIsInAFolderWhenItBeginsWithTheWholeFolderInAnyCase) {
  const struct {
    const wchar_t* image;
    const wchar_t* folder;
    bool inside;
  } cases[] = {
      {L"C:/Jocuri/VRN/Joc/game.exe", L"C:/Jocuri/VRN/Joc/", true},
      {L"c:/JOCURI/vrn/joc/GAME.EXE", L"C:/Jocuri/VRN/Joc/", true},
      {L"C:/Jocuri/VRN/Joc/redist/vc_redist.x64.exe", L"C:/Jocuri/VRN/Joc/", true},
      {L"C:/Jocuri/\u021a\u0103r\u0103/Joc/game.exe", L"c:/jocuri/\u021a\u0102R\u0102/JOC/", true},
      {L"C:/Jocuri/VRN/Joc2/game.exe", L"C:/Jocuri/VRN/Joc/", false},
      {L"C:/Jocuri/VRN/Joc", L"C:/Jocuri/VRN/Joc/", false},
      {L"D:/Jocuri/VRN/Joc/game.exe", L"C:/Jocuri/VRN/Joc/", false},
      {L"C:/Copie/Jocuri/VRN/Joc/game.exe", L"C:/Jocuri/VRN/Joc/", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsInFolder(Native(c.image), Native(c.folder)), c.inside) << ToUtf8(c.image) << " in " << ToUtf8(c.folder);
  }
}

TEST_F(GameProcessTest, RunningProgramsAreListedByThePathTheyWereStartedFrom) {
  IdleProgram program;
  StartProgram(program, L"\u0102la/game.exe");
  EXPECT_TRUE(Contains(RunningImages(), dir / L"\u0102la/game.exe"));

  // The visit stops at the first yes.
  static int visits;
  visits = 0;
  EXPECT_TRUE(VisitProcessImages([](const std::wstring&, void*) { return ++visits > 0; }, nullptr));
  EXPECT_EQ(visits, 1);

  program.Stop();
  EXPECT_FALSE(Contains(RunningImages(), dir / L"\u0102la/game.exe"));
}

TEST_F(GameProcessTest, ProgramsInsideGameDirAndItsSubfoldersCountWhateverTheCase) {
  // Another copy of the game, in a sibling folder whose name begins the same.
  IdleProgram sibling;
  StartProgram(sibling, L"\u0102la/Joc2/game.exe");
  const struct {
    const wchar_t* game_dir;
    bool running;
  } alone[] = {
      {L"\u0102la/Joc2/", true},      {L"\u0103LA/jOC2/", true},  {L"\u0102la/", true},
      {L"\u0102la/Joc/", false},      {L"\u0102la/Jo/", false},   {L"\u0102la/Joc2/bin/", false},
  };
  for (const auto& c : alone) {
    GameDir = dir / c.game_dir;
    EXPECT_EQ(IsGameRunning(), c.running) << ToUtf8(GameDir);
  }

  // The runtime installer started from the game's redistributable folder.
  IdleProgram installer;
  StartProgram(installer, L"\u0102la/Joc/redist/vc_redist.x64.exe");
  for (const wchar_t* game_dir : {L"\u0102la/Joc/", L"\u0103LA/JOC/", L"\u0102la/Joc/redist/"}) {
    GameDir = dir / game_dir;
    EXPECT_TRUE(IsGameRunning()) << ToUtf8(GameDir);
  }

  sibling.Stop();
  installer.Stop();
  for (const wchar_t* game_dir : {L"\u0102la/Joc/", L"\u0102la/Joc2/"}) {
    GameDir = dir / game_dir;
    EXPECT_FALSE(IsGameRunning()) << ToUtf8(GameDir);
  }

  // Without a game folder nothing can be inside it.
  IdleProgram anywhere;
  StartProgram(anywhere, L"game.exe");
  GameDir.clear();
  EXPECT_FALSE(IsGameRunning());
}

TEST_F(GameProcessTest, AGameWhoseFileWasDeletedWhileItRunsStillCounts) {
  if (PathSeparator == L'\\') GTEST_SKIP() << "Windows does not let a running program's file be deleted";
  IdleProgram game;
  StartProgram(game, L"Joc/game.exe");
  ASSERT_EQ(RemoveFile(dir / L"Joc/game.exe"), 0u);
  // Listed under its old path, without the kernel's " (deleted)".
  EXPECT_TRUE(Contains(RunningImages(), dir / L"Joc/game.exe"));
  GameDir = dir / L"Joc/";
  EXPECT_TRUE(IsGameRunning());
}

// ---- The wait ------------------------------------------------------------------------------------
namespace {
// The wait's sleeps are recorded instead of slept, and its clock runs by a chosen amount per
// sleep. At the sleep numbered ActAtSleep (from 1) the window is closed or the game ends.
enum class Act { Nothing, CloseWindow, EndGame };
uint64_t ClockMs;
uint64_t ClockMsPerSleep;
size_t ActAtSleep;
Act Action;
IdleProgram* Game;
RunStateRecord StateAtFirstSleep;

void FakeSleep(uint32_t ms) {
  RecordedSleeps.push_back(ms);
  ClockMs += ClockMsPerSleep;
  if (RecordedSleeps.size() == 1) StateAtFirstSleep = SnapshotRunState();
  if (RecordedSleeps.size() != ActAtSleep) return;
  if (Action == Act::CloseWindow) CancelRequested = true;
  if (Action == Act::EndGame) Game->Stop();
}

struct GameWaitTest : GameProcessTest {
  IdleProgram game;
  void SetUp() override {
    GameProcessTest::SetUp();
    StartProgram(game, L"Joc/game.exe");
    GameDir = dir / L"Joc/";
    Game = &game;
    OsCalls.monotonic_ms = [] { return ClockMs; };
    OsCalls.sleep_ms = FakeSleep;
    Plan(Act::Nothing, 0, 100);
  }
  void TearDown() override {
    game.Stop();
    GameProcessTest::TearDown();
  }
  void Plan(Act action, size_t at_sleep, uint64_t clock_ms_per_sleep) {
    RecordedSleeps.clear();
    // Any start will do: the wait measures from its own beginning.
    ClockMs = 7000000;
    ClockMsPerSleep = clock_ms_per_sleep;
    ActAtSleep = at_sleep;
    Action = action;
    StateAtFirstSleep = RunStateRecord();
    RunState = RunStateRecord();
    CancelRequested = false;
  }
};
}  // namespace

TEST_F(GameWaitTest, NoWaitAndNoStatusWhenNoProgramOfTheGameFolderRuns) {
  // A game started from another copy of the game folder does not hold this one's update.
  GameDir = dir / L"Alt/Joc/";
  LogCapture log;
  EXPECT_EQ(WaitForGameToClose(), 0);
  EXPECT_TRUE(RecordedSleeps.empty());
  EXPECT_EQ(SnapshotRunState().StatusText, L"");
  EXPECT_TRUE(log.Messages().empty());
}

TEST_F(GameWaitTest, WithoutAutoModeTheWaitLastsUntilTheGameCloses) {
  LaunchOptions.AutoMode = false;
  // The game ends 31.5 s into the wait, past the limit that --auto would set; it is seen at the
  // end of that second.
  Plan(Act::EndGame, 315, 100);
  LogCapture log;
  EXPECT_EQ(WaitForGameToClose(), 0);
  EXPECT_EQ(RecordedSleeps, std::vector<uint32_t>(320, 100));
  EXPECT_EQ(StateAtFirstSleep.Status, StatusWaiting);
  EXPECT_EQ(StateAtFirstSleep.StatusText, WaitingText);
  EXPECT_EQ(StateAtFirstSleep.Progress, -1.0);
  // The status stays on the waiting text for the apply to replace.
  EXPECT_EQ(SnapshotRunState().StatusText, WaitingText);
  EXPECT_EQ(log.Messages(), std::vector<std::string>{"[stare] " + ToUtf8(WaitingText)});
}

TEST_F(GameWaitTest, WithAutoModeTheWaitGivesUpOnceMoreThanThirtySecondsHavePassed) {
  LaunchOptions.AutoMode = true;
  // The clock decides, not the number of sleeps: a slow machine sleeps longer than asked.
  const struct {
    uint64_t clock_ms_per_sleep;
    size_t sleeps;
  } cases[] = {{100, 310}, {150, 210}, {3000, 20}, {3001, 10}};
  for (const auto& c : cases) {
    Plan(Act::Nothing, 0, c.clock_ms_per_sleep);
    LogCapture log;
    EXPECT_EQ(WaitForGameToClose(), ErrGameOpen) << c.clock_ms_per_sleep;
    EXPECT_EQ(RecordedSleeps, std::vector<uint32_t>(c.sleeps, 100)) << c.clock_ms_per_sleep;
    EXPECT_EQ(StateAtFirstSleep.StatusText, WaitingText);
    const RunStateRecord state = SnapshotRunState();
    EXPECT_EQ(state.Status, StatusFailed);
    EXPECT_EQ(state.StatusText, GameOpenText);
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{"[stare] " + ToUtf8(WaitingText),
                                                        "EROARE 5: " + ToUtf8(GameOpenText),
                                                        "[stare] " + ToUtf8(GameOpenText)}));
  }
}

TEST_F(GameWaitTest, ClosingTheWindowStopsTheWaitBeforeTheNextStep) {
  const struct {
    bool auto_mode;
    size_t closed_at_sleep;  // 0: before the wait
    size_t sleeps;
  } cases[] = {
      {false, 0, 0}, {false, 3, 3}, {false, 10, 10}, {false, 11, 11}, {true, 25, 25},
      // The last step of the 31st second, when the limit has just passed: stopped, not timed out.
      {true, 310, 310},
  };
  for (const auto& c : cases) {
    LaunchOptions.AutoMode = c.auto_mode;
    Plan(Act::CloseWindow, c.closed_at_sleep, 100);
    if (c.closed_at_sleep == 0) CancelRequested = true;
    LogCapture log;
    EXPECT_EQ(WaitForGameToClose(), ErrStopped) << c.closed_at_sleep;
    EXPECT_EQ(RecordedSleeps, std::vector<uint32_t>(c.sleeps, 100)) << c.closed_at_sleep;
    // Never reported: the status stays on the waiting text.
    EXPECT_EQ(SnapshotRunState().Status, StatusWaiting) << c.closed_at_sleep;
    EXPECT_EQ(log.Messages(), std::vector<std::string>{"[stare] " + ToUtf8(WaitingText)}) << c.closed_at_sleep;
  }
}
