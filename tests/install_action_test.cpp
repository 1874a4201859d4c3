// The install screen's actions: installing elsewhere (copy, check, shortcuts, record, hand-over),
// in place, opening an existing installation, each failure's notice, the folder choice, and the
// size query against a real publication.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <cwctype>
#include <sstream>

#include "base/format.h"
#include "base/options.h"
#include "base/paths.h"
#include "base/run_state.h"
#include "base/texts.h"
#include "install/install_action.h"
#include "install/install_folder.h"
#include "install/install_record.h"
#include "install/install_view.h"
#include "install/size_query.h"
#include "net_fixture.h"
#include "platform/errors.h"
#include "platform/unicode.h"
#include "update/manifest.h"
#include "update/signature.h"

namespace fs = std::filesystem;

namespace {
struct Started {
  std::wstring exe;
  std::vector<std::wstring> args;
  std::wstring folder;
};
struct Link {
  std::wstring link;
  ShellLinkFields fields;
};
std::vector<Started> StartedProcesses;
std::vector<Link> Links;
std::vector<bool> UpdateRuns;
int WindowsDestroyed = 0;
bool StartFails = false;
bool LinksFail = false;
std::wstring ProgramsFolder, DesktopFolder;
// The folder dialog: what it was opened with, and what it answers.
std::wstring DialogTitle, DialogInitial;
bool DialogWorks = true, DialogConfirmed = true;
std::wstring DialogChoice;

bool RecordStart(const std::wstring& exe, const std::vector<std::wstring>& args, const std::wstring& folder) {
  if (StartFails) {
    SetLastErrorCode(ErrorFileNotFound);
    return false;
  }
  StartedProcesses.push_back({exe, args, folder});
  return true;
}
bool RecordLink(const std::wstring& link, const ShellLinkFields& fields) {
  if (LinksFail) {
    SetLastErrorCode(ErrorAccessDenied);
    return false;
  }
  Links.push_back({link, fields});
  return true;
}
bool RecordUpdateRun(bool repair) {
  UpdateRuns.push_back(repair);
  return true;
}
void RecordDestroy() { ++WindowsDestroyed; }
bool FakeDialog(const std::wstring& title, const std::wstring& initial, bool& confirmed, std::wstring& chosen) {
  DialogTitle = title;
  DialogInitial = initial;
  if (!DialogWorks) return false;
  confirmed = DialogConfirmed;
  if (confirmed) chosen = DialogChoice;
  return true;
}
std::wstring FakeKnown(KnownFolderId id) {
  if (id == KnownFolderId::Programs) return ProgramsFolder;
  if (id == KnownFolderId::Desktop) return DesktopFolder;
  return KnownFolder(id);
}

// A copy that comes out different from what was copied.
bool CorruptingCopy(const std::wstring& from, const std::wstring& to) {
  if (!OsCopyOver(from, to)) return false;
  std::string bytes = ReadBytes(to);
  bytes[bytes.size() / 2] ^= 0x20;
  WriteBytes(to, bytes);
  return true;
}
bool FailingCopy(const std::wstring&, const std::wstring&) {
  SetLastErrorCode(ErrorAccessDenied);
  return false;
}
// A disk that fills half-way through the copy.
bool HalfCopy(const std::wstring& from, const std::wstring& to) {
  const std::string bytes = ReadBytes(from);
  WriteBytes(to, bytes.substr(0, bytes.size() / 2));
  SetLastErrorCode(112);  // the system's "disk full"
  return false;
}
bool NoFreeSpaceKnown(const std::wstring&, uint64_t&) {
  SetLastErrorCode(ErrorNotSupported);
  return false;
}
// A long form that differs from the path only in letter case, as a short form does once expanded.
std::wstring UpperCase(const std::wstring& path) {
  std::wstring upper = path;
  for (wchar_t& c : upper) c = static_cast<wchar_t>(std::towupper(c));
  return upper;
}
uint64_t FreeBytes = 0;
bool FakeFree(const std::wstring&, uint64_t& bytes) {
  bytes = FreeBytes;
  return true;
}

struct InstallActionTest : ::testing::Test {
  TempFolder home;      // where the running launcher sits
  TempFolder places;    // the targets, the Start menu and the desktop
  TempFolder settings;  // the install record (Linux)
  EnvironmentGuard env{{{"XDG_CONFIG_HOME", ToUtf8(StripTrailingBackslashes(settings.path))}}};
  OsCallsGuard calls;
  LogCapture log;
  InstallCallTable saved_calls = InstallCalls;
  InstallFactTable saved_facts = InstallFacts;
  InstallViewRecord saved_view = InstallView;
  Options saved_options = LaunchOptions;
  std::wstring saved_exe = ExePath;
  bool saved_screen = InstallScreen;
  int saved_exit = ExitCode.load();
  std::string exe_bytes;

