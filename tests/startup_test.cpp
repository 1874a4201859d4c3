#include <gtest/gtest.h>

#include "app/install_screen.h"
#include "app/instance_lock.h"
#include "app/log_folder.h"
#include "app/startup.h"
#include "app/window_geometry.h"
#include "base/paths.h"
#include "base/run_state.h"
#include "config.h"
#include "install/install_view.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/os_calls.h"
#include "platform/process.h"
#include "support/test_support.h"
#include "update/self_update.h"

#include <algorithm>
#include <functional>
#include <thread>

TEST(Startup, InstanceLockNameIsPerFolderIgnoringCase) {
  const std::wstring a = InstanceLockName(L"C:\\Jocuri\\VRN\\");
  EXPECT_EQ(a.rfind(L"Local\\VRN_Launcher_", 0), 0u);
  // The prefix has 19 characters and 16 hex digits follow. The path itself is not in the name, so
  // its length and its characters do not matter.
  ASSERT_EQ(a.size(), 19u + 16u);
  for (wchar_t c : a.substr(19)) EXPECT_TRUE((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'));
  EXPECT_EQ(a, InstanceLockName(L"c:\\JOCURI\\vrn\\"));
  EXPECT_EQ(InstanceLockName(L"C:\\Jocuri\\Ăla\\"), InstanceLockName(L"C:\\Jocuri\\ăla\\")) << "Unicode case too";
  // Another folder gets another lock, so launchers in two folders can run side by side.
  EXPECT_NE(a, InstanceLockName(L"C:\\Jocuri\\VRN2\\"));
  // SHA-256 of "c:\jocuri\vrn\" in UTF-8 begins with these 16 digits.
  EXPECT_EQ(a.substr(19), L"0770e0979abe7b57");
}

TEST(Startup, ASecondHolderOfTheLockIsRefused) {
  TempFolder dir;
  StateHomeGuard home(dir.path);
  const std::wstring name = InstanceLockName(dir.path);
  const std::vector<std::wstring> folders = InstanceLockFolders();
  ASSERT_FALSE(folders.empty());
  ASSERT_EQ(TakeInstanceLock(name, folders, 0), LockResult::Held);
  // A mutex is owned per thread on Windows; the refusal is seen from another thread too.
  OsCallsGuard guard;
  LockResult second = LockResult::Held, after_wait = LockResult::Held;
  // Joining at once keeps the lock held by this thread throughout, and lets the two results be
  // read afterwards without further synchronisation.
  std::thread([&] {
    second = TryInstanceLock(name, folders.front());
    // After a self-update the new launcher waits 15 s, in 100 ms steps, for the old one to go.
    RecordSleeps();
    after_wait = TakeInstanceLock(name, folders, 15000);
  }).join();
  EXPECT_EQ(second, LockResult::Busy);
  EXPECT_EQ(after_wait, LockResult::Busy);
  // 15000 / 100 = 150 waits. The round brackets make 150 elements of value 100; braces would make
  // a list of two.
  EXPECT_EQ(RecordedSleeps, std::vector<uint32_t>(150, 100));
}

TEST(Startup, ALockThatCannotBeMadeIsNoSecondLauncher) {
  TempFolder dir;
  OsCallsGuard guard;
  RecordSleeps();
  const bool windows = PathSeparator == L'\\';
  // No folder can hold the lock: no reason to wait, and no sign of another launcher. Windows'
  // named mutexes need no folder, and the lock is simply taken.
  const std::wstring name = InstanceLockName(dir / L"a/");
  EXPECT_EQ(TakeInstanceLock(name, {dir / L"missing/", dir / L"also-missing/"}, 15000),
            windows ? LockResult::Held : LockResult::Failed);
  EXPECT_TRUE(RecordedSleeps.empty());
  if (windows) GTEST_SKIP() << "the rest is about lock files, which only Linux uses";
  EXPECT_EQ(LastError(), ErrorPathNotFound);
  // An empty list of folders is a failure as well, not a free lock.
  EXPECT_EQ(TakeInstanceLock(name, {}, 15000), LockResult::Failed);

  // The first folder that can hold it takes it; the user's id is in the file's name.
  ASSERT_TRUE(CreateFolder(dir / L"locks"));
  // The missing folder is passed over and does not end the search.
  EXPECT_EQ(TakeInstanceLock(name, {dir / L"missing/", dir / L"locks/"}, 0), LockResult::Held);
  // The file is named after the part behind the backslash, without "Local\".
  const std::wstring leaf = name.substr(name.find(L'\\') + 1);
  EXPECT_EQ(FolderNames(dir / L"locks"),
            std::vector<std::wstring>{leaf + L"-" + std::to_wstring(CurrentUserId()) + L".lock"});

  // A lock file of that name that another user made in a shared folder is not obeyed.
  const std::wstring other = InstanceLockName(dir / L"b/");
  const std::wstring planted = dir / (L"locks/" + other.substr(other.find(L'\\') + 1) + L"-" +
                                      std::to_wstring(CurrentUserId()) + L".lock");
  WriteBytes(planted, "");
  if (!GiveToAnotherUser(planted)) GTEST_SKIP() << "only root can give a file to another user";
  // The answer is Failed rather than Busy, so the 15 s are not waited out: the list of sleeps is
  // still empty below.
  EXPECT_EQ(TakeInstanceLock(other, {dir / L"locks/"}, 15000), LockResult::Failed);
  EXPECT_EQ(LastError(), ErrorAccessDenied);
  EXPECT_TRUE(RecordedSleeps.empty());
}

TEST(Startup, LeftoverOfASelfUpdateIsRetriedThenLeftForNextTime) {
  TempFolder dir;
  OsCallsGuard guard;
  RecordSleeps();
  const std::wstring exe = dir / L"VRN_Launcher.exe";
  WriteBytes(exe + L".vechi", "old launcher");

  // Locked by the closing old launcher for three attempts.
  static int refusals;
  // The lambda captures nothing, so the counter has to be static. It is set here and not in its
  // declaration, so that a repeated run of the test starts from 3 again.
  refusals = 3;
  OsCalls.remove_file = [](const std::wstring& p) -> uint32_t {
    if (refusals-- > 0) return ErrorSharingViolation;
    // The fourth attempt reaches the real removal, which is why exactly three waits are recorded.
    return OsRemoveFile(p);
  };
  RemoveSelfUpdateLeftover(exe);
  EXPECT_FALSE(PathExists(exe + L".vechi"));
  EXPECT_EQ(RecordedSleeps, (std::vector<uint32_t>{100, 100, 100}));

  // Locked for good: 50 attempts, then it stays.
  WriteBytes(exe + L".vechi", "old launcher");
  RecordSleeps();
  OsCalls.remove_file = [](const std::wstring&) -> uint32_t { return ErrorAccessDenied; };
  RemoveSelfUpdateLeftover(exe);
  EXPECT_TRUE(PathExists(exe + L".vechi"));
  // A wait follows every failed attempt, the last one included: 50 × 100 ms, so a stuck file
  // delays the start by 5 s.
  EXPECT_EQ(RecordedSleeps, std::vector<uint32_t>(50, 100));

  // Nothing to remove: no wait at all.
  RecordSleeps();
  RemoveSelfUpdateLeftover(dir / L"other.exe");
  EXPECT_TRUE(RecordedSleeps.empty());
}

// An existing game folder always rules the install screen out. Without one, the automatic, here
// and after-update modes still rule it out, while options such as --repara leave it in place.
TEST(Startup, InstallScreenOnlyOnAPlainStartWithoutAGameFolder) {
  TempFolder bare, installed;
  ASSERT_TRUE(CreateFolder(installed / L"Joc"));
  struct Case {
    std::vector<std::wstring> args;
    bool bare_screen;
  };
  const Case cases[] = {{{}, true},
                        {{L"--auto"}, false},
                        {{L"--aici"}, false},
                        {{L"--dupa-actualizare"}, false},
                        {{L"--repara", L"--fara-video"}, true}};
  for (const auto& c : cases) {
    // ParseOptions changes the options in place, so each case starts from the defaults again.
    Options o = DefaultOptions();
    ParseOptions(c.args, o);
    EXPECT_EQ(DecideInstallScreen(o, bare.path), c.bare_screen);
    EXPECT_FALSE(DecideInstallScreen(o, installed.path));
  }
  // A file named "Joc" is no game folder.
  TempFolder file_only;
  WriteBytes(file_only / L"Joc", "");
  EXPECT_TRUE(DecideInstallScreen(DefaultOptions(), file_only.path));
}

// The start line's name and revision, as the build numbers it.
static std::wstring Revision() { return L"VRN_Launcher r" + std::to_wstring(LauncherRevision); }

TEST(Startup, StartLineNamesSourceFolderAndEveryMode) {
  Options o = DefaultOptions();
  o.UpdateSource = L"https://u.example.invalid/p/";
  EXPECT_EQ(StartLine(o, L"D:\\VRN\\", false), Revision() + L", sursa https://u.example.invalid/p/, folder D:\\VRN\\");
  o.AutoMode = o.AfterSelfUpdate = o.HereMode = true;
  EXPECT_EQ(StartLine(o, L"D:\\VRN\\", true),
            Revision() + L", sursa https://u.example.invalid/p/, folder D:\\VRN\\, --auto, dupa autoactualizare, "
            L"--aici, ecranul de instalare");
}

// The result is the number of files removed, so 0 means that there was nothing to do. The numbered
// log counts separately.
TEST(Startup, OldLogsNextToTheExecutableAreCounted) {
  TempFolder dir;
  EXPECT_EQ(RemoveOldLogs(dir.path), 0);
  WriteBytes(dir / L"VRN_Launcher.log", "a");
  EXPECT_EQ(RemoveOldLogs(dir.path), 1);
  WriteBytes(dir / L"VRN_Launcher.log", "a");
  WriteBytes(dir / L"VRN_Launcher.log.1", "b");
  EXPECT_EQ(RemoveOldLogs(dir.path), 2);
  EXPECT_TRUE(FolderNames(dir.path).empty());
}

TEST(Startup, WindowIsCentredInTheWorkAreaWithHalvesTruncated) {
  const struct {
    ScreenRect work;
    int width, height;
    int left, top;
  } cases[] = {
      {{0, 0, 1280, 800}, 806, 529, 237, 135},
      {{0, 40, 1920, 1040}, 1206, 779, 357, 170},     // task bar at the top
      {{-1920, 0, 1920, 1080}, 806, 529, -1363, 275},  // primary screen left of the origin
      {{0, 0, 800, 600}, 1206, 779, -203, -89},        // larger than the screen: toward zero
  };
  for (const auto& c : cases) {
    // The free space is halved and added to the work area's corner: -1920 + (1920 - 806) / 2 =
    // -1363. If the window is larger, the half is negative and cut toward zero: (600 - 779) / 2 =
    // -89.5 gives -89, where rounding down would give -90.
    ScreenRect r = CentredIn(c.work, c.width, c.height);
    EXPECT_EQ(r.left, c.left);
    EXPECT_EQ(r.top, c.top);
    EXPECT_EQ(r.width, c.width);
    EXPECT_EQ(r.height, c.height);
  }
}

// The base size is 800 × 500. A scale of 1.33 checks that float error does not cost a pixel: 800 ×
// 1.33 must come out as 1064, not 1063.
TEST(Startup, ClientSizeScalesWithTheScreenAndTruncates) {
  const struct {
    float scale;
    int w, h;
  } cases[] = {{1.0f, 800, 500}, {1.5f, 1200, 750}, {1.25f, 1000, 625}, {1.75f, 1400, 875}, {120 / 96.0f, 1000, 625},
               {1.33f, 1064, 665}};
  for (const auto& c : cases) {
    int w = 0, h = 0;
    ScaleClientSize(c.scale, w, h);
    EXPECT_EQ(w, c.w) << c.scale;
    EXPECT_EQ(h, c.h) << c.scale;
  }
}

TEST(Startup, ASizeQueryThatCannotStartLeavesTheSizesUnknown) {
  OsCallsGuard calls;
  TempFolder home;
  // The paths and the install view are global, so both are saved here and put back at the end for
  // the tests that follow.
  const std::wstring saved_exe = ExePath;
  const InstallViewRecord saved_view = InstallView;
  SetLauncherPaths(home / L"VRN_Launcher.exe");
  // Stands for a system that cannot start another thread. The code set here is the one the log
  // line below must report as error 8.
  OsCalls.start_thread = [](std::function<void()>) {
    SetLastErrorCode(ErrorNotEnoughMemory);
    return false;
  };
  {
    LogCapture log;
    ShowInstallProposal();
    const std::vector<std::string> lines = log.Messages();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "instalare: firul marimilor nu a pornit (eroare 8)"), lines.end())
        << testing::PrintToString(lines);
  }
  {
    // InstallView is read and restored under StateLock, its guard. The inner block releases the
    // lock before the paths are set back.
    std::lock_guard<std::mutex> lock(StateLock);
    EXPECT_TRUE(InstallView.SizesFailed) << "the screen says the sizes are unknown instead of waiting for them";
    EXPECT_FALSE(InstallView.SizesKnown);
    InstallView = saved_view;
  }
  SetLauncherPaths(saved_exe);
}
