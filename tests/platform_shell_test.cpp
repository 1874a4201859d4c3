// The platform services of the install screen: the command line another program reads its
// arguments from, long and short path names, drives, environment values, shell links and the
// system's own folders.
#include <gtest/gtest.h>

#include <cwctype>
#include <string>
#include <vector>

#include "base/paths.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "platform/unicode.h"
#include "support/idle_program.h"
#include "support/test_support.h"

namespace {
const bool OnWindows = PathSeparator == L'\\';

// Paths as Windows compares them: without regard to case.
std::wstring Folded(const std::wstring& path) { return LowerCaseUnicode(path); }

// Files under names with non-Latin letters, through the launcher's own file calls (the standard
// streams of the test support convert wide names through the C locale on Linux, which has none).
void WriteSmallFile(const std::wstring& path, const std::string& bytes) {
  File file;
  ASSERT_TRUE(CreateForWriting(path, CreateMode::Always, Share::None, file)) << LastError();
  ASSERT_TRUE(WriteAll(file, bytes.data(), bytes.size())) << LastError();
}

std::string ReadSmallFile(const std::wstring& path) {
  File file;
  std::string bytes;
  EXPECT_TRUE(OpenForReading(path, Share::Read, true, file)) << LastError();
  char buffer[4096];
  uint32_t got = 0;
  while (file.IsOpen() && ReadSome(file, buffer, sizeof buffer, got) && got > 0) bytes.append(buffer, got);
  return bytes;
}

// The arguments a --vrn-write-args child wrote: each ended by a NUL byte.
std::vector<std::wstring> SplitWrittenArguments(const std::string& text) {
  std::vector<std::wstring> args;
  size_t start = 0;
  for (size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
    args.push_back(FromUtf8(text.substr(start, end - start)));
  }
  EXPECT_EQ(start, text.size()) << "the last argument is not ended";
  return args;
}
}  // namespace