  void SetUp() override {
    StartedProcesses.clear();
    Links.clear();
    UpdateRuns.clear();
    WindowsDestroyed = 0;
    StartFails = LinksFail = false;
    DialogWorks = DialogConfirmed = true;
    DialogTitle = DialogInitial = DialogChoice = L"";
    ProgramsFolder = places / L"Start";
    DesktopFolder = places / L"Desktop";
    CreateFolderTree(ProgramsFolder + PathSeparator);
    CreateFolderTree(DesktopFolder + PathSeparator);
    InstallCalls = {FakeDialog, RecordLink, RecordStart, RecordDestroy, RecordUpdateRun};
    InstallFacts.known_folder = FakeKnown;
    InstallView = InstallViewRecord();
    InstallScreen = true;
    ExitCode = 8;
    LaunchOptions.LaunchArgs = {L"--sursa", L"http://127.0.0.1:8080/joc/"};
    for (int i = 0; i < 3000; ++i) exe_bytes += static_cast<char>(i * 7 % 251);
    RunAs(L"VRN_Launcher.exe");
    WriteInstallRecord(places / L"nimic");
  }
  void TearDown() override {
    InstallCalls = saved_calls;
    InstallFacts = saved_facts;
    InstallView = saved_view;
    LaunchOptions = saved_options;
    SetLauncherPaths(saved_exe);
    InstallScreen = saved_screen;
    ExitCode = saved_exit;
  }
  void RunAs(const std::wstring& name) {
    WriteBytes(home.path + name, exe_bytes);
    SetLauncherPaths(home.path + name);
  }
  void Target(const std::wstring& folder, bool sizes_known = false, uint64_t needed = 0) {
    SetInstallTarget(folder);
    std::lock_guard<std::mutex> lock(StateLock);
    InstallView.SizesKnown = sizes_known;
    InstallView.NeededBytes = needed;
  }
  static std::wstring Notice() {
    std::lock_guard<std::mutex> lock(StateLock);
    return InstallView.NoticeShown ? InstallView.InstallNotice : L"(no notice)";
  }
  std::vector<std::string> Messages() { return LogFileMessages(log.file); }
  bool Logged(const std::wstring& line) {
    const std::vector<std::string> m = Messages();
    return std::find(m.begin(), m.end(), ToUtf8(line)) != m.end();
  }
  // Nothing that a later start could take for an installation, and no copy half made.
  void ExpectNothingInstalled(const std::wstring& target) {
    EXPECT_FALSE(IsExistingInstallation(target));
    EXPECT_FALSE(PathExists(target + PathSeparator + L"VRN_Launcher.exe.tmp"));
    EXPECT_EQ(ReadInstallRecord(), places / L"nimic") << "the record still names the old folder";
    EXPECT_TRUE(StartedProcesses.empty());
    EXPECT_EQ(ExitCode.load(), 8);
    EXPECT_EQ(WindowsDestroyed, 0);
  }
};
}  // namespace

