#include "game/play.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "base/log.h"
#include "base/options.h"
#include "base/paths.h"
#include "base/run_state.h"
#include "base/texts.h"
#include "config.h"
#include "platform/errors.h"
#include "platform/os_calls.h"
#include "platform/process.h"
#include "platform/unicode.h"
#include "support/idle_program.h"
#include "support/test_support.h"

namespace {
// A path written with "/" in the platform's own form.
std::wstring Native(const std::wstring& path) { return JoinPath(L"", path); }

const wchar_t RuntimeKey[] = L"SOFTWARE\\Microsoft\\VisualStudio\\14.0\\VC\\Runtimes\\X64";
const wchar_t* const StartingText = Text(TextId::StartingGame);
const wchar_t* const InstallingText = Text(TextId::InstallingRuntime);
const wchar_t* const AcceptText = Text(TextId::RuntimeNeeded);

// The installer the game ships is 14.40.33810.7; its fourth part must play no role.
constexpr uint32_t InstallerMost = (14u << 16) | 40u;
constexpr uint32_t InstallerLeast = (33810u << 16) | 7u;

using Runtime = std::map<std::wstring, uint32_t>;
Runtime RuntimeValues(uint32_t installed, uint32_t major, uint32_t minor, uint32_t build) {
  return {{L"Installed", installed}, {L"Major", major}, {L"Minor", minor}, {L"Bld", build}};
}

using Statuses = std::vector<std::pair<uint32_t, std::wstring>>;

struct GameStart {
  std::wstring exe;
  std::vector<std::wstring> args;
  std::wstring folder;
};

// What the replaced calls answer and what they were asked. Play runs on a thread of its own, so
// all of it is guarded by FakeLock, and every call made is told through FakeChanged.
struct FakeMachine {
  bool installer_has_version = true;
  Runtime runtime;  // the values under RuntimeKey
  bool installer_starts = true;
  uint32_t installer_error = 0;
  uint32_t installer_code = 0;
  bool hold_installer = false;  // the installer runs until the test lets it end
  bool game_starts = true;
  uint32_t game_error = 0;

  std::vector<std::wstring> versions_read;
  std::vector<std::wstring> installer_runs;  // file and parameters
  std::vector<GameStart> games;
  int close_requests = 0;
  Statuses statuses;  // as the status observer saw them
  std::vector<std::thread::id> status_threads;
};
std::mutex FakeLock;
std::condition_variable FakeChanged;
FakeMachine Fake;

bool FakeReadFileVersion(const std::wstring& file, uint32_t& most, uint32_t& least) {
  std::lock_guard<std::mutex> lock(FakeLock);
  Fake.versions_read.push_back(file);
  if (!Fake.installer_has_version) return false;
  most = InstallerMost;
  least = InstallerLeast;
  return true;
}

bool FakeReadMachineNumber(const std::wstring& key, const std::wstring& name, uint32_t& value) {
  std::lock_guard<std::mutex> lock(FakeLock);
  const auto found = Fake.runtime.find(name);
  if (key != RuntimeKey || found == Fake.runtime.end()) return false;
  value = found->second;
  return true;
}

bool FakeRunAndWait(const std::wstring& file, const std::wstring& parameters, uint32_t& exit_code) {
  bool started;
  uint32_t error;
  {
    std::unique_lock<std::mutex> lock(FakeLock);
    Fake.installer_runs.push_back(file + L" " + parameters);
    FakeChanged.notify_all();
    FakeChanged.wait(lock, [] { return !Fake.hold_installer; });
    started = Fake.installer_starts;
    error = Fake.installer_error;
    if (started) exit_code = Fake.installer_code;
  }
  // Set once the lock is let go, which may touch the thread's last error.
  if (!started) SetLastErrorCode(error);
  return started;
}

bool FakeStartGame(const std::wstring& exe, const std::vector<std::wstring>& args, const std::wstring& folder) {
  bool started;
  uint32_t error;
  {
    std::lock_guard<std::mutex> lock(FakeLock);
    Fake.games.push_back({exe, args, folder});
    FakeChanged.notify_all();
    started = Fake.game_starts;
    error = Fake.game_error;
  }
  if (!started) SetLastErrorCode(error);
  return started;
}

void FakeCloseWindow() {
  std::lock_guard<std::mutex> lock(FakeLock);
  ++Fake.close_requests;
  FakeChanged.notify_all();
}

void RecordStatus(uint32_t code, const std::wstring& text) {
  std::lock_guard<std::mutex> lock(FakeLock);
  Fake.statuses.emplace_back(code, text);
  Fake.status_threads.push_back(std::this_thread::get_id());
}

// Waits until `done` holds, for far longer than any run takes; false when it never did.
bool WaitUntil(bool (*done)()) {
  std::unique_lock<std::mutex> lock(FakeLock);
  return FakeChanged.wait_for(lock, std::chrono::seconds(60), done);
}

FakeMachine FakeState() {
  std::lock_guard<std::mutex> lock(FakeLock);
  return Fake;
}

struct PlayTest : ::testing::Test {
  PlayCallTable saved_calls = PlayCalls;
  std::wstring saved_game_dir = GameDir;
  int saved_exit_code = ExitCode.load();
  void (*saved_observer)(uint32_t, const std::wstring&) = StatusObserver;
  std::wstring installer;

