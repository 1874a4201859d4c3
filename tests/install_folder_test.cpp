// Where the install screen proposes to install: the judgement of folders on given system facts
// (known folders, environment, short names, drives and their free space), and the proposal on
// real folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "base/paths.h"
#include "base/run_state.h"
#include "install/install_folder.h"
#include "install/install_record.h"
#include "install/install_view.h"
#include "platform/unicode.h"
#include "support/test_support.h"

namespace {
// A Windows-looking path with the platform's separator, so the rules run the same on Linux.
std::wstring P(const std::wstring& path) { return WithNativeSeparators(path); }

// The fakes answer from these globals. SetUp refills or empties each of them before a test, so a
// test may change an entry without putting it back.
std::map<KnownFolderId, std::wstring> Known;
std::map<std::wstring, std::wstring> Environment;
std::map<std::wstring, std::wstring> LongForms;
std::map<std::wstring, uint64_t> FreeByRoot;  // free bytes by volume root; missing: the call fails
// One bit for each drive letter, counted from A: at bit 0, so 1u << 2 stands for C:.
uint32_t Drives = 0;
std::vector<std::wstring> FixedDrives;
int DriveScans = 0;

// An entry that is missing or empty comes back as an empty string, which is how a test says that
// the system cannot give the folder. The count comes first because operator[] would add an empty
// entry to the map.
std::wstring FakeKnownFolder(KnownFolderId id) { return Known.count(id) ? Known[id] : std::wstring(); }
std::wstring FakeEnvironment(const std::wstring& name) {
  return Environment.count(name) ? Environment[name] : std::wstring();
}
// The short form is compared in lower case, and the rest of the path is kept as it was given.
// C:\Users\ANAMAR~1\AppData becomes C:\Users\Ana Maria\AppData; a path that matches no entry comes
// back unchanged.
std::wstring FakeLongPath(const std::wstring& path) {
  // Only a whole leading part is written out, as the system does for each short name.
  for (const auto& [short_form, long_form] : LongForms) {
    if (LowerCaseUnicode(path).rfind(LowerCaseUnicode(short_form), 0) == 0) {
      return long_form + path.substr(short_form.size());
    }
  }
  return path;
}
// The count lets a test tell whether the drives were looked through at all, which the chosen
// folder alone would not show.
uint32_t FakeDrives() {
  ++DriveScans;
  return Drives;
}
bool FakeFixed(const std::wstring& root) {
  return std::find(FixedDrives.begin(), FixedDrives.end(), root) != FixedDrives.end();
}
// The lookup takes the path exactly as written, so the code under test has to ask with the volume
// root in the same form as the map's keys. On failure bytes is left untouched.
bool FakeFreeSpace(const std::wstring& path, uint64_t& bytes) {
  if (!FreeByRoot.count(path)) return false;
  bytes = FreeByRoot[path];
  return true;
}

// The suffix makes the arithmetic 64-bit; 900 * GiB would not fit in 32 bits.
constexpr uint64_t GiB = 1ull << 30;

// TearDown puts back InstallFacts and InstallView but not OsCalls, which SetUp changes as well;
// the saved table for that one is held by the calls member.
struct InstallFolderTest : ::testing::Test {
  // Member initialisers run before SetUp, so this copy is taken before the fakes go in. Copying
  // inside SetUp after the assignments would save the fakes instead.
  InstallFactTable saved_facts = InstallFacts;
  OsCallsGuard calls;
  InstallViewRecord saved_view = InstallView;