TEST_F(InstallActionTest, InstallsElsewhereByCopyingCheckingRecordingAndHandingOver) {
  const std::wstring target = places / L"Jocuri \u0103\u00ee\u0219\u021b \u65e5\u672c" + PathSeparator + L"VRN";
  LaunchOptions.LaunchArgs = {L"--sursa", L"http://127.0.0.1:8080/joc/", L"--aici"};
  Target(target, true, 1 << 20);
  InstallAction();

  const std::wstring exe = target + PathSeparator + L"VRN_Launcher.exe";
  EXPECT_EQ(ReadBytes(exe), exe_bytes);
  EXPECT_FALSE(PathExists(exe + L".tmp"));
  ASSERT_EQ(Links.size(), 2u);
  EXPECT_EQ(Links[0].link, ProgramsFolder + PathSeparator + L"The Embers of Tavolen.lnk");
  EXPECT_EQ(Links[1].link, DesktopFolder + PathSeparator + L"The Embers of Tavolen.lnk");
  for (const Link& l : Links) {
    EXPECT_EQ(l.fields.target, exe);
    EXPECT_EQ(l.fields.working_folder, target);
    EXPECT_EQ(l.fields.icon_file, exe);
    EXPECT_EQ(l.fields.icon_index, 0);
    EXPECT_EQ(l.fields.description, L"The Embers of Tavolen");
  }
  EXPECT_EQ(ReadInstallRecord(), target);
  ASSERT_EQ(StartedProcesses.size(), 1u);
  EXPECT_EQ(StartedProcesses[0].exe, exe);
  EXPECT_EQ(StartedProcesses[0].folder, target);
  // The same options again, "--aici" once and last.
  EXPECT_EQ(StartedProcesses[0].args,
            (std::vector<std::wstring>{L"--sursa", L"http://127.0.0.1:8080/joc/", L"--aici"}));
  EXPECT_EQ(ExitCode.load(), 11);
  EXPECT_EQ(WindowsDestroyed, 1);
  EXPECT_TRUE(UpdateRuns.empty());
  EXPECT_TRUE(InstallScreen) << "this launcher ends; it does not turn to the launcher screen";
  EXPECT_FALSE(IsExistingInstallation(target)) << "the game folder is the new launcher's to make";
  EXPECT_TRUE(Logged(L"instalare: folderul " + target + L" (launcher-ul copiat)"));
  EXPECT_TRUE(Logged(L"scurtatura facuta: " + Links[1].link));
}

TEST_F(InstallActionTest, ShortcutsFollowTheSwitchAndTheirFailureDoesNotStopTheInstall) {
  const std::wstring target = places / L"A";
  Target(target);
  ToggleShortcut();
  EXPECT_FALSE(InstallView.CreateShortcut);
  InstallAction();
  ASSERT_EQ(Links.size(), 1u);
  EXPECT_EQ(Links[0].link, ProgramsFolder + PathSeparator + L"The Embers of Tavolen.lnk");

  // Failing links are only logged.
  Links.clear();
  StartedProcesses.clear();
  LinksFail = true;
  ToggleShortcut();
  const std::wstring other = places / L"B";
  Target(other);
  InstallAction();
  EXPECT_EQ(StartedProcesses.size(), 1u);
  EXPECT_EQ(ReadInstallRecord(), other);
  EXPECT_TRUE(Logged(L"scurtatura ESUATA: " + DesktopFolder + PathSeparator + L"The Embers of Tavolen.lnk"));
}

TEST_F(InstallActionTest, InPlaceTheLauncherStaysAndStartsItsUpdateRun) {
  // The launcher's own folder comes back in other letter case than the target's.
  InstallFacts.long_path = UpperCase;
  const std::wstring here = StripTrailingBackslashes(home.path);
  Target(here);
  InstallAction();
  EXPECT_TRUE(StartedProcesses.empty());
  EXPECT_EQ(WindowsDestroyed, 0);
  EXPECT_EQ(UpdateRuns, std::vector<bool>{false});
  EXPECT_FALSE(InstallScreen);
  EXPECT_EQ(ReadInstallRecord(), here);
  EXPECT_FALSE(PathExists(home.path + L"VRN_Launcher.exe.tmp")) << "no copy onto itself";
  EXPECT_TRUE(Logged(L"instalare: folderul " + here + L" (pe loc)"));
  ASSERT_EQ(Links.size(), 2u);
  EXPECT_EQ(Links[0].fields.target, here + PathSeparator + L"VRN_Launcher.exe");
}