  void SetUp() override {
    PlayCalls = {FakeReadFileVersion, FakeReadMachineNumber, FakeRunAndWait, FakeStartGame, FakeCloseWindow};
    StatusObserver = RecordStatus;
    GameDir = Native(L"/Jocuri/VRN/Joc/");
    installer = GameDir + Native(L"Engine/Extras/Redist/en-us/vc_redist.x64.exe");
    Reset();
  }
  void TearDown() override {
    {
      // A failed test must not leave a Play thread waiting for ever.
      std::lock_guard<std::mutex> lock(FakeLock);
      Fake.hold_installer = false;
      FakeChanged.notify_all();
    }
    PlayCalls = saved_calls;
    StatusObserver = saved_observer;
    GameDir = saved_game_dir;
    ExitCode = saved_exit_code;
    RunState = RunStateRecord();
  }
  // A machine whose runtime and game are in order, and a launcher that has not decided anything.
  static void Reset() {
    {
      std::lock_guard<std::mutex> lock(FakeLock);
      Fake = FakeMachine();
      Fake.runtime = RuntimeValues(1, 14, 40, 33810);
    }
    RunState = RunStateRecord();
    ExitCode = ErrStopped;
  }
};
}  // namespace

TEST_F(PlayTest, TheRuntimeIsInstalledOnlyWhenTheMachinesIsMissingOrOlderThanTheGames) {
  const struct {
    const char* name;
    Runtime runtime;
    bool needed;
  } cases[] = {
      {"same version", RuntimeValues(1, 14, 40, 33810), false},
      {"newer minor, lower build", RuntimeValues(1, 14, 42, 30000), false},
      {"newer major, lower minor", RuntimeValues(1, 15, 0, 0), false},
      {"newer build", RuntimeValues(1, 14, 40, 33811), false},
      {"older minor, higher build", RuntimeValues(1, 14, 38, 40000), true},
      {"older build", RuntimeValues(1, 14, 40, 33809), true},
      {"older major", RuntimeValues(1, 13, 99, 99999), true},
      {"not installed", RuntimeValues(0, 14, 40, 33810), true},
      {"key missing", {}, true},
  };
  for (const auto& c : cases) {
    Reset();
    Fake.runtime = c.runtime;
    EXPECT_EQ(RuntimeInstallNeeded(), c.needed) << c.name;
    EXPECT_EQ(Fake.versions_read, std::vector<std::wstring>{installer}) << c.name;
  }

  // Without a version to compare with, the game starts unchecked.
  Reset();
  Fake.installer_has_version = false;
  Fake.runtime = {};
  EXPECT_FALSE(RuntimeInstallNeeded());
}

TEST_F(PlayTest, TheRuntimeCheckLogsBothVersionsOrThatTheInstallerIsMissing) {
  Fake.runtime = RuntimeValues(1, 14, 38, 31000);
  {
    LogCapture log;
    EXPECT_TRUE(RuntimeInstallNeeded());
    EXPECT_EQ(log.Messages(), std::vector<std::string>{"VC++ x64: instalat=1 14.38.31000, din joc 14.40.33810"});
  }
  Fake.installer_has_version = false;
  {
    LogCapture log;
    EXPECT_FALSE(RuntimeInstallNeeded());
    EXPECT_EQ(log.Messages(), std::vector<std::string>{"vc_redist.x64 lipseste din Joc - nu verific"});
  }
}