  void SetUp() override {
    // The temporary folder belongs to Ana Maria while Local AppData belongs to Ana. A temporary
    // path is therefore not below C:\Users\Ana\AppData\Local, and only the rule for temporary
    // folders can refuse it.
    Known = {{KnownFolderId::Desktop, P(L"C:\\Users\\Ana\\Desktop")},
             {KnownFolderId::Documents, P(L"C:\\Users\\Ana\\Documents")},
             {KnownFolderId::Profile, P(L"C:\\Users\\Ana")},
             {KnownFolderId::PublicDesktop, P(L"C:\\Users\\Public\\Desktop")},
             {KnownFolderId::PublicDocuments, P(L"C:\\Users\\Public\\Documents")},
             {KnownFolderId::Downloads, P(L"C:\\Users\\Ana\\Downloads")},
             {KnownFolderId::PublicDownloads, P(L"C:\\Users\\Public\\Downloads")},
             {KnownFolderId::ProgramFiles, P(L"C:\\Program Files")},
             {KnownFolderId::ProgramFilesX86, P(L"C:\\Program Files (x86)")},
             {KnownFolderId::Windows, P(L"C:\\Windows")},
             // The system gives the temporary folder with a separator at the end, and for a long
             // user name in its short form.
             {KnownFolderId::Temporary, P(L"C:\\Users\\ANAMAR~1\\AppData\\Local\\Temp\\")},
             {KnownFolderId::LocalAppData, P(L"C:\\Users\\Ana\\AppData\\Local")}};
    // The value ends in a separator on purpose: the rules must find C:\Users\Ana\OneDrive\Jocuri
    // below it and still leave out C:\Users\Ana\OneDriveX.
    Environment = {{L"OneDrive", P(L"C:\\Users\\Ana\\OneDrive\\")}};
    LongForms = {{P(L"C:\\Users\\ANAMAR~1"), P(L"C:\\Users\\Ana Maria")}};
    FreeByRoot.clear();
    // With no drives present the default folder has nowhere to go but the system drive, unless a
    // test sets this mask.
    Drives = 0;
    FixedDrives.clear();
    DriveScans = 0;
    InstallFacts.known_folder = FakeKnownFolder;
    InstallFacts.environment_value = FakeEnvironment;
    InstallFacts.long_path = FakeLongPath;
    InstallFacts.present_drives = FakeDrives;
    InstallFacts.is_fixed_drive = FakeFixed;
    OsCalls.free_space = FakeFreeSpace;
  }
  void TearDown() override {
    InstallFacts = saved_facts;
    InstallView = saved_view;
  }
};
}  // namespace