TEST_F(InstallActionTest, InPlaceALauncherSavedUnderAnotherNameIsCopiedToItsOwnName) {
  RemoveFile(home.path + L"VRN_Launcher.exe");
  RunAs(L"VRN_Launcher (1).exe");
  const std::wstring here = StripTrailingBackslashes(home.path);
  Target(here);
  InstallAction();
  EXPECT_EQ(ReadBytes(home.path + L"VRN_Launcher.exe"), exe_bytes);
  EXPECT_EQ(UpdateRuns, std::vector<bool>{false});
  EXPECT_TRUE(StartedProcesses.empty());
  EXPECT_EQ(ReadInstallRecord(), here);
  ASSERT_FALSE(Links.empty());
  EXPECT_TRUE(FileExists(Links[0].fields.target)) << "the shortcut leads to a launcher that exists";
}

TEST_F(InstallActionTest, InPlaceALauncherStartedByItsShortNameIsNotCopiedOntoItself) {
  const std::wstring here = StripTrailingBackslashes(home.path);
  std::wstring short_exe = ShortPathName(home.path + L"VRN_Launcher.exe");
  if (PathSeparator == L'/') {
    // Linux has no 8.3 names: the long form comes from a stand-in.
    short_exe = home.path + L"VRN_LA~1.EXE";
    InstallFacts.long_path = [](const std::wstring& path) {
      const size_t at = path.find(L"VRN_LA~1.EXE");
      return at == std::wstring::npos ? path : path.substr(0, at) + L"VRN_Launcher.exe";
    };
  } else if (short_exe.empty() || short_exe.find(L'~') == std::wstring::npos) {
    GTEST_SKIP() << "the system gives no 8.3 name for the launcher here";
  }
  SetLauncherPaths(short_exe);
  Target(here);
  InstallAction();
  EXPECT_EQ(Notice(), L"(no notice)");
  EXPECT_EQ(UpdateRuns, std::vector<bool>{false});
  EXPECT_EQ(ReadBytes(home.path + L"VRN_Launcher.exe"), exe_bytes);
  EXPECT_FALSE(PathExists(home.path + L"VRN_Launcher.exe.tmp")) << "no copy onto itself";
  EXPECT_TRUE(Logged(L"instalare: folderul " + here + L" (pe loc)"));
}

namespace {
int LongPathCalls = 0;
std::wstring CountedLongPath(const std::wstring& path) {
  ++LongPathCalls;
  return UpperCase(path);
}
}  // namespace

TEST_F(InstallActionTest, TheLauncherFoldersLongFormIsAskedForOnceAtStartUp) {
  InstallFacts.long_path = CountedLongPath;
  FixLauncherLongNames();
  const int asked = LongPathCalls;
  EXPECT_GT(asked, 0);
  for (int rebuild = 0; rebuild < 3; ++rebuild) EXPECT_EQ(LauncherFolder(), UpperCase(StripTrailingBackslashes(home.path)));
  EXPECT_EQ(LongPathCalls, asked) << "the screen's rebuilds ask nothing of the file system";
  // Another launcher path (another test's) is never answered from the old one.
  RunAs(L"VRN_Launcher (2).exe");
  EXPECT_EQ(LauncherLongFileName(), UpperCase(L"VRN_Launcher (2).exe"));
}

