// The built launcher, started as a program from a folder of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app/instance_lock.h"
#include "app/startup.h"
#include "base/paths.h"
#include "base/texts.h"
#include "config.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/unicode.h"
#include "support/test_support.h"

namespace {
struct LauncherTest : ::testing::Test {
  TempFolder dir;    // the launcher's folder
  TempFolder state;  // the per-user folder (Linux)
  std::wstring exe;

  void SetUp() override {
    exe = dir.path + LauncherFileName();
    std::filesystem::copy_file(BuiltLauncherPath(), exe);
  }
  // A source whose update run never ends well: on Windows the server takes the request and says
  // nothing, so the window stays until the test closes it (exit 8); the headless Linux launcher
  // runs its update at once and the server has no manifest (exit 3).
  std::vector<std::wstring> Quiet() const {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string scenario = std::string("launcher-") + info->name() + (windows ? ",silent=100" : ",status=404");
    return {L"--sursa", TestServerUrl(scenario)};
  }
  const bool windows = PathSeparator == L'\\';
  // What a run with Quiet() ends with.
  static int QuietExit() { return PathSeparator == L'\\' ? 8 : 3; }
  std::wstring LogPath() const {
    return JoinPath(ChildStateFolder(state.path) + PathSeparator, L"TheEmbersOfTavolen/Launcher/VRN_Launcher.log");
  }
  std::string Log() const { return ReadBytes(LogPath()); }
  LauncherRun Run(std::vector<std::wstring> args = {}) {
    if (std::find(args.begin(), args.end(), L"--sursa") == args.end()) {
      const std::vector<std::wstring> quiet = Quiet();
      args.insert(args.end(), quiet.begin(), quiet.end());
    }
    LauncherRun run;
    RunLauncher(exe, args, state.path, run);
    return run;
  }
};

std::string Utf8(const std::wstring& w) { return ToUtf8(w); }
}  // namespace