TEST_F(InstallFolderTest, InsideMeansTheFolderItselfOrBelowItByWholeNames) {
  const struct {
    const wchar_t* path;
    const wchar_t* folder;
    bool inside;
  } cases[] = {
      {L"C:\\Jocuri", L"C:\\Jocuri", true},
      {L"c:\\jocuri\\x", L"C:\\Jocuri", true},
      {L"C:\\Jocuri2", L"C:\\Jocuri", false},
      {L"C:\\Joc", L"C:\\Jocuri", false},
      {L"D:\\VRN", L"D:\\", true},                   // a folder that ends in a separator
      {L"C:\\\u0102\u0218\\x", L"c:\\\u0103\u0219", true},  // Unicode lower-casing, not ASCII only
      {L"C:\\Jocuri", L"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsInside(P(c.path), P(c.folder)), c.inside) << ToUtf8(c.path) << " in " << ToUtf8(c.folder);
  }
}

TEST_F(InstallFolderTest, UnsuitableFoldersAreTheUsersOwnPlacesTheSystemsAndTheTemporaryOnes) {
  Known[KnownFolderId::PublicDesktop].clear();  // a known folder the system cannot give is skipped
  // The desktop and the profile are refused only as the folders themselves, so Desktop\Jocuri
  // passes. Downloads, the program folders, Windows, the temporary folder and OneDrive also refuse
  // what lies below them. Local AppData does too, except for its Programs folder, where per-user
  // programs may go. With the public desktop emptied, the rows that expect false also show that an
  // empty folder matches nothing.
  const struct {
    const wchar_t* path;
    bool unsuitable;
  } cases[] = {
      {L"C:\\Users\\Ana\\Desktop", true},
      {L"c:\\users\\ana\\desktop", true},
      {L"C:\\Users\\Ana\\Desktop\\Jocuri", false},  // below the desktop is the player's choice
      {L"C:\\Users\\Ana", true},
      {L"C:\\Users\\Ana\\Jocuri", false},
      {L"C:\\Users\\Ana\\Documents", true},
      {L"C:\\Users\\Public\\Documents", true},
      {L"C:\\Users\\Ana\\Downloads", true},
      {L"C:\\Users\\Ana\\Downloads\\Jocuri\\VRN", true},
      {L"C:\\Users\\Public\\Downloads\\x", true},
      {L"C:\\Program Files\\VRN", true},
      {L"C:\\Program Files (x86)\\VRN", true},
      {L"C:\\Program Files2", false},
      {L"C:\\Windows\\System32", true},
      {L"C:\\Users\\Ana Maria\\AppData\\Local\\Temp\\Rar$EX01.123", true},
      {L"C:\\Users\\ANAMAR~1\\AppData\\Local\\Temp\\7zO4D1.tmp", true},  // short on both sides
      {L"C:\\Users\\Ana\\AppData\\Local\\VRN", true},
      {L"C:\\Users\\Ana\\AppData\\Local\\Programs\\VRN", false},
      {L"C:\\Users\\Ana\\AppData\\Local\\Programs", false},
      {L"C:\\Users\\Ana\\OneDrive\\Jocuri", true},
      {L"C:\\Users\\Ana\\OneDriveX", false},
      {L"E:\\Games", false},
      {L"E:\\", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsUnsuitableFolder(P(c.path)), c.unsuitable) << ToUtf8(c.path);

  // The other OneDrive variables count too; a value too long to be a path does not.
  Environment = {{L"OneDriveCommercial", P(L"D:\\OneDrive - Firma")}};
  // The map was replaced as a whole, so OneDrive itself is no longer set and only the commercial
  // variable can refuse this path.
  EXPECT_TRUE(IsUnsuitableFolder(P(L"D:\\OneDrive - Firma\\Jocuri")));
  // The value is 3 + 520 = 523 characters long. The path asked about starts with exactly this
  // value, so it would be refused if the length were not looked at.
  Environment = {{L"OneDriveConsumer", P(L"D:\\") + std::wstring(520, L'x')}};
  EXPECT_FALSE(IsUnsuitableFolder(P(L"D:\\") + std::wstring(520, L'x') + P(L"\\Jocuri")));
}

TEST_F(InstallFolderTest, DefaultFolderIsOnTheSystemDriveUnlessAnotherFixedDriveHasMoreSpace) {
  // F: is present but missing from FixedDrives, so its 900 GiB in the second case must not win
  // over the 90 GiB on E:.
  Drives = (1u << 2) | (1u << 3) | (1u << 4) | (1u << 5);  // C: D: E: F:
  FixedDrives = {P(L"C:\\"), P(L"D:\\"), P(L"E:\\")};         // F: is removable
  // The first case keeps C: although D: has 90 GiB, and does so without a scan, since 3 GiB is
  // already enough. With 2 GiB the scan runs. In the tie D: and E: both have 40 GiB, and a later
  // drive must have strictly more to replace an earlier one. In the last case D: has 1 GiB against
  // 2 GiB on C:, so the system drive stays although it is short.
  const struct {
    const char* what;
    uint64_t c, d, e, f;
    const wchar_t* expected;
    bool scanned;
  } cases[] = {
      {"3 GiB on the system drive is enough", 3 * GiB, 90 * GiB, 0, 0, L"C:\\Jocuri\\VRN", false},
      {"short: the fixed drive with most space", 2 * GiB, 40 * GiB, 90 * GiB, 900 * GiB, L"E:\\Jocuri\\VRN", true},
      {"a tie keeps the earlier drive", GiB, 40 * GiB, 40 * GiB, 0, L"D:\\Jocuri\\VRN", true},
      {"no drive with more: the system drive", 2 * GiB, GiB, 0, 0, L"C:\\Jocuri\\VRN", true},
  };
  for (const auto& c : cases) {
    FreeByRoot = {{P(L"C:\\"), c.c}, {P(L"D:\\"), c.d}, {P(L"E:\\"), c.e}, {P(L"F:\\"), c.f}};
    // The counter adds up over calls, so it goes back to zero for each case.
    DriveScans = 0;
    EXPECT_EQ(DefaultInstallFolder(), P(c.expected)) << c.what;
    EXPECT_EQ(DriveScans > 0, c.scanned) << c.what;
  }

  // A drive whose free space cannot be read never wins; the Windows folder names the system drive.
  Known[KnownFolderId::Windows] = P(L"D:\\WINDOWS");
  // The system drive is now D:, and its free space cannot be read. That counts as short of space,
  // so the scan runs and finds E:.
  FreeByRoot = {{P(L"E:\\"), 100 * GiB}};
  EXPECT_EQ(DefaultInstallFolder(), P(L"E:\\Jocuri\\VRN"));
  // With no free space readable anywhere, the system drive is proposed without knowing that the
  // game fits.
  FreeByRoot = {};
  EXPECT_EQ(DefaultInstallFolder(), P(L"D:\\Jocuri\\VRN"));
  // Without a Windows folder there is no drive to take from it, and C: is assumed.
  Known[KnownFolderId::Windows].clear();
  EXPECT_EQ(DefaultInstallFolder(), P(L"C:\\Jocuri\\VRN"));
}

TEST_F(InstallFolderTest, GameFolderSuggestedForAFolderDependsOnWhatItHolds) {
  TempFolder dir;
  const std::wstring base = StripTrailingBackslashes(dir.path);
  // Makes a real folder holding one-byte files and returns its path without a separator at the
  // end, the form in which SuggestGameFolder is expected to give it back.
  auto folder = [&](const std::wstring& name, const std::vector<std::wstring>& files) {
    const std::wstring f = dir / name;
    CreateFolderTree(f + PathSeparator);
    for (const std::wstring& file : files) WriteBytes(f + PathSeparator + file, "x");
    return f;
  };
  // All four names start with the launcher's name in some letter case: a second download, a
  // numbered log and a set-aside program. None counts as foreign, so the folder is used as it is.
  const std::wstring only_launcher =
      folder(L"only", {L"VRN_Launcher.exe", L"VRN_Launcher (1).exe", L"vrn_launcher.log.1", L"VRN_Launcher.exe.vechi"});
  // A hidden file does not count as contents, so this folder is still taken as holding only the
  // launcher.
  const std::wstring hidden = folder(L"hidden", {L"VRN_Launcher.exe", L".desktop.ini"});
  MakeHidden(hidden + PathSeparator + L".desktop.ini");
  // One foreign file is enough to propose a VRN folder below, which keeps the game apart from what
  // is there.
  const std::wstring other = folder(L"other", {L"VRN_Launcher.exe", L"poza.jpg"});
  const std::wstring with_folder = folder(L"withfolder", {L"VRN_Launcher.exe"});
  // A subfolder counts as foreign contents just as a file does.
  CreateFolderTree(with_folder + PathSeparator + L"x" + PathSeparator);
  // The foreign alt.txt would lead to a VRN subfolder, but the launcher together with Joc makes
  // this an installation, and that decides first.
  const std::wstring installed = folder(L"installed", {L"VRN_Launcher.exe", L"alt.txt"});
  CreateFolderTree(installed + PathSeparator + L"Joc" + PathSeparator);
  const std::wstring empty = folder(L"empty", {});
  const std::wstring short_name = folder(L"vrn", {L"vrn"});  // shorter than the launcher's prefix

  // A folder that does not exist yet is returned unchanged, but a drive root gets VRN below it. E:
  // without its separator must give E:\VRN too, not E:VRN.
  const struct {
    std::wstring base, expected;
  } cases[] = {
      {only_launcher, only_launcher},
      {hidden, hidden},
      {empty, empty},
      {base + PathSeparator + L"nou", base + PathSeparator + L"nou"},  // not made yet
      {other, other + PathSeparator + L"VRN"},
      {with_folder, with_folder + PathSeparator + L"VRN"},
      {short_name, short_name + PathSeparator + L"VRN"},
      {installed, installed},
      {P(L"E:\\"), P(L"E:\\VRN")},
      {L"E:", P(L"E:\\VRN")},
  };
  for (const auto& c : cases) EXPECT_EQ(SuggestGameFolder(c.base), c.expected) << ToUtf8(c.base);

  EXPECT_TRUE(IsExistingInstallation(installed));
  EXPECT_FALSE(IsExistingInstallation(only_launcher)) << "a launcher without its game folder";
  // This has to come after the table, which needs the folder to be empty.
  CreateFolderTree(empty + PathSeparator + L"Joc" + PathSeparator);
  EXPECT_FALSE(IsExistingInstallation(empty)) << "a game folder without the launcher";
  EXPECT_FALSE(IsExistingInstallation(L""));
}

TEST_F(InstallFolderTest, ProposalPrefersTheRecordThenTheLaunchersFolderThenTheDefault) {
  TempFolder dir;
  TempFolder settings;
  // On Linux the install record is kept below this folder, so the test writes its records there
  // and not in the user's own settings.
  EnvironmentGuard env({{"XDG_CONFIG_HOME", ToUtf8(StripTrailingBackslashes(settings.path))}});
  const std::wstring saved_exe = ExePath;
  // The destructor runs however the test ends, so the launcher's paths do not leak into later
  // tests.
  struct Restore {
    std::wstring exe;
    ~Restore() { SetLauncherPaths(exe); }
  } restore{saved_exe};
  // 50 GiB is enough on C:, so the default is C:\Jocuri\VRN throughout and cannot be mistaken for
  // a folder inside the temporary one.
  FreeByRoot = {{P(L"C:\\"), 50 * GiB}};
  Known[KnownFolderId::Windows] = P(L"C:\\Windows");

  const std::wstring games = dir / L"Games";
  CreateFolderTree(games + PathSeparator);
  WriteBytes(games + PathSeparator + L"VRN_Launcher.exe", "exe");
  // The foreign file makes the proposal Games\VRN, which tells a proposal by the launcher's folder
  // from the bare folder.
  WriteBytes(games + PathSeparator + L"altceva.txt", "x");
  SetLauncherPaths(games + PathSeparator + L"VRN_Launcher.exe");

  const std::wstring recorded = dir / L"Instalat";
  CreateFolderTree(recorded + PathSeparator + L"Joc" + PathSeparator);
  WriteBytes(recorded + PathSeparator + L"VRN_Launcher.exe", "exe");
  WriteInstallRecord(recorded);
  EXPECT_EQ(ProposeInstallFolder(), recorded) << "an installation that exists comes first";

  RemoveFile(recorded + PathSeparator + L"VRN_Launcher.exe");  // only the game folder is left
  EXPECT_EQ(ProposeInstallFolder(), games + PathSeparator + L"VRN") << "a record of a folder without the launcher";

  WriteBytes(recorded + PathSeparator + L"VRN_Launcher.exe", "exe");
  // Everything in the test's folder now lies in Downloads, the recorded folder included. It is
  // still proposed, because the rules on unsuitable places are not applied to an installation that
  // exists.
  Known[KnownFolderId::Downloads] = StripTrailingBackslashes(dir.path);
  EXPECT_EQ(ProposeInstallFolder(), recorded) << "the record, wherever the launcher is";
  // The record now names a folder that was not made, so it drops out and the launcher's place
  // decides.
  WriteInstallRecord(dir / L"Nicaieri");

  // The launcher in Downloads: the default folder.
  EXPECT_EQ(ProposeInstallFolder(), P(L"C:\\Jocuri\\VRN"));
  // Moved away again, or the next expectations would be met because of Downloads and not because
  // of the temporary folder.
  Known[KnownFolderId::Downloads] = P(L"C:\\Users\\Ana\\Downloads");

  // Started from a short form of a temporary folder: judged in the long form.
  CreateFolderTree(dir / L"GAMES~1" + PathSeparator);  // the short form leads to a folder too
  LongForms[dir / L"GAMES~1"] = games;
  // Only the long form is known as temporary, so the launcher's short path has to be written out
  // before it is judged.
  Known[KnownFolderId::Temporary] = games + PathSeparator;
  SetLauncherPaths(dir / L"GAMES~1" + PathSeparator + L"VRN_Launcher.exe");
  EXPECT_EQ(ProposeInstallFolder(), P(L"C:\\Jocuri\\VRN"));
  // The same folder is now suitable. GAMES~1 is empty on disk and would be proposed as it stands;
  // Games\VRN shows that the contents too were looked up in the long form.
  Known[KnownFolderId::Temporary].clear();
  EXPECT_EQ(ProposeInstallFolder(), games + PathSeparator + L"VRN") << "and proposed in its long form";

  // A folder the launcher cannot write to (here: one that is gone).
  SetLauncherPaths(dir / L"Disparut" + PathSeparator + L"VRN_Launcher.exe");
  EXPECT_EQ(ProposeInstallFolder(), P(L"C:\\Jocuri\\VRN"));
}

TEST_F(InstallFolderTest, SettingTheTargetReadsItsFactsAndClearsTheNotice) {
  TempFolder dir;
  const std::wstring target = StripTrailingBackslashes(dir.path);
  CreateFolderTree(target + PathSeparator + L"Joc" + PathSeparator);
  WriteBytes(target + PathSeparator + L"VRN_Launcher.exe", "exe");
  // The key is the volume's root and not the target, so a query with any other path would fail and
  // leave no 7 GiB to find.
  FreeByRoot = {{VolumeRoot(target), 7 * GiB}};
  {
    // The scope ends before SetInstallTarget is called; a std::mutex must not be locked twice by
    // one thread.
    std::lock_guard<std::mutex> lock(StateLock);
    InstallView.InstallNotice = L"Spa\u021biu insuficient";
    InstallView.NoticeShown = true;
  }
  // Cleared first, so that a true value afterwards comes from SetInstallTarget.
  RedrawRequested = false;
  SetInstallTarget(target);
  EXPECT_EQ(InstallView.InstallTarget, target);
  EXPECT_TRUE(InstallView.TargetHasInstallation);
  EXPECT_EQ(InstallView.TargetFreeBytes, 7 * GiB);
  EXPECT_EQ(InstallView.InstallNotice, L"");
  EXPECT_FALSE(InstallView.NoticeShown);
  EXPECT_TRUE(RedrawRequested.load());

  // Q: has no entry, so the query fails. The 7 GiB and the installation flag of the previous
  // target must not remain.
  SetInstallTarget(P(L"Q:\\Nou"));
  EXPECT_FALSE(InstallView.TargetHasInstallation);
  EXPECT_EQ(InstallView.TargetFreeBytes, 0u) << "free space that cannot be read";
  EXPECT_EQ(VolumeRoot(P(L"Q:\\Nou\\x")), P(L"Q:\\"));
  // A root already ends in a separator and gets no second one, while Q:\Nou needs one added.
  EXPECT_EQ(InFolder(P(L"Q:\\"), L"VRN_Launcher.exe"), P(L"Q:\\VRN_Launcher.exe"));
  EXPECT_EQ(InFolder(P(L"Q:\\Nou"), L"VRN_Launcher.exe"), P(L"Q:\\Nou\\VRN_Launcher.exe"));
  EXPECT_EQ(VolumeRoot(P(L"\\\\server\\share")), P(L"\\\\server\\share"));
}