TEST_F(PlayTest, PlayInstallsTheRuntimeWhenNeededThenStartsTheGameOrOffersPlayAgain) {
  const Runtime older = RuntimeValues(1, 14, 38, 31000);
  const Runtime same = RuntimeValues(1, 14, 40, 33810);
  const struct {
    const char* name;
    Runtime runtime;
    bool installer_has_version;
    bool installer_starts;
    uint32_t installer_result;  // its exit code, or the error when it does not start
    bool game_starts;
    // What should happen.
    bool installer_run;
    bool game_tried;
    const char* log_line;
    std::wstring failure;  // the status 5 text; empty when the game started
  } cases[] = {
      {"done, restart required", older, true, true, 3010, true, true, true, "vc_redist: cod 3010", L""},
      {"a newer one already there", older, true, true, 1638, true, true, true, "vc_redist: cod 1638", L""},
      {"installed", older, true, true, 0, true, true, true, "vc_redist: cod 0", L""},
      {"runtime up to date", same, true, true, 0, true, false, true, "jocul a pornit", L""},
      {"installer without version", {}, false, true, 0, true, false, true, "jocul a pornit", L""},
      {"installer failed", older, true, true, 5, true, true, false, "vc_redist: cod 5",
       FormatText(Text(TextId::RuntimeInstallFailed), 5u)},
      {"elevation refused", older, true, false, 1223, true, true, false, "vc_redist: nu a pornit (1223)", AcceptText},
      {"game missing", same, true, true, 0, false, false, true, "VC++ x64: instalat=1 14.40.33810, din joc 14.40.33810",
       FormatText(Text(TextId::CannotStartGame), 2u)},
  };
  for (const auto& c : cases) {
    Reset();
    Fake.runtime = c.runtime;
    Fake.installer_has_version = c.installer_has_version;
    Fake.installer_starts = c.installer_starts;
    Fake.installer_error = c.installer_result;
    Fake.installer_code = c.installer_result;
    Fake.game_starts = c.game_starts;
    Fake.game_error = ErrorFileNotFound;
    LogCapture log;

    EXPECT_EQ(PlayThreadMain(), 0) << c.name;

    EXPECT_EQ(Fake.installer_runs,
              c.installer_run ? std::vector<std::wstring>{installer + L" /install /quiet /norestart"}
                              : std::vector<std::wstring>())
        << c.name;
    ASSERT_EQ(Fake.games.size(), c.game_tried ? 1u : 0u) << c.name;
    if (c.game_tried) {
      EXPECT_EQ(Fake.games[0].exe, GameDir + L"TheEmbersOfTavolen.exe") << c.name;
      EXPECT_TRUE(Fake.games[0].args.empty()) << c.name;
      EXPECT_EQ(Fake.games[0].folder, GameDir) << c.name;
    }
    Statuses statuses = {{StatusStarting, StartingText}};
    if (c.installer_run) statuses.emplace_back(StatusStarting, InstallingText);
    if (!c.failure.empty()) statuses.emplace_back(StatusReady, c.failure);
    EXPECT_EQ(Fake.statuses, statuses) << c.name;
    const RunStateRecord state = SnapshotRunState();
    EXPECT_EQ(state.Progress, 1.0) << c.name;
    // A failure offers Play again and is no error; a started game closes the launcher with 0.
    EXPECT_EQ(state.ReadySeen, !c.failure.empty()) << c.name;
    EXPECT_EQ(ExitCode.load(), !c.failure.empty() ? ErrStopped : 0) << c.name;
    EXPECT_EQ(Fake.close_requests, !c.failure.empty() ? 0 : 1) << c.name;
    const std::vector<std::string> messages = log.Messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), c.log_line), messages.end()) << c.name;
    EXPECT_EQ(std::find(messages.begin(), messages.end(), "jocul a pornit") != messages.end(), c.failure.empty())
        << c.name;
  }
}

TEST_F(PlayTest, PlayIsOffWhileItRunsAndStartsAgainOnceItHasEnded) {
  Fake.runtime = {};
  Fake.installer_code = 3010;
  Fake.hold_installer = true;
  StartPlay();
  {
    // Published by StartPlay on the calling thread, before its own thread ran: a second click
    // already finds Play off.
    const FakeMachine seen = FakeState();
    ASSERT_FALSE(seen.statuses.empty());
    EXPECT_EQ(seen.statuses[0], std::make_pair(uint32_t{StatusStarting}, std::wstring(StartingText)));
    EXPECT_EQ(seen.status_threads[0], std::this_thread::get_id());
  }
  ASSERT_TRUE(WaitUntil([] { return !Fake.installer_runs.empty(); }));

  // A second start while the installer runs does nothing, not even a status.
  StartPlay();
  EXPECT_EQ(SnapshotRunState().StatusText, InstallingText);
  {
    std::lock_guard<std::mutex> lock(FakeLock);
    Fake.hold_installer = false;
    FakeChanged.notify_all();
  }
  ASSERT_TRUE(WaitUntil([] { return Fake.close_requests >= 1; }));
  {
    const FakeMachine seen = FakeState();
    EXPECT_EQ(seen.installer_runs.size(), 1u);
    EXPECT_EQ(seen.games.size(), 1u);
    EXPECT_EQ(seen.statuses, (Statuses{{StatusStarting, StartingText}, {StatusStarting, InstallingText}}));
  }

  // Once the first has ended, Play starts again.
  StartPlay();
  ASSERT_TRUE(WaitUntil([] { return Fake.close_requests >= 2; }));
  const FakeMachine seen = FakeState();
  EXPECT_EQ(seen.installer_runs.size(), 2u);
  EXPECT_EQ(seen.games.size(), 2u);
}