TEST_F(InstallActionTest, AnExistingInstallationIsOpenedByItsOwnLauncher) {
  const std::wstring target = places / L"Instalat";
  CreateFolderTree(target + PathSeparator + L"Joc" + PathSeparator);
  WriteBytes(target + PathSeparator + L"VRN_Launcher.exe", "the other launcher");
  LaunchOptions.LaunchArgs = {L"--aici", L"--sursa", L"http://x/"};
  Target(target);
  ASSERT_TRUE(InstallView.TargetHasInstallation);
  InstallAction();
  ASSERT_EQ(StartedProcesses.size(), 1u);
  EXPECT_EQ(StartedProcesses[0].exe, target + PathSeparator + L"VRN_Launcher.exe");
  EXPECT_EQ(StartedProcesses[0].args, (std::vector<std::wstring>{L"--sursa", L"http://x/"}));
  EXPECT_EQ(ExitCode.load(), 11);
  EXPECT_EQ(WindowsDestroyed, 1);
  EXPECT_EQ(ReadBytes(target + PathSeparator + L"VRN_Launcher.exe"), "the other launcher") << "nothing copied";
  EXPECT_TRUE(Links.empty());
  EXPECT_TRUE(Logged(L"instalare: deschid launcher-ul din " + target));

  StartFails = true;
  StartedProcesses.clear();
  ExitCode = 8;
  InstallAction();
  EXPECT_EQ(Notice(), FormatText(Text(TextId::ThereLauncherDoesNotStart), 2u));
  EXPECT_EQ(ExitCode.load(), 8);
  EXPECT_EQ(WindowsDestroyed, 1);
}

TEST_F(InstallActionTest, EachFailureIsANoticeAndLeavesNothingThatLooksInstalled) {
  const std::wstring file_target = places / L"fisier";
  WriteBytes(file_target, "not a folder");
  Target(file_target);
  InstallAction();
  EXPECT_EQ(Notice(), Text(TextId::CannotWriteFolder));
  ExpectNothingInstalled(file_target);

  const std::wstring target = places / L"Jocuri";
  OsCalls.free_space = FakeFree;
  FreeBytes = 500ull << 20;
  Target(target, true, 3ull << 30);
  InstallAction();
  EXPECT_EQ(Notice(), FormatText(Text(TextId::InstallSpaceShort),
                                 SizeText(3ull << 30), SizeText(500ull << 20)));
  EXPECT_FALSE(PathExists(target + PathSeparator + L"VRN_Launcher.exe"));
  ExpectNothingInstalled(target);

  const struct {
    bool (*copy)(const std::wstring&, const std::wstring&);
    uint32_t error;
  } failed_copies[] = {{FailingCopy, 5}, {HalfCopy, 112}};
  for (const auto& c : failed_copies) {
    OsCalls.copy_over = c.copy;
    Target(target, true, 1 << 20);
    InstallAction();
    EXPECT_EQ(Notice(), FormatText(Text(TextId::CannotCopyLauncher), c.error));
    EXPECT_TRUE(Links.empty());
    ExpectNothingInstalled(target);
  }

  OsCalls.copy_over = CorruptingCopy;
  Target(target);
  InstallAction();
  EXPECT_EQ(Notice(), FormatText(Text(TextId::CannotCopyLauncher), 23u));
  EXPECT_FALSE(PathExists(target + PathSeparator + L"VRN_Launcher.exe"));
  ExpectNothingInstalled(target);
  OsCalls.copy_over = calls.saved.copy_over;

  // The copied launcher does not start: the copy and the record stay, and still no game folder.
  StartFails = true;
  Target(target);
  InstallAction();
  EXPECT_EQ(Notice(), FormatText(Text(TextId::CopiedLauncherDoesNotStart), 2u));
  EXPECT_EQ(ReadBytes(target + PathSeparator + L"VRN_Launcher.exe"), exe_bytes);
  EXPECT_EQ(ReadInstallRecord(), target);
  EXPECT_FALSE(IsExistingInstallation(target));
  EXPECT_EQ(ExitCode.load(), 8);
}

