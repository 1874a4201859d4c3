#include "install/install_record.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "base/paths.h"
#include "platform/errors.h"
#include "platform/unicode.h"
#include "support/test_support.h"

namespace {
// A path written with "/" in the platform's own form.
std::wstring Native(const std::wstring& path) { return JoinPath(L"", path); }

std::string Utf8Native(const std::wstring& path) { return ToUtf8(Native(path)); }

struct InstallRecordTest : ::testing::Test {
  TempFolder dir;
  std::wstring record = dir / L"Launcher/instalare.txt";
  OsCallsGuard calls;
  void SetUp() override { CreateFolderTree(ParentFolder(record)); }
};

// Counts the file-system calls that reading or writing a record would make.
int FileCalls;
void CountFileCalls() {
  FileCalls = 0;
  OsCalls.open_for_reading = [](const std::wstring& p, Share s, bool q, File& f) {
    ++FileCalls;
    return OsOpenForReading(p, s, q, f);
  };
  OsCalls.create_for_writing = [](const std::wstring& p, CreateMode m, Share s, File& f) {
    ++FileCalls;
    return OsCreateForWriting(p, m, s, f);
  };
  OsCalls.create_folder = [](const std::wstring& p) {
    ++FileCalls;
    return OsCreateFolder(p);
  };
}
}  // namespace

TEST_F(InstallRecordTest, ReadGivesTheFolderWithoutLineEndsOrTrailingSeparators) {
  const struct {
    const wchar_t* content;
    const wchar_t* folder;
  } cases[] = {
      {L"D:/Jocuri/VRN\r\n", L"D:/Jocuri/VRN"},
      {L"D:/Jocuri/VRN\n", L"D:/Jocuri/VRN"},
      {L"D:/Jocuri/VRN", L"D:/Jocuri/VRN"},
      {L"D:/Jocuri/VRN\n\r\n\r", L"D:/Jocuri/VRN"},
      {L"D:/Jocuri/VRN//\r\n", L"D:/Jocuri/VRN"},
      {L"D:/\n", L"D:/"},  // a drive root keeps its separator
      {L"D:/Jocuri/VRN \n", L"D:/Jocuri/VRN "},
      {L"D:/Jocuri/\u021a\u0103r\u0103 \u0219i m\u0103ri\n", L"D:/Jocuri/\u021a\u0103r\u0103 \u0219i m\u0103ri"},
      {L"\r\n", L""},
      {L"", L""},
  };
  for (const auto& c : cases) {
    WriteBytes(record, Utf8Native(c.content));
    EXPECT_EQ(ReadInstallRecordFile(record), Native(c.folder)) << ToUtf8(c.content);
  }

  // 4096 bytes are the most a record may have.
  const std::string long_folder = Utf8Native(L"D:/") + std::string(4092, 'a');
  WriteBytes(record, long_folder + "\n");
  EXPECT_EQ(ReadInstallRecordFile(record), FromUtf8(long_folder));
  WriteBytes(record, long_folder + "a\n");
  EXPECT_EQ(ReadInstallRecordFile(record), L"");

  EXPECT_EQ(ReadInstallRecordFile(dir / L"missing/instalare.txt"), L"");
  EXPECT_EQ(ReadInstallRecordFile(dir / L"Launcher"), L"") << "a folder is no record";
}

TEST_F(InstallRecordTest, WriteRecordsTheFolderAsUtf8WithOneLineFeedAndLogsIt) {
  // The record's folder is made when missing.
  const std::wstring fresh = dir / L"TheEmbersOfTavolen/Launcher/instalare.txt";
  const std::wstring folder = Native(L"D:/Jocuri/\u021a\u0103r\u0103");
  LogCapture log;
  WriteInstallRecordFile(fresh, folder);
  EXPECT_EQ(ReadBytes(fresh), ToUtf8(folder) + "\n");
  EXPECT_EQ(FolderNames(ParentFolder(fresh)), std::vector<std::wstring>{L"instalare.txt"});
  EXPECT_EQ(ReadInstallRecordFile(fresh), folder);
  EXPECT_EQ(log.Messages(), std::vector<std::string>{"instalare.txt -> " + ToUtf8(folder)});
}

TEST_F(InstallRecordTest, TheSameFolderInAnotherCaseLeavesTheRecordAlone) {
  const struct {
    const char* record;      // with "/" for the separator
    const wchar_t* written;
    bool rewritten;
  } cases[] = {
      {"D:/Jocuri/VRN\r\n", L"d:/jocuri/vrn", false},
      {"D:/Jocuri/VRN\n", L"D:/Jocuri/VRN", false},
      {"D:/Jocuri/\xc8\x9a\xc4\x82R\xc4\x82\n", L"d:/jocuri/\u021b\u0103r\u0103", false},
      {"D:/Jocuri/VRN\r\n", L"D:/Jocuri/VRN2", true},
      {"D:/Jocuri/VRN\r\n", L"D:/Jocuri", true},
  };
  for (const auto& c : cases) {
    const std::string before = ToUtf8(Native(FromUtf8(c.record)));
    WriteBytes(record, before);
    LogCapture log;
    WriteInstallRecordFile(record, Native(c.written));
    const std::string written = ToUtf8(Native(c.written));
    EXPECT_EQ(ReadBytes(record), c.rewritten ? written + "\n" : before) << c.record;
    EXPECT_EQ(log.Messages(), c.rewritten ? std::vector<std::string>{"instalare.txt -> " + written}
                                          : std::vector<std::string>{})
        << c.record;
  }

  // A record over the limit names no folder, so even its own folder is written anew.
  const std::string long_folder = Utf8Native(L"D:/") + std::string(4093, 'a');
  WriteBytes(record, long_folder + "\r\n");
  LogCapture log;
  WriteInstallRecordFile(record, FromUtf8(long_folder));
  EXPECT_EQ(ReadBytes(record), long_folder + "\n");
  EXPECT_EQ(ReadInstallRecordFile(record), L"") << "still too long to read";
  EXPECT_EQ(log.Messages().size(), 1u) << "one line, cut to the log's length";
}