TEST_F(PlayTest, APlayThreadThatCannotStartOffersPlayAgain) {
  OsCallsGuard guard;
  LogCapture log;
  OsCalls.start_thread = [](std::function<void()>) {
    SetLastErrorCode(ErrorNotEnoughMemory);
    return false;
  };
  StartPlay();
  const RunStateRecord state = SnapshotRunState();
  EXPECT_EQ(state.Status, StatusReady);
  EXPECT_EQ(ToUtf8(state.StatusText), Utf8Text(TextId::CannotStartGame, 8u));
  EXPECT_EQ(ExitCode.load(), ErrStopped);
  const std::vector<std::string> messages = log.Messages();
  EXPECT_NE(std::find(messages.begin(), messages.end(), "joaca: firul nu a pornit (eroare 8)"), messages.end());

  // Play's own flag went back too: the next press starts the game.
  OsCalls.start_thread = OsStartThread;
  StartPlay();
  ASSERT_TRUE(WaitUntil([] { return Fake.close_requests >= 1; }));
  EXPECT_EQ(FakeState().games.size(), 1u);
}

// ---- The platform's calls ----------------------------------------------------------------------
TEST(PlayPlatform, MachineNumbersAreReadFromTheRegistry) {
  if (PathSeparator != L'\\') GTEST_SKIP() << "the registry exists only on Windows";
  const std::wstring key = L"SOFTWARE\\VRN_Launcher_Test_Play";
  DeleteMachineKey(key);
  ASSERT_TRUE(WriteMachineNumber(key, L"Installed", 1));
  ASSERT_TRUE(WriteMachineNumber(key, L"Bld", 33810));
  ASSERT_TRUE(WriteMachineText(key, L"Version", L"v14.40.33810.00"));
  uint32_t value = 0;
  EXPECT_TRUE(ReadMachineNumber(key, L"Installed", value));
  EXPECT_EQ(value, 1u);
  EXPECT_TRUE(ReadMachineNumber(key, L"Bld", value));
  EXPECT_EQ(value, 33810u);
  EXPECT_FALSE(ReadMachineNumber(key, L"Minor", value));
  EXPECT_FALSE(ReadMachineNumber(key, L"Version", value)) << "a text is no number";
  EXPECT_EQ(value, 33810u);
  DeleteMachineKey(key);
  EXPECT_FALSE(ReadMachineNumber(key, L"Installed", value));
}

TEST(PlayPlatform, TheFileVersionComesFromAProgramsVersionResource) {
  if (PathSeparator != L'\\') GTEST_SKIP() << "version resources are read only on Windows";
  uint32_t most = 0, least = 0;
  ASSERT_TRUE(ReadFileVersion(BuiltLauncherPath(), most, least));
  EXPECT_EQ(most, LauncherVersionNumbers[0] << 16 | LauncherVersionNumbers[1]);
  EXPECT_EQ(least, LauncherVersionNumbers[2] << 16 | LauncherVersionNumbers[3]);
  TempFolder dir;
  WriteBytes(dir / L"citeste.txt", "no program");
  EXPECT_FALSE(ReadFileVersion(dir / L"citeste.txt", most, least));
  EXPECT_FALSE(ReadFileVersion(dir / L"vc_redist.x64.exe", most, least));
}

TEST(PlayPlatform, AProgramRunThroughTheShellIsWaitedForWithItsExitCode) {
  if (PathSeparator != L'\\') GTEST_SKIP() << "only Windows runs the runtime installer through its shell";
  for (const uint32_t code : {0u, 3010u}) {
    uint32_t exit_code = 99;
    ASSERT_TRUE(RunThroughShellAndWait(ExecutablePath(),
                                       std::wstring(ExitWithCodeArgument) + L" " + std::to_wstring(code), exit_code))
        << code;
    EXPECT_EQ(exit_code, code);
  }
  TempFolder dir;
  uint32_t exit_code = 99;
  EXPECT_FALSE(RunThroughShellAndWait(dir / L"vc_redist.x64.exe", L"/install", exit_code));
  EXPECT_EQ(LastError(), ErrorFileNotFound);
  EXPECT_EQ(exit_code, 99u);
}