TEST_F(InstallActionTest, WithoutSizesOrFreeSpaceThereIsNoSpaceCheckAndAVanishedFolderIsMadeAgain) {
  OsCalls.free_space = FakeFree;
  FreeBytes = 0;
  const std::wstring target = places / L"Ales" + PathSeparator + L"VRN";
  CreateFolderTree(target + PathSeparator);
  Target(target);
  fs::remove_all(fs::path(places / L"Ales"));
  InstallAction();
  EXPECT_EQ(ReadBytes(target + PathSeparator + L"VRN_Launcher.exe"), exe_bytes);
  EXPECT_EQ(StartedProcesses.size(), 1u);

  // Free space that cannot be read (a share that does not say) refuses nothing either.
  OsCalls.free_space = NoFreeSpaceKnown;
  const std::wstring other = places / L"Altul";
  Target(other, true, 1 << 20);
  InstallAction();
  EXPECT_EQ(Notice(), L"(no notice)");
  EXPECT_EQ(StartedProcesses.size(), 2u);
}

TEST_F(InstallActionTest, TheChosenFolderBecomesTheTargetByWayOfTheSuggestion) {
  const std::wstring parent = places / L"Jocuri";
  CreateFolderTree(parent + PathSeparator);
  WriteBytes(parent + PathSeparator + L"altceva.txt", "x");
  Target(parent + PathSeparator + L"nu" + PathSeparator + L"exista");
  SetInstallNotice(Text(TextId::CannotWriteFolder));

  DialogChoice = parent + PathSeparator;  // as a dialog may give a folder
  ChooseFolder();
  EXPECT_EQ(DialogTitle, Text(TextId::ChooseFolderTitle));
  EXPECT_EQ(DialogInitial, parent) << "the nearest folder that exists";
  EXPECT_EQ(InstallView.InstallTarget, parent + PathSeparator + L"VRN");
  EXPECT_EQ(Notice(), L"(no notice)") << "a new choice clears the notice";
  EXPECT_TRUE(Logged(L"instalare: ales " + DialogChoice + L" -> " + parent + PathSeparator + L"VRN"));

  // Cancel, and a dialog that cannot be shown, change nothing.
  DialogChoice = places / L"Altul";
  DialogConfirmed = false;
  ChooseFolder();
  DialogConfirmed = true;
  DialogWorks = false;
  ChooseFolder();
  EXPECT_EQ(InstallView.InstallTarget, parent + PathSeparator + L"VRN");

  // A target on a drive that is gone opens the dialog without a folder.
  Target(L"Q:" + std::wstring(1, PathSeparator) + L"x");
  DialogWorks = true;
  ChooseFolder();
  EXPECT_EQ(DialogInitial, L"");
}

TEST(InstallSizes, EqualContentIsDownloadedAndStoredOnceButInstalledEachTime) {
  Manifest m;
  m.launcher = {"VRN_Launcher.exe", std::string(64, 'f'), std::string(64, 'e'), 5000000, 2000000};
  m.files = {{"a", std::string(64, 'a'), std::string(64, '1'), 1000, 300},
             {"b", std::string(64, 'b'), std::string(64, '2'), 2000, 2000},
             {"c", std::string(64, 'a'), std::string(64, '1'), 1000, 300},
             {"empty", std::string(64, '0'), std::string(64, '3'), 0, 9}};
  const InstallSizes s = SumInstallSizes(m);
  EXPECT_EQ(s.installed, 4000u);
  EXPECT_EQ(s.download, 300u + 2000 + 9);
  EXPECT_EQ(s.needed, (64ull << 20) + s.download + 4000) << "each equal file is a file of its own on disk";
}

namespace {
struct SizeQueryTest : NetTest {
  InstallViewRecord saved_view = InstallView;
  RunStateRecord saved_run = SnapshotRunState();
  void SetUp() override {
    NetTest::SetUp();
    InstallView = InstallViewRecord();
  }
  void TearDown() override {
    InstallView = saved_view;
    {
      std::lock_guard<std::mutex> lock(StateLock);
      RunState = saved_run;
    }
    NetTest::TearDown();
  }
};

uint64_t FolderBytes(const fs::path& folder) {
  uint64_t total = 0;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (e.is_regular_file()) total += e.file_size();
  }
  return total;
}
}  // namespace