TEST(WindowsCommandLine, EachArgumentIsQuotedSoThatTheSplittingRuleReadsItBack) {
  const std::wstring exe = L"C:\\Jocuri\\Tavolen\\VRN_Launcher.exe";
  const std::wstring quoted_exe = L"\"C:\\Jocuri\\Tavolen\\VRN_Launcher.exe\"";
  struct Case {
    const char* what;
    std::vector<std::wstring> args;
    std::wstring line;  // after the quoted program name
  };
  const Case cases[] = {
      {"no argument", {}, L""},
      {"plain", {L"--sursa"}, L" \"--sursa\""},
      {"blank inside", {L"C:\\Program Files\\Joc"}, L" \"C:\\Program Files\\Joc\""},
      {"empty", {L""}, L" \"\""},
      {"empty between others", {L"a", L"", L"b"}, L" \"a\" \"\" \"b\""},
      // The closing quote would otherwise be read as a literal quote, and the next argument
      // swallowed into this one.
      {"trailing backslash", {L"C:\\Jocuri\\", L"--aici"}, L" \"C:\\Jocuri\\\\\" \"--aici\""},
      {"two trailing backslashes", {L"\\\\server\\share\\\\"}, L" \"\\\\server\\share\\\\\\\\\""},
      {"backslashes not before a quote", {L"C:\\a\\\\b\\c"}, L" \"C:\\a\\\\b\\c\""},
      {"quote inside", {L"spune \"salut\""}, L" \"spune \\\"salut\\\"\""},
      {"only a quote", {L"\""}, L" \"\\\"\""},
      {"one backslash before an inner quote", {L"a\\\"b"}, L" \"a\\\\\\\"b\""},
      {"two backslashes before an inner quote", {L"a\\\\\"b"}, L" \"a\\\\\\\\\\\"b\""},
      {"url", {L"https://updates.example.invalid/embers/?a=1&b=\"2\""},
       L" \"https://updates.example.invalid/embers/?a=1&b=\\\"2\\\"\""},
      {"tab and non-Latin letters", {L"Jocuri\tăîșț 日本"}, L" \"Jocuri\tăîșț 日本\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WindowsCommandLine(exe, c.args), quoted_exe + c.line) << c.what;
  }
  // The program name is read by another rule, with no escapes: it is only wrapped, even when it
  // holds blanks.
  EXPECT_EQ(WindowsCommandLine(L"C:\\Program Files\\Joc\\joc.exe", {L"x"}),
            L"\"C:\\Program Files\\Joc\\joc.exe\" \"x\"");
}

TEST(StartProcess, TheStartedProgramReadsBackExactlyTheArgumentsItWasGiven) {
  TempFolder dir;
  // A program folder with blanks and non-Latin letters, as a player's games folder may be.
  const std::wstring folder = dir / L"Jocuri ăîșț 日本/";
  ASSERT_TRUE(CreateFolder(folder));
  const std::wstring exe = folder + (OnWindows ? L"Tavolen test.exe" : L"Tavolen test");
  ASSERT_TRUE(OsCopyOver(ExecutablePath(), exe));
  ASSERT_TRUE(MarkExecutable(exe));
  const std::vector<std::wstring> sent = {
      L"C:\\Jocuri\\",  // a folder: its trailing backslash comes before the closing quote
      L"--aici",
      L"spune \"salut\"",
      L"a\\\\\"b",
      L"",
      L"cu blancuri  duble",
      L"Jocuri ăîșț 日本 🎮",
      L"\\\\server\\share\\",
      L"https://updates.example.invalid/embers/?a=1&b=2",
      L"\"",
      L"ultimul\\",
  };
  // The file name is relative: it lands in the folder the program was started in.
  const std::wstring report = L"argumente primite.bin";
  std::vector<std::wstring> args = {WriteArgumentsArgument, report};
  args.insert(args.end(), sent.begin(), sent.end());
  ASSERT_TRUE(StartProcess(exe, args, folder)) << LastError();
  ASSERT_TRUE(WaitForPath(folder + report, 60000)) << "the started program wrote nothing";
  EXPECT_EQ(SplitWrittenArguments(ReadSmallFile(folder + report)), sent);
}

TEST(StartProcess, AMissingProgramIsNotStarted) {
  TempFolder dir;
  EXPECT_FALSE(StartProcess(dir / (OnWindows ? L"lipsa.exe" : L"lipsa"), {L"x"}, dir.path));
  EXPECT_EQ(LastError(), ErrorFileNotFound);
}

TEST(LongPathName, ShortNamesAreWrittenOutAndMissingPathsComeBackUnchanged) {
  TempFolder dir;
  const std::wstring long_folder = dir / L"Jucătorii Tavolen salvări vechi";
  const std::wstring long_file = long_folder + PathSeparator + L"fișierul de joc.txt";
  ASSERT_TRUE(CreateFolder(long_folder));
  WriteSmallFile(long_file, "joc");
  if (!OnWindows) {
    // No short names: every path is its own long form, whether it exists or not.
    for (const std::wstring& path : {long_file, dir / L"JUCAT~1/FISIER~1.TXT", std::wstring(L"")}) {
      EXPECT_EQ(LongPathName(path), path);
    }
    return;
  }
  const std::wstring short_folder = ShortPathName(long_folder);
  const std::wstring short_file = ShortPathName(long_file);
  ASSERT_FALSE(short_folder.empty());
  ASSERT_FALSE(short_file.empty());
  if (Folded(short_file) == Folded(long_file)) GTEST_SKIP() << "this volume makes no 8.3 short names";
  // The temporary folder above may hold short names of its own (a long user name): they are
  // written out too, so the expected form starts with the temporary folder's long form.
  const std::wstring expected_folder =
      LongPathName(StripTrailingBackslashes(dir.path)) + L"\\Jucătorii Tavolen salvări vechi";
  const std::wstring expected_file = expected_folder + L"\\fișierul de joc.txt";
  EXPECT_EQ(LongPathName(short_folder), expected_folder) << ToUtf8(short_folder);
  EXPECT_EQ(LongPathName(short_file), expected_file) << ToUtf8(short_file);
  // A short folder with a long name after it.
  EXPECT_EQ(LongPathName(short_folder + L"\\fișierul de joc.txt"), expected_file);
  // What does not exist stays as it was, short names and all.
  for (const std::wstring& missing : {short_folder + L"\\lipsă.txt", dir / L"JUCAT~1\\FISIER~1.TXT"}) {
    EXPECT_EQ(LongPathName(missing), missing);
  }
}

TEST(Drives, TheSystemDriveIsPresentAndFixed) {
  if (!OnWindows) {
    EXPECT_EQ(PresentDrives(), 0u) << "Linux has no drive letters";
    EXPECT_FALSE(IsFixedDrive(L"/"));
    return;
  }
  const std::wstring windows = KnownFolderPath(KnownFolderId::Windows);
  ASSERT_GE(windows.size(), 3u);
  ASSERT_EQ(windows.substr(1, 2), L":\\") << ToUtf8(windows);
  const wchar_t letter = static_cast<wchar_t>(std::towupper(windows[0]));
  ASSERT_TRUE(letter >= L'A' && letter <= L'Z');
  const uint32_t drives = PresentDrives();
  EXPECT_NE(drives & (1u << (letter - L'A')), 0u) << "drives " << std::hex << drives;
  EXPECT_TRUE(IsFixedDrive(std::wstring(1, letter) + L":\\"));
  // A letter the system does not list is no fixed drive.
  for (wchar_t absent = L'Y'; absent >= L'D'; --absent) {
    if ((drives & (1u << (absent - L'A'))) != 0) continue;
    EXPECT_FALSE(IsFixedDrive(std::wstring(1, absent) + L":\\")) << static_cast<char>(absent);
    break;
  }
}

TEST(ShellLink, ALinkSavedWithItsFieldsReadsThemBack) {
  TempFolder dir;
  const std::wstring link = dir / L"The Embers of Tavolen.lnk";
  if (!OnWindows) {
    // The headless launcher makes no shortcuts: both calls say so, and nothing is written.
    ShellLinkFields fields;
    fields.target = dir / L"Tavolen";
    SetLastErrorCode(ErrorSuccess);
    EXPECT_FALSE(CreateShellLink(link, fields));
    EXPECT_EQ(LastError(), ErrorNotSupported);
    SetLastErrorCode(ErrorSuccess);
    EXPECT_FALSE(ReadShellLink(link, fields));
    EXPECT_EQ(LastError(), ErrorNotSupported);
    EXPECT_FALSE(PathExists(link));
    return;
  }
  InitThreadCom();
  const std::wstring game = dir / L"Joc Tavolen";
  const std::wstring saves = dir / L"Salvări ăîșț";
  ASSERT_TRUE(CreateFolder(game));
  ASSERT_TRUE(CreateFolder(saves));
  // Each field its own place, so that none can be mistaken for another one.
  ShellLinkFields fields;
  fields.target = game + L"\\Tavolen.exe";
  fields.working_folder = saves;
  fields.icon_file = game + L"\\Pictogramă ăîșț.ico";
  fields.icon_index = 0;
  fields.description = L"The Embers of Tavolen";
  WriteSmallFile(fields.target, "MZ");
  WriteSmallFile(fields.icon_file, "icon");
  // A file of that name that is no link cannot be read as one, and is replaced.
  WriteSmallFile(link, "not a shell link");
  ShellLinkFields read;
  EXPECT_FALSE(ReadShellLink(link, read));
  ASSERT_TRUE(CreateShellLink(link, fields)) << LastError();
  ASSERT_TRUE(ReadShellLink(link, read)) << LastError();
  // The shell may give a path in the file system's own case.
  EXPECT_EQ(Folded(read.target), Folded(fields.target));
  EXPECT_EQ(Folded(read.working_folder), Folded(fields.working_folder));
  EXPECT_EQ(Folded(read.icon_file), Folded(fields.icon_file));
  EXPECT_EQ(read.icon_index, 0);
  EXPECT_EQ(read.description, L"The Embers of Tavolen");
  // Saving again over the link replaces its fields.
  fields.description = L"Tavolen, a doua oară";
  fields.icon_index = 2;
  ASSERT_TRUE(CreateShellLink(link, fields)) << LastError();
  ASSERT_TRUE(ReadShellLink(link, read)) << LastError();
  EXPECT_EQ(read.description, fields.description);
  EXPECT_EQ(read.icon_index, 2);
  EXPECT_FALSE(ReadShellLink(dir / L"lipsa.lnk", read));
  EXPECT_EQ(LastError(), ErrorFileNotFound);
}

TEST(ShellLink, ATargetWithNonLatinLettersReadsBack) {
  if (!OnWindows) GTEST_SKIP() << "the headless launcher makes no shell links";
  if (RunningUnderWine()) {
    GTEST_SKIP() << "Wine 8 keeps a link's target only in the ANSI code page: \"ăîșț\" comes back as \"aî??\"";
  }
  InitThreadCom();
  TempFolder dir;
  const std::wstring game = dir / L"Jocuri ăîșț 日本";
  ASSERT_TRUE(CreateFolder(game));
  ShellLinkFields fields;
  fields.target = game + L"\\Tavolen.exe";
  fields.working_folder = game;
  fields.description = L"The Embers of Tavolen";
  WriteSmallFile(fields.target, "MZ");
  const std::wstring link = dir / L"Tavolen.lnk";
  ASSERT_TRUE(CreateShellLink(link, fields)) << LastError();
  ShellLinkFields read;
  ASSERT_TRUE(ReadShellLink(link, read)) << LastError();
  EXPECT_EQ(Folded(read.target), Folded(fields.target));
}

TEST(ShellLink, ALinkToAMissingFileIsSavedAsWell) {
  if (!OnWindows) GTEST_SKIP() << "the headless launcher makes no shell links";
  InitThreadCom();
  TempFolder dir;
  // A link may point anywhere: here into a folder that is not there yet.
  const std::wstring link = dir / L"Tavolen.lnk";
  ShellLinkFields fields;
  fields.target = dir / L"Nu exista inca\\Tavolen.exe";
  fields.working_folder = dir / L"Nu exista inca";
  fields.description = L"The Embers of Tavolen";
  ASSERT_TRUE(CreateShellLink(link, fields)) << LastError();
  ShellLinkFields read;
  ASSERT_TRUE(ReadShellLink(link, read)) << LastError();
  EXPECT_EQ(Folded(read.target), Folded(fields.target));
  EXPECT_EQ(Folded(read.working_folder), Folded(fields.working_folder));
  EXPECT_EQ(read.description, fields.description);
  EXPECT_FALSE(PathExists(fields.working_folder)) << "saving a link makes no folder";
}

TEST(EnvironmentValue, ReadsTheValueTheSystemHoldsAndNothingForAnUnsetName) {
  const std::wstring name = L"VRN_TEST_VALOARE_ȘȚ";
  EXPECT_EQ(EnvironmentValue(name), L"");
  {
    EnvironmentValueGuard set(name, L"Jocuri ăîșț 日本");
    EXPECT_EQ(EnvironmentValue(name), L"Jocuri ăîșț 日本");
  }
  {
    // Longer than any path buffer a reader might size for it.
    const std::wstring long_value(20000, L'ț');
    EnvironmentValueGuard set(name, long_value);
    EXPECT_EQ(EnvironmentValue(name), long_value);
  }
  EXPECT_EQ(EnvironmentValue(name), L"");
}

TEST(KnownFolders, TheSystemsOwnFoldersAreTheOnesItNames) {
  if (!OnWindows) {
    EnvironmentValueGuard home(L"HOME", L"/home/jucător");
    EXPECT_EQ(KnownFolderPath(KnownFolderId::Profile), L"/home/jucător");
    for (KnownFolderId id : {KnownFolderId::PublicDocuments, KnownFolderId::PublicDownloads,
                             KnownFolderId::ProgramFilesX86, KnownFolderId::Windows}) {
      EXPECT_EQ(KnownFolderPath(id), L"") << "Linux has no such folder: " << static_cast<int>(id);
    }
    return;
  }
  struct Case {
    KnownFolderId id;
    const char* name;
    const wchar_t* variable;  // the variable the system sets to the same folder
  };
  const Case cases[] = {
      {KnownFolderId::Profile, "Profile", L"USERPROFILE"},
      {KnownFolderId::PublicDocuments, "PublicDocuments", nullptr},
      {KnownFolderId::ProgramFilesX86, "ProgramFilesX86", L"ProgramFiles(x86)"},
      {KnownFolderId::Windows, "Windows", L"SystemRoot"},
  };
  for (const Case& c : cases) {
    const std::wstring path = KnownFolderPath(c.id);
    PathInfo info;
    EXPECT_TRUE(QueryPath(path, info) && info.is_folder) << c.name << ": " << ToUtf8(path);
    if (c.variable) EXPECT_EQ(Folded(path), Folded(EnvironmentValue(c.variable))) << c.name;
  }
  // The public documents belong to every user: under the public profile, not the user's own.
  const std::wstring public_documents = Folded(KnownFolderPath(KnownFolderId::PublicDocuments));
  const std::wstring public_profile = Folded(EnvironmentValue(L"PUBLIC"));
  ASSERT_FALSE(public_profile.empty());
  EXPECT_EQ(public_documents.rfind(public_profile + L"\\", 0), 0u) << ToUtf8(public_documents);
  // A new Wine 8 prefix has no Public\\Downloads, and a missing folder is no known folder's path;
  // where the system has one, it is public too.
  const std::wstring public_downloads = Folded(KnownFolderPath(KnownFolderId::PublicDownloads));
  if (!public_downloads.empty()) EXPECT_EQ(public_downloads.rfind(public_profile + L"\\", 0), 0u);
}