TEST_F(InstallRecordTest, AFailedWriteKeepsTheOldRecordAndSaysNothing) {
  const std::string old = Utf8Native(L"D:/Jocuri/VRN") + "\n";
  const struct {
    const char* what;
    void (*fault)();
  } faults[] = {
      {"disk full", [] { OsCalls.write_all = [](File&, const void*, size_t) { return false; }; }},
      {"move refused", [] {
         OsCalls.move_replace = [](const std::wstring&, const std::wstring&, bool) { return MoveResult::NotMoved; };
       }},
  };
  for (const auto& f : faults) {
    OsCalls = calls.saved;
    WriteBytes(record, old);
    f.fault();
    LogCapture log;
    WriteInstallRecordFile(record, Native(L"E:/Alt"));
    EXPECT_EQ(ReadBytes(record), old) << f.what;
    EXPECT_EQ(FolderNames(ParentFolder(record)), std::vector<std::wstring>{L"instalare.txt"}) << f.what;
    EXPECT_TRUE(log.Messages().empty()) << f.what;
  }
}

TEST_F(InstallRecordTest, TheRecordLivesInTheUsersSettingsFolder) {
  if (PathSeparator == L'\\') {
    // Local AppData: beside the log, in the folder start-up makes for it.
    const std::wstring local = KnownFolder(KnownFolderId::LocalAppData);
    ASSERT_FALSE(local.empty());
    EXPECT_EQ(InstallRecordFolder(), local + L"\\TheEmbersOfTavolen\\Launcher\\");
    GTEST_SKIP() << "Windows' per-user folders come from the shell; the rest points the Linux ones at test "
                    "folders through variables";
  }
  TempFolder home;
  {
    EnvironmentGuard settings({{"XDG_CONFIG_HOME", ToUtf8(dir.path)}, {"HOME", ToUtf8(StripTrailingBackslashes(home.path))}});
    EXPECT_EQ(InstallRecordFolder(), dir / L"TheEmbersOfTavolen/Launcher/");
    LogCapture log;
    WriteInstallRecord(Native(L"/home/ana/Jocuri/VRN"));
    EXPECT_EQ(ReadBytes(dir / L"TheEmbersOfTavolen/Launcher/instalare.txt"), "/home/ana/Jocuri/VRN\n");
    EXPECT_EQ(ReadInstallRecord(), L"/home/ana/Jocuri/VRN");
    EXPECT_EQ(log.Messages(), std::vector<std::string>{"instalare.txt -> /home/ana/Jocuri/VRN"});
  }
  // Without the variable, or with a relative one, ~/.config.
  for (const char* value : {"", "relativ"}) {
    EnvironmentGuard settings({{"XDG_CONFIG_HOME", value}, {"HOME", ToUtf8(StripTrailingBackslashes(home.path))}});
    EXPECT_EQ(InstallRecordFolder(), home / L".config/TheEmbersOfTavolen/Launcher/") << value;
  }
}

TEST_F(InstallRecordTest, WithoutAPerUserFolderNothingIsReadOrWritten) {
  LogCapture log;
  CountFileCalls();
  EXPECT_EQ(ReadInstallRecordFile(L""), L"");
  WriteInstallRecordFile(L"", Native(L"D:/Jocuri/VRN"));
  EXPECT_EQ(FileCalls, 0);
  if (PathSeparator == L'\\') {
    GTEST_SKIP() << "Windows' Local AppData comes from the shell and cannot be taken away from a test";
  }
  EnvironmentGuard none({});
  none.Unset("XDG_CONFIG_HOME");
  none.Unset("HOME");
  EXPECT_EQ(InstallRecordFolder(), L"");
  EXPECT_EQ(ReadInstallRecord(), L"");
  WriteInstallRecord(Native(L"/home/ana/Jocuri/VRN"));
  EXPECT_EQ(FileCalls, 0);
  EXPECT_TRUE(log.Messages().empty());
}

// On Windows the record lives in the log's folder: when start-up could not make that folder,
// there is no record. Linux is given the same layout through its variables.
TEST_F(InstallRecordTest, NoRecordWhereStartUpCouldNotMakeTheLogsFolder) {
  EnvironmentGuard layout({{"XDG_CONFIG_HOME", ToUtf8(dir.path)}, {"XDG_STATE_HOME", ToUtf8(dir.path)}});
  const std::wstring file = InstallRecordFolder() + InstallRecordName;
  CreateFolderTree(InstallRecordFolder());
  // Windows' folder is the prefix's own: what was there goes back afterwards.
  const bool had = PathExists(file);
  const std::string before = had ? ReadBytes(file) : std::string();
  WriteBytes(file, "D:\\Jocuri\\VRN\n");
  LogCapture log;
  LogFolderUnavailable = true;
  CountFileCalls();
  EXPECT_EQ(ReadInstallRecord(), L"");
  WriteInstallRecord(Native(L"E:/Alt"));
  LogFolderUnavailable = false;
  EXPECT_EQ(FileCalls, 0);
  EXPECT_EQ(ReadBytes(file), "D:\\Jocuri\\VRN\n");
  EXPECT_TRUE(log.Messages().empty());
  EXPECT_EQ(ReadInstallRecord(), L"D:\\Jocuri\\VRN") << "read again once the folder is there";
  if (had) WriteBytes(file, before);
  else RemoveFile(file);
}