TEST_F(SizeQueryTest, SizesComeFromTheSignedManifest) {
  const std::wstring pubs = UpdatePublications();
  ASSERT_TRUE(DirExists(pubs)) << "no publications at " VRN_UPDATE_PUBLICATIONS ": the build makes them with "
                                  "vrn-publish (the Windows build with that of build/linux-asan, built first)";
  // Also through a cache that holds the previous publication's manifest.txt.sig, and from a host
  // without signatures under the manifest's hash (published by an older tool).
  const std::string named = HashNamedSignaturePath(ReadBytes(pubs + PathSeparator + L"s2" + PathSeparator + L"manifest.txt"));
  for (const std::string& faults : {std::string("serve=publications%2Fs1%2Fmanifest.txt.sig,only=manifest.txt.sig"),
                                    "status=404,only=" + named.substr(named.find('/') + 1)}) {
    InstallView = InstallViewRecord();
    LaunchOptions.UpdateSource = TestServerUrl(name + "," + faults) + L"publications/s2/";
    SizeQueryThreadMain();
    EXPECT_TRUE(InstallView.SizesKnown) << faults;
  }
  InstallView = InstallViewRecord();
  LaunchOptions.UpdateSource = TestServerUrl(name) + L"publications/s2/";
  RedrawRequested = false;
  SizeQueryThreadMain();
  ASSERT_TRUE(InstallView.SizesKnown);
  EXPECT_FALSE(InstallView.SizesFailed);
  // Installed: the game's files as published; download: each stored ".zst" but the launcher's.
  const fs::path server = fs::path(pubs) / "s2";
  const std::string manifest = ReadBytes((server / "manifest.txt").wstring());
  std::istringstream line(manifest.substr(manifest.find("\nlauncher ") + 1));
  std::string word, sha, size, launcher_zst;
  line >> word >> sha >> size >> launcher_zst;
  const uint64_t launcher_bytes = fs::file_size(server / "f" / (launcher_zst + ".zst"));
  EXPECT_EQ(InstallView.InstalledBytes, FolderBytes(fs::path(pubs) / "games" / "g2"));
  EXPECT_EQ(InstallView.DownloadBytes, FolderBytes(server / "f") - launcher_bytes);
  EXPECT_GT(InstallView.NeededBytes, (64ull << 20) + InstallView.DownloadBytes);
  EXPECT_EQ(SnapshotRunState().GameVersionText, L"2.0.0");
  EXPECT_TRUE(RedrawRequested.load());
  const auto lines = LogLines();
  EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.rfind("instalare: manifestul 2.0.0: descarcare ", 0) == 0; }),
            lines.end());
}

TEST_F(SizeQueryTest, AnUnreachableServerOrABadSignatureLeavesTheSizesUnknown) {
  const std::wstring pubs = UpdatePublications();
  ASSERT_TRUE(DirExists(pubs)) << "no publications at " VRN_UPDATE_PUBLICATIONS ": the build makes them with "
                                  "vrn-publish (the Windows build with that of build/linux-asan, built first)";
  for (const std::wstring& source : {RefusingUrl(), TestServerUrl(name) + L"publications/s2bad/",
                                     TestServerUrl(name + ",busy=1") + L"publications/s2/"}) {
    InstallView = InstallViewRecord();
    RedrawRequested = false;
    LaunchOptions.UpdateSource = source;
    SizeQueryThreadMain();
    EXPECT_TRUE(InstallView.SizesFailed) << ToUtf8(source);
    EXPECT_FALSE(InstallView.SizesKnown);
    EXPECT_TRUE(RedrawRequested.load());
  }
  EXPECT_TRUE(RecordedSleeps.empty()) << "one attempt each, no waiting";
  const auto lines = LogLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "instalare: manifestul nu s-a putut citi (marimile raman necunoscute)"),
            3);
}