TEST_F(LauncherTest, PlainRunLogsItsStartAndEndsWithCode8) {
  ASSERT_TRUE(CreateFolder(dir / L"Joc"));
  WriteBytes(dir / L"VRN_Launcher.log", "written by an old version");
  LauncherRun first = Run();
  EXPECT_EQ(first.exit_code, QuietExit()) << first.stderr_text;
  const std::string log = Log();
  EXPECT_NE(log.find(" VRN_Launcher r" + std::to_string(LauncherRevision) + ", sursa " + Utf8(Quiet()[1]) + ", folder " + Utf8(dir.path) + "\r\n"),
            std::string::npos) << log;
  EXPECT_NE(log.find(" jurnalul vechi de langa exe: 1 fisiere sterse\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" iesire: cod " + std::to_string(QuietExit()) + "\r\n"), std::string::npos) << log;
  EXPECT_FALSE(PathExists(dir / L"VRN_Launcher.log"));
  EXPECT_EQ(FolderNames(dir.path), (std::vector<std::wstring>{L"Joc", LauncherFileName()})) << "the probe left nothing";

  if (first.had_window) {
    const WindowFacts& w = first.window;
    EXPECT_EQ(w.title, L"The Embers of Tavolen \u2014 Launcher");
    EXPECT_EQ(w.client_width, 800);
    EXPECT_EQ(w.client_height, 500);
    EXPECT_EQ(w.outer_left, w.work_left + (w.work_width - w.outer_width) / 2);
    EXPECT_EQ(w.outer_top, w.work_top + (w.work_height - w.outer_height) / 2);
  }

  // The next run moves this log to ".1".
  // A source without its final "/" gets one.
  const std::wstring source = Quiet()[1];
  LauncherRun second = Run({L"--sursa", source.substr(0, source.size() - 1)});
  EXPECT_EQ(second.exit_code, QuietExit());
  EXPECT_EQ(ReadBytes(LogPath() + L".1"), log);
  EXPECT_NE(Log().find(", sursa " + Utf8(source) + ", folder "), std::string::npos);
}

TEST_F(LauncherTest, SecondStartInTheSameFolderLeavesWithCode0) {
  ASSERT_TRUE(CreateFolder(dir / L"Joc"));
  StateHomeGuard home(state.path);
  ASSERT_EQ(TakeInstanceLock(InstanceLockName(dir.path), InstanceLockFolders(), 0), LockResult::Held);
  LauncherRun run = Run();
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_FALSE(run.had_window);
  if (PathSeparator == L'/') {
    EXPECT_NE(run.stderr_text.find(Utf8Text(TextId::AlreadyRunning, dir.path)), std::string::npos)
        << run.stderr_text;
  }
}

TEST_F(LauncherTest, SecondStartBringsTheRunningWindowForward) {
  ASSERT_TRUE(CreateFolder(dir / L"Joc"));
  struct Context {
    LauncherTest* test;
    int second_exit = -1;
    bool restored = false;
    bool in_front = false;
  } context{this};
  LauncherRun run;
  RunLauncher(exe, Quiet(), state.path, run, [](const WindowFacts& w, void* p) {
    auto* c = static_cast<Context*>(p);
    MinimiseWindow(w.handle);
    c->second_exit = RunProgram(c->test->exe, {}, 20000, c->test->state.path);
    c->restored = !WindowIsMinimised(w.handle);
    c->in_front = WindowIsForeground(w.handle);
  }, &context);
  if (!run.had_window) GTEST_SKIP() << "the headless Linux launcher has no window to bring forward";
  EXPECT_EQ(context.second_exit, 0);
  EXPECT_TRUE(context.restored);
  EXPECT_TRUE(context.in_front);
  EXPECT_EQ(run.exit_code, 8);
}

TEST_F(LauncherTest, UnwritableLauncherFolderGivesError7) {
  ASSERT_TRUE(CreateFolder(dir / L"Joc"));
  // A folder where the write probe must create its file makes the probe fail for any user,
  // root included.
  ASSERT_TRUE(CreateFolder(dir / L"_proba_scriere.tmp"));
  LauncherRun run = Run();
  EXPECT_EQ(run.exit_code, 7);
  const std::string log = Log();
  EXPECT_NE(log.find(" EROARE 7: " + Utf8Text(TextId::LauncherFolderNotWritable)),
            std::string::npos) << log;
  EXPECT_NE(log.find(" iesire: cod 7\r\n"), std::string::npos) << log;
}

TEST_F(LauncherTest, FolderWithoutGameShowsTheInstallScreenWithoutAProbe) {
  ASSERT_TRUE(CreateFolder(dir / L"_proba_scriere.tmp"));  // would fail a probe
  WriteBytes(exe + L".vechi", "left by a self-update");
  LauncherRun run = Run();
  EXPECT_FALSE(PathExists(exe + L".vechi"));
  if (!windows) {
    // Without a window there is no install screen: the headless launcher installs in place, here
    // into a folder it cannot write.
    EXPECT_EQ(run.exit_code, 7);
    return;
  }
  EXPECT_EQ(run.exit_code, 8);
  EXPECT_NE(Log().find(", folder " + Utf8(dir.path) + ", ecranul de instalare\r\n"), std::string::npos) << Log();
  // With --aici the launcher screen shows, and the probe fails.
  EXPECT_EQ(Run({L"--aici"}).exit_code, 7);
  EXPECT_NE(Log().find(", --aici\r\n"), std::string::npos) << Log();
}

TEST_F(LauncherTest, WithoutALogFolderTheRunIsTheSame) {
  if (PathSeparator == L'\\') GTEST_SKIP() << "Local AppData of the Wine prefix cannot be taken away per process";
  ASSERT_TRUE(CreateFolder(dir / L"Joc"));
  WriteBytes(state / L"TheEmbersOfTavolen", "a file where the folder should be");
  EXPECT_EQ(Run().exit_code, QuietExit());
  EXPECT_EQ(ReadBytes(state / L"TheEmbersOfTavolen"), "a file where the folder should be");
  EXPECT_EQ(FolderNames(dir.path), (std::vector<std::wstring>{L"Joc", LauncherFileName()}));
}

TEST_F(LauncherTest, ALockThatCannotBeMadeIsNotAnotherLauncher) {
  if (PathSeparator == L'\\') GTEST_SKIP() << "Windows' named mutexes need no folder: there is no lock file to break";
  ASSERT_TRUE(CreateFolder(dir / L"Joc"));
  const std::wstring name = InstanceLockName(dir.path);
  const std::wstring lock_file = name.substr(name.find(L'\\') + 1) + L"-" + std::to_wstring(CurrentUserId()) + L".lock";
  // As `env -i` starts it: no home folder and no variables at all. The lock goes to /tmp.
  std::string err;
  EXPECT_EQ(RunProgramWithEnvironment(exe, Quiet(), {}, 60000, &err), QuietExit()) << err;
  EXPECT_EQ(err.find("deja"), std::string::npos) << err;
  EXPECT_EQ(RemoveFile(L"/tmp/" + lock_file), 0u);

  // Every folder that could hold the lock file is unusable: the runtime and temporary folders do
  // not exist, and a folder stands where the lock file in the state folder would be made.
  ASSERT_TRUE(CreateFolder(state / lock_file));
  const std::string home = Utf8(state.path);
  EXPECT_EQ(RunProgramWithEnvironment(exe, Quiet(), {"XDG_STATE_HOME=" + home, "XDG_RUNTIME_DIR=" + home + "missing",
                                                   "TMPDIR=" + home + "missing"}, 60000, &err),
            QuietExit())
      << err;
  EXPECT_EQ(err.find("deja"), std::string::npos) << err;
  // The error shown is the last folder's: the missing temporary folder.
  EXPECT_NE(Log().find(" instanta unica: nu pot crea blocarea (eroare 3) - pornesc fara ea\r\n"), std::string::npos)
      << Log();
}

TEST(LauncherExecutable, CarriesItsVersionIconAndManifest) {
  ResourceFacts r;
  if (!ReadExecutableResources(BuiltLauncherPath(), r)) {
    ASSERT_NE(PathSeparator, L'\\') << "the Windows executable must carry resources";
    GTEST_SKIP() << "only the Windows executable carries a version block, an icon and a manifest";
  }
  EXPECT_EQ(r.file_version, LauncherVersion);
  EXPECT_EQ(r.product_version, LauncherVersion);
  EXPECT_EQ(r.description, L"VRN Launcher");
  EXPECT_EQ(r.product_name, L"The Embers of Tavolen");
  EXPECT_EQ(r.original_name, L"VRN_Launcher.exe");
  std::sort(r.icon_sizes.begin(), r.icon_sizes.end());
  EXPECT_EQ(r.icon_sizes, (std::vector<int>{16, 24, 32, 48, 64, 128, 256}));
  EXPECT_NE(r.manifest.find("level=\"asInvoker\""), std::string::npos) << r.manifest;
  EXPECT_NE(r.manifest.find("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"), std::string::npos) << "Windows 10";
  EXPECT_NE(r.manifest.find(">true</dpiAware>"), std::string::npos) << "system DPI awareness";
  EXPECT_EQ(r.manifest.find("PerMonitor"), std::string::npos);
  EXPECT_NE(r.manifest.find("version=\"" + ToUtf8(LauncherVersion) + "\""), std::string::npos) << r.manifest;
}

TEST_F(LauncherTest, PerUserFoldersThatDoNotExistYetAreMade) {
  ASSERT_TRUE(CreateFolder(dir / L"Joc"));
  // A new account: neither the state folder nor the lock folder exists. This is no sign that
  // another launcher runs.
  LauncherRun run;
  RunLauncher(exe, Quiet(), state / L"new/account", run);
  EXPECT_EQ(run.exit_code, QuietExit()) << run.stderr_text;
  if (PathSeparator == L'/') {
    EXPECT_TRUE(FileExists(state / L"new/account/TheEmbersOfTavolen/Launcher/VRN_Launcher.log"));
  }
}

TEST_F(LauncherTest, ClientAreaScalesWithTheScreenDpi) {
  ASSERT_TRUE(CreateFolder(dir / L"Joc"));
  const int previous = SetScreenDpiForNewPrograms(144);
  if (previous == 0) GTEST_SKIP() << "the headless Linux launcher has no window to scale";
  LauncherRun run = Run();
  SetScreenDpiForNewPrograms(previous);
  ASSERT_TRUE(run.had_window);
  EXPECT_EQ(run.window.client_width, 1200);
  EXPECT_EQ(run.window.client_height, 750);
  EXPECT_EQ(run.exit_code, 8);
}
