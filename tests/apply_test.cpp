// The journaled apply: the journal's lines, moves with their retries, copies, deletions, the
// installed state, the resume after a crash and the test stop.
#include "update/apply.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>

#include "base/format.h"
#include "base/log.h"
#include "base/options.h"
#include "base/paths.h"
#include "base/run_state.h"
#include "base/texts.h"
#include "platform/crypto.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/unicode.h"
#include "support/links.h"
#include "support/test_support.h"
#include "update/download_dir.h"
#include "update/file_cache.h"
#include "update/manifest_path.h"
#include "update/signature.h"

namespace {

// The signed pairs of tests/data/installed/ (make-fixtures.sh there), signed with the
// development keys.
std::string Fixture(const std::wstring& name) { return ReadBytes(TestDataDir() + L"/installed/" + name); }

std::wstring BaseName(const std::wstring& path) { return path.substr(path.find_last_of(PathSeparator) + 1); }

const std::string ApplyingState = "[stare] " + Utf8Text(TextId::Applying);
const std::string DiskText = Utf8Text(TextId::GameFolderWrite);
const std::string StateText = Utf8Text(TextId::InstalledStateWrite);
std::string CannotReplaceText(const std::string& path) {
  return Utf8Text(TextId::CannotReplaceFile, path);
}
// The two log lines of a reported error.
std::vector<std::string> ErrorLines(int code, const std::string& text) {
  return {"EROARE " + std::to_string(code) + ": " + text, "[stare] " + text};
}
const char Abandoned[] = "_aplicare.txt fara manifest_nou valid: abandonat, urmeaza verificarea completa";

// Every replacing move asked for, with the real move done.
struct MoveCall {
  std::wstring from, to;
};
std::vector<MoveCall> MoveCalls;
MoveResult RecordMove(const std::wstring& from, const std::wstring& to, bool write_through) {
  MoveCalls.push_back({from, to});
  return OsMoveReplace(from, to, write_through);
}
// The targets of the atomic writes (moves of a ".tmp" file), in order.
std::vector<std::wstring> AtomicWrites() {
  std::vector<std::wstring> names;
  for (const MoveCall& call : MoveCalls) {
    if (call.from.size() > 4 && call.from.substr(call.from.size() - 4) == L".tmp") names.push_back(BaseName(call.to));
  }
  return names;
}
size_t DownloadMoves() {
  size_t n = 0;
  for (const MoveCall& call : MoveCalls) n += call.from.size() > 4 && call.from.substr(call.from.size() - 4) == L".nou";
  return n;
}

bool EndsWith(const std::wstring& text, const std::wstring& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A launcher folder of its own, an empty cache, recorded waits, a log, and the state restored.
struct ApplyTest : ::testing::Test {
  TempFolder root;
  const std::wstring saved_exe = ExePath, saved_launcher = LauncherDir, saved_game = GameDir,
                     saved_download = DownloadDir;
  const Options saved_options = LaunchOptions;
  OsCallsGuard guard;
  LogCapture log;
  std::deque<ManifestEntry> entries;  // the fetch list points into it

  ApplyTest() {
    SetLauncherPaths(root / L"VRN_Launcher.exe");
    CreateFolderTree(DownloadDir);
    FileCache.clear();
    RecordSleeps();
    MoveCalls.clear();
    LaunchOptions.TestStopAfterMoves = -1;
    ResetRunState();
    EXPECT_TRUE(OpenSha256Provider());
  }
  ~ApplyTest() override {
    ExePath = saved_exe;
    LauncherDir = saved_launcher;
    GameDir = saved_game;
    DownloadDir = saved_download;
    LaunchOptions = saved_options;
    FileCache.clear();
  }

  // A status is logged only when it changes: each case starts from a fresh one.
  static void ResetRunState() {
    std::lock_guard<std::mutex> lock(StateLock);
    RunState = RunStateRecord();
  }
  // A fetched entry for `path` whose verified content waits in DownloadDir.
  const ManifestEntry* Fetched(const std::string& path, const std::string& content) {
    entries.push_back({path, Sha256Hex(content), std::string(64, 'f'), content.size(), 1});
    WriteBytes(VerifiedFileName(entries.back()), content);
    return &entries.back();
  }
  std::wstring Name(const std::string& path) { return ManifestPathToFileName(path); }
  void Put(const std::string& path, const std::string& content) {
    CreateFolderTree(ParentFolder(Name(path)));
    WriteBytes(Name(path), content);
  }
  std::string Read(const std::string& path) { return ReadBytes(Name(path)); }
  bool IsFile(const std::string& path) { return FileExists(Name(path)); }
  bool IsFolder(const std::string& path) { return DirExists(Name(path)); }
  std::wstring Nou(const std::string& content) { return DownloadDir + FromUtf8(Sha256Hex(content)) + L".nou"; }
  // A file in place, with a cache entry for it as a scan would have made.
  void PutKnown(const std::string& path, const std::string& content) {
    Put(path, content);
    RecordVerifiedFile(path, Sha256Hex(content));
    ASSERT_EQ(FileCache.count(ToLowerAscii(path)), 1u);
  }
  // The cached hash of a file, "" when it has no entry.
  std::string CachedHash(const std::string& path) {
    const auto it = FileCache.find(ToLowerAscii(path));
    return it == FileCache.end() ? std::string() : it->second.sha256;
  }
  // The cache entry describes the file as it is on disk now, with `content`'s hash.
  void ExpectRecorded(const std::string& path, const std::string& content) {
    const auto it = FileCache.find(ToLowerAscii(path));
    ASSERT_NE(it, FileCache.end()) << path;
    PathInfo info;
    ASSERT_TRUE(QueryPath(Name(path), info)) << path;
    EXPECT_EQ(it->second.sha256, Sha256Hex(content)) << path;
    EXPECT_EQ(it->second.size, info.size) << path;
    EXPECT_EQ(it->second.mtime, info.mtime) << path;
  }
  std::vector<std::string> Messages() { return log.Messages(); }
  std::string Journal() { return ReadBytes(GameDir + JournalFileName); }
  void WriteJournal(const std::string& text) { WriteBytes(GameDir + JournalFileName, text); }
  void SaveNewPair(const std::string& text, const std::string& signature) {
    WriteBytes(DownloadDir + NewManifestTextName, text);
    WriteBytes(DownloadDir + NewManifestSignatureName, signature);
  }
};

using Lines = std::vector<std::string>;

}  // namespace

TEST(JournalText, MovesEachContentOnceCopiesItsOtherPathsAndDeletesLast) {
  const std::string x(64, 'a'), y(64, 'b');
  const ManifestEntry a{"a.pak", x, std::string(64, 'c'), 1, 1}, b{"Data/B.pak", y, std::string(64, 'd'), 1, 1},
      c{"c/a-copy.pak", x, std::string(64, 'c'), 1, 1}, d{"d.pak", x, std::string(64, 'c'), 1, 1};
  EXPECT_EQ(JournalText({&a, &b, &c, &d}, {"Old/Gone.txt", "x"}),
            "M\t" + x + "\ta.pak\n"
            "M\t" + y + "\tData/B.pak\n"
            "C\ta.pak\tc/a-copy.pak\n"
            "C\ta.pak\td.pak\n"
            "S\tOld/Gone.txt\n"
            "S\tx\n");
  EXPECT_EQ(JournalText({}, {}), "");
  EXPECT_EQ(JournalText({}, {"x"}), "S\tx\n");
}

TEST_F(ApplyTest, PlacesEveryFileMovingSharedContentOnceAndFinishesClean) {
  OsCalls.move_replace = RecordMove;
  PutKnown("a.pak", "stale a");
  Put("old.txt", "dropped");
  FileCache["old.txt"] = {7, 1, std::string(64, 'e')};
  const std::vector<const ManifestEntry*> fetch = {Fetched("a.pak", "shared"), Fetched("Data/b.pak", "only b"),
                                                   Fetched("Data/Sub/c.pak", "shared")};
  const std::vector<std::string> remove = {"old.txt"};

  ASSERT_EQ(ApplyUpdate("the manifest", "its signature", fetch, remove), 0);

  EXPECT_EQ(Read("a.pak"), "shared");
  EXPECT_EQ(Read("Data/b.pak"), "only b");
  EXPECT_EQ(Read("Data/Sub/c.pak"), "shared");
  EXPECT_FALSE(PathExists(Name("old.txt")));
  EXPECT_EQ(DownloadMoves(), 2u) << "one move per content; the shared one is copied";
  // The pair before the journal, the signature first each time, the journal gone at the end.
  const std::vector<std::wstring> writes = AtomicWrites();
  ASSERT_GE(writes.size(), 5u);
  EXPECT_EQ(std::vector<std::wstring>(writes.begin(), writes.begin() + 5),
            (std::vector<std::wstring>{L"manifest_nou.sig", L"manifest_nou.txt", L"_aplicare.txt",
                                       L"vrn_instalat.sig", L"vrn_instalat.txt"}));
  EXPECT_EQ(ReadBytes(GameDir + InstalledTextName), "the manifest");
  EXPECT_EQ(ReadBytes(GameDir + InstalledSignatureName), "its signature");
  EXPECT_FALSE(PathExists(GameDir + JournalFileName));
  EXPECT_FALSE(PathExists(DownloadDir));

  ExpectRecorded("a.pak", "shared");
  ExpectRecorded("Data/b.pak", "only b");
  ExpectRecorded("Data/Sub/c.pak", "shared");
  EXPECT_EQ(FileCache.count("old.txt"), 0u);
  EXPECT_EQ(ReadBytes(GameDir + CacheFileName), FileCacheText(FileCache));

  const RunStateRecord state = SnapshotRunState();
  EXPECT_EQ(state.Status, StatusApplying);
  EXPECT_EQ(state.Progress, 1.0);
  EXPECT_EQ(Messages(), (Lines{ApplyingState, "sters (nu mai e in manifest): old.txt", "aplicare terminata: 2 mutari"}));
  EXPECT_TRUE(RecordedSleeps.empty());
}

TEST_F(ApplyTest, AFileThatCannotBeReplacedStopsTheApplyAfterTenAttemptsAndKeepsTheJournal) {
  PutKnown("b.pak", "old b");
  Put("gone.txt", "dropped");
  OsCalls.move_replace = [](const std::wstring& from, const std::wstring& to, bool write_through) {
    if (!EndsWith(to, L"b.pak")) return OsMoveReplace(from, to, write_through);
    SetLastErrorCode(ErrorAccessDenied);
    return MoveResult::NotMoved;
  };
  const std::vector<const ManifestEntry*> fetch = {Fetched("a.pak", "new a"), Fetched("b.pak", "new b"),
                                                   Fetched("c.pak", "new a")};
  const std::vector<std::string> remove = {"gone.txt"};

  EXPECT_EQ(ApplyUpdate("the manifest", "its signature", fetch, remove), ErrDisk);

  Lines want = {ApplyingState};
  want.insert(want.end(), 10, "mutare esuata (5): " + ToUtf8(Name("b.pak")));
  for (const std::string& line : ErrorLines(7, CannotReplaceText("b.pak"))) want.push_back(line);
  EXPECT_EQ(Messages(), want);
  EXPECT_EQ(RecordedSleeps, std::vector<uint32_t>(10, 500));
  EXPECT_EQ(SnapshotRunState().Status, StatusFailed);

  // What stays for the next start: the journal, the file not yet placed, the saved pair.
  EXPECT_EQ(Journal(), JournalText(fetch, remove));
  EXPECT_EQ(ReadBytes(Nou("new b")), "new b");
  EXPECT_EQ(ReadBytes(DownloadDir + NewManifestTextName), "the manifest");
  EXPECT_EQ(ReadBytes(DownloadDir + NewManifestSignatureName), "its signature");
  EXPECT_FALSE(PathExists(GameDir + InstalledTextName));
  EXPECT_FALSE(PathExists(GameDir + InstalledSignatureName));
  // Nothing after the failed line ran.
  EXPECT_EQ(Read("b.pak"), "old b");
  EXPECT_FALSE(IsFile("c.pak"));
  EXPECT_EQ(Read("gone.txt"), "dropped");
  // The placed file is trusted, the unreplaced one keeps the entry of its old content.
  EXPECT_EQ(Read("a.pak"), "new a");
  ExpectRecorded("a.pak", "new a");
  ExpectRecorded("b.pak", "old b");
  EXPECT_EQ(FileCache.count("c.pak"), 0u);
  EXPECT_EQ(ReadBytes(GameDir + CacheFileName), FileCacheText(FileCache));
}

TEST_F(ApplyTest, ReadOnlyFilesAreReplacedAndDeleted) {
  for (const char* path : {"a.pak", "b.pak", "gone.txt"}) {
    Put(path, "old");
    MakeReadOnly(Name(path));
  }
  ASSERT_EQ(ApplyUpdate("m", "s", {Fetched("a.pak", "new"), Fetched("b.pak", "new")}, {"gone.txt"}), 0);
  EXPECT_EQ(Read("a.pak"), "new");
  EXPECT_EQ(Read("b.pak"), "new");
  EXPECT_FALSE(PathExists(Name("gone.txt")));
  EXPECT_EQ(Messages(), (Lines{ApplyingState, "sters (nu mai e in manifest): gone.txt", "aplicare terminata: 1 mutari"}));
  EXPECT_TRUE(RecordedSleeps.empty());
}

TEST_F(ApplyTest, TheNewPairAndTheJournalMustBeWrittenBeforeAnythingChanges) {
  for (const wchar_t* failing : {L"manifest_nou.sig.tmp", L"manifest_nou.txt.tmp", L"_aplicare.txt.tmp"}) {
    static const wchar_t* refused;
    refused = failing;
    TempFolder folder;
    SetLauncherPaths(folder / L"VRN_Launcher.exe");
    CreateFolderTree(DownloadDir);
    Put("a.pak", "old");
    ASSERT_TRUE(OpenLog(log.file));
    OsCalls.create_for_writing = [](const std::wstring& path, CreateMode mode, Share share, File& out) {
      if (EndsWith(path, refused)) {
        SetLastErrorCode(ErrorDiskFull);
        return false;
      }
      return OsCreateForWriting(path, mode, share, out);
    };
    ResetRunState();

    EXPECT_EQ(ApplyUpdate("m", "s", {Fetched("a.pak", "new")}, {"a-deleted.txt"}), ErrDisk) << ToUtf8(failing);

    Lines want = {ApplyingState};
    for (const std::string& line : ErrorLines(7, DiskText)) want.push_back(line);
    EXPECT_EQ(Messages(), want) << ToUtf8(failing);
    EXPECT_FALSE(PathExists(GameDir + JournalFileName)) << ToUtf8(failing);
    EXPECT_EQ(Read("a.pak"), "old") << ToUtf8(failing);
    EXPECT_EQ(ReadBytes(Nou("new")), "new") << ToUtf8(failing);
    EXPECT_FALSE(PathExists(GameDir + InstalledTextName)) << ToUtf8(failing);
    OsCalls.create_for_writing = OsCreateForWriting;
  }
}

TEST_F(ApplyTest, AFileTurnedIntoAFolderIsDeletedBeforeTheFolderIsNeeded) {
  Put("data", "the old file");
  Put("keep.pak", "kept");
  const std::vector<const ManifestEntry*> fetch = {Fetched("data/x.pak", "inside"), Fetched("data/deeper/y.pak", "y")};
  const std::vector<std::string> remove = {"keep-nothing.txt", "data"};

  ASSERT_EQ(ApplyUpdate("m", "s", fetch, remove), 0);
  EXPECT_TRUE(IsFolder("data"));
  EXPECT_EQ(Read("data/x.pak"), "inside");
  EXPECT_EQ(Read("data/deeper/y.pak"), "y");
  EXPECT_EQ(Read("keep.pak"), "kept");
  ExpectRecorded("data/x.pak", "inside");
  EXPECT_EQ(FileCache.count("data"), 0u);
  EXPECT_EQ(Messages(), (Lines{ApplyingState, "sters (nu mai e in manifest): data", "aplicare terminata: 2 mutari"}));
  EXPECT_TRUE(RecordedSleeps.empty());

  // Run again, as after a crash before the journal's deletion: the folder now in the deleted
  // file's place is left alone, and nothing is said.
  ASSERT_TRUE(OpenLog(log.file));
  EXPECT_EQ(RunJournal(JournalText(fetch, remove)), 0);
  EXPECT_EQ(Read("data/x.pak"), "inside");
  EXPECT_EQ(Messages(), (Lines{"aplicare terminata: 0 mutari"}));
}

TEST_F(ApplyTest, AFolderTurnedIntoAFileIsEmptiedAndRemovedBeforeTheMove) {
  Put("data/sub/x.pak", "x");
  Put("data/y.pak", "y");
  Put("other/z.pak", "z");
  const std::vector<const ManifestEntry*> fetch = {Fetched("data", "now a file")};
  const std::vector<std::string> remove = {"data/sub/x.pak", "other/z.pak", "data/y.pak"};

  ASSERT_EQ(ApplyUpdate("m", "s", fetch, remove), 0);
  EXPECT_EQ(Read("data"), "now a file");
  ExpectRecorded("data", "now a file");
  EXPECT_EQ(FileCache.count("data/y.pak"), 0u);
  // Only the folders that had to make room are removed; other emptied folders stay.
  EXPECT_TRUE(IsFolder("other"));
  EXPECT_EQ(Messages(), (Lines{ApplyingState, "sters (nu mai e in manifest): data/sub/x.pak",
                               "sters (nu mai e in manifest): data/y.pak", "sters (nu mai e in manifest): other/z.pak",
                               "aplicare terminata: 1 mutari"}));

  ASSERT_TRUE(OpenLog(log.file));
  EXPECT_EQ(RunJournal(JournalText(fetch, remove)), 0);
  EXPECT_EQ(Read("data"), "now a file");
  EXPECT_EQ(Messages(), (Lines{"aplicare terminata: 0 mutari"}));
}

TEST_F(ApplyTest, AFolderHoldingFilesOfNoManifestIsNeverEmptiedForAFile) {
  Put("data/x.pak", "listed once");
  Put("data/user.cfg", "the player's");
  EXPECT_EQ(ApplyUpdate("m", "s", {Fetched("data", "a file")}, {"data/x.pak"}), ErrDisk);
  EXPECT_FALSE(IsFile("data/x.pak"));
  EXPECT_EQ(Read("data/user.cfg"), "the player's");
  EXPECT_EQ(ReadBytes(Nou("a file")), "a file");
  EXPECT_FALSE(Journal().empty());
  EXPECT_EQ(RecordedSleeps.size(), 10u);
}

TEST_F(ApplyTest, ALinkInAGameFilesPlaceIsReplacedOrRemovedNeverWrittenThrough) {
  TempFolder outside;
  for (const char* path : {"a.pak", "b.pak", "gone.txt"}) {
    const std::wstring target = outside / FromUtf8(path);
    WriteBytes(target, "outside");
    MakeReadOnly(target);
    std::string why;
    if (!MakeFileLink(target, Name(path), why)) GTEST_SKIP() << "no symbolic link to a file here: " << why;
  }
  ASSERT_EQ(ApplyUpdate("m", "s", {Fetched("a.pak", "new"), Fetched("b.pak", "new")}, {"gone.txt"}), 0);
  for (const char* path : {"a.pak", "b.pak"}) {
    EXPECT_FALSE(IsLinkName(Name(path))) << path;
    EXPECT_EQ(Read(path), "new") << path;
  }
  EXPECT_FALSE(NameExists(Name("gone.txt")));
  for (const char* path : {"a.pak", "b.pak", "gone.txt"}) {
    PathInfo info;
    ASSERT_TRUE(QueryPath(outside / FromUtf8(path), info)) << path;
    EXPECT_TRUE(info.read_only) << path;
    EXPECT_EQ(ReadBytes(outside / FromUtf8(path)), "outside") << path;
  }
}

TEST_F(ApplyTest, NothingPastAFolderLinkIsMovedCopiedOrDeleted) {
  TempFolder outside;
  WriteBytes(outside / L"x.pak", "outside x");
  WriteBytes(outside / L"gone.txt", "outside gone");
  Put("a.pak", "inside a");
  CreateFolderTree(Name("real"));
  // Links at the first level and deeper, and one where a fetched file goes.
  for (const char* link : {"data", "real/deeper", "whole"}) {
    std::string why;
    if (!MakeFolderLink(outside.path, Name(link), why)) GTEST_SKIP() << "no folder link here: " << why;
  }
  FileCache["data/gone.txt"] = {12, 1, std::string(64, 'a')};
  for (const char* content : {"new x", "new z", "new w", "plain", "whole"}) WriteBytes(Nou(content), content);
  const std::string journal = "M\t" + Sha256Hex("new x") + "\tdata/x.pak\n"
                              "M\t" + Sha256Hex("new z") + "\tdata/new/z.pak\n"
                              "M\t" + Sha256Hex("new w") + "\treal/deeper/w.pak\n"
                              "C\ta.pak\tdata/copy.pak\n"
                              "C\tdata/x.pak\tb.pak\n"
                              "S\tdata/gone.txt\n"
                              "S\treal/deeper/x.pak\n"
                              "M\t" + Sha256Hex("plain") + "\tplain.pak\n"
                              "M\t" + Sha256Hex("whole") + "\twhole\n";

  EXPECT_EQ(RunJournal(journal), 0);
  Lines want;
  for (const char* path : {"data/x.pak", "data/new/z.pak", "real/deeper/w.pak", "data/copy.pak", "data/x.pak",
                           "data/gone.txt", "real/deeper/x.pak"}) {
    want.push_back(std::string("plan: cale prin legatura ignorata: ") + path);
  }
  want.push_back("aplicare terminata: 2 mutari");
  EXPECT_EQ(Messages(), want);
  // Outside, nothing was created, written or deleted.
  EXPECT_EQ(FolderNames(outside.path), (std::vector<std::wstring>{L"gone.txt", L"x.pak"}));
  EXPECT_EQ(ReadBytes(outside / L"x.pak"), "outside x");
  EXPECT_EQ(ReadBytes(outside / L"gone.txt"), "outside gone");
  // Inside, the links stay, a copy from past one was not made, and the other lines ran: a link
  // standing where a file goes is replaced by the file itself.
  EXPECT_TRUE(IsLinkName(Name("data")));
  EXPECT_TRUE(IsLinkName(Name("real/deeper")));
  EXPECT_FALSE(NameExists(Name("b.pak")));
  EXPECT_EQ(Read("a.pak"), "inside a");
  EXPECT_EQ(Read("plain.pak"), "plain");
  EXPECT_FALSE(IsLinkName(Name("whole")));
  EXPECT_EQ(Read("whole"), "whole");
  // Nothing past a link is trusted; the dropped file's entry goes whatever happened to it.
  EXPECT_EQ(CachedHash("data/x.pak"), "");
  EXPECT_EQ(CachedHash("data/copy.pak"), "");
  EXPECT_EQ(FileCache.count("data/gone.txt"), 0u);
  ExpectRecorded("plain.pak", "plain");
}

TEST_F(ApplyTest, AGameFolderThatIsItselfALinkIsUpdated) {
  // The game kept on another drive, reached through a link in the launcher's folder.
  TempFolder elsewhere;
  std::filesystem::remove_all(std::filesystem::path(StripTrailingBackslashes(GameDir)));
  std::string why;
  if (!MakeFolderLink(elsewhere.path, StripTrailingBackslashes(GameDir), why)) {
    GTEST_SKIP() << "no folder link here: " << why;
  }
  CreateFolderTree(DownloadDir);
  Put("data/old.txt", "dropped");
  const std::vector<const ManifestEntry*> fetch = {Fetched("data/a.pak", "new"), Fetched("data/sub/b.pak", "new")};

  ASSERT_EQ(ApplyUpdate("m", "s", fetch, {"data/old.txt"}), 0);
  EXPECT_EQ(Messages(), (Lines{ApplyingState, "sters (nu mai e in manifest): data/old.txt",
                               "aplicare terminata: 1 mutari"}));
  EXPECT_EQ(ReadBytes(elsewhere / L"data/a.pak"), "new");
  EXPECT_EQ(ReadBytes(elsewhere / L"data/sub/b.pak"), "new");
  EXPECT_FALSE(NameExists(elsewhere / L"data/old.txt"));
  EXPECT_EQ(ReadBytes(elsewhere / L"vrn_instalat.txt"), "m");
}

TEST_F(ApplyTest, MalformedJournalLinesAreLoggedAndSkipped) {
  const std::string sha = Sha256Hex("new");
  std::string upper = sha;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'f') {
      c = static_cast<char>(c - 'a' + 'A');
      break;
    }
  }
  ASSERT_NE(upper, sha);
  WriteBytes(Nou("new"), "new");
  Put("a.pak", "old");
  Put("keep.txt", "keep");
  Put("vrn_instalat.txt", "installed");
  WriteBytes(LauncherDir + L"outside.txt", "outside");
  const Lines lines = {
      "M\t" + sha.substr(0, 63) + "\ta.pak",
      "M\t" + upper + "\ta.pak",
      "M\t" + sha + "\ta.pak\r",
      "M\t" + sha + "\ta.pak\textra",
      "M\t" + sha + "\t../outside.txt",
      "M\ta.pak",
      "C\tkeep.txt\t../outside.txt",
      "C\t../outside.txt\ta.pak",
      "C\tkeep.txt\ta.pak\t",
      "S\t../outside.txt",
      "S\tkeep.txt\t",
      "S\t_descarcari/" + sha + ".nou",
      "S\tvrn_instalat.txt",
      "S\t/keep.txt",
      "s\tkeep.txt",
      "X\tkeep.txt",
  };
  std::string journal;
  Lines want;
  for (const std::string& line : lines) {
    journal += line + "\n\n";  // the empty lines are dropped without a word
    want.push_back("plan: linie ignorata: " + line.substr(0, 60));
  }
  want.push_back("aplicare terminata: 0 mutari");

  EXPECT_EQ(RunJournal(journal), 0);
  EXPECT_EQ(Messages(), want);
  EXPECT_EQ(Read("a.pak"), "old");
  EXPECT_EQ(Read("keep.txt"), "keep");
  EXPECT_EQ(Read("vrn_instalat.txt"), "installed");
  EXPECT_EQ(ReadBytes(LauncherDir + L"outside.txt"), "outside");
  EXPECT_TRUE(FileCache.empty());
}

TEST_F(ApplyTest, DeletionsSayWhatTheyDidAndForgetTheFileWhateverHappened) {
  Put("there.txt", "x");
  Put("Mixed/Case.txt", "x");
  Put("busy.txt", "x");
  Put("folder/inside.txt", "x");
  OsCalls.remove_file = [](const std::wstring& path) -> uint32_t {
    if (!EndsWith(path, L"busy.txt")) return OsRemoveFile(path);
    SetLastErrorCode(ErrorSharingViolation);
    return ErrorSharingViolation;
  };
  const Lines paths = {"there.txt", "missing.txt", "no-folder/missing.txt", "Mixed/Case.txt", "busy.txt", "folder"};
  std::string journal;
  for (const std::string& path : paths) {
    journal += "S\t" + path + "\n";
    FileCache[ToLowerAscii(path)] = {1, 1, std::string(64, 'a')};
  }

  EXPECT_EQ(RunJournal(journal), 0);
  EXPECT_EQ(Messages(), (Lines{"sters (nu mai e in manifest): there.txt", "sters (nu mai e in manifest): Mixed/Case.txt",
                               "stergere esuata (32): busy.txt", "aplicare terminata: 0 mutari"}));
  EXPECT_FALSE(PathExists(Name("there.txt")));
  EXPECT_FALSE(PathExists(Name("Mixed/Case.txt")));
  EXPECT_TRUE(IsFile("busy.txt"));
  EXPECT_EQ(Read("folder/inside.txt"), "x");
  EXPECT_TRUE(FileCache.empty());
  EXPECT_EQ(ReadBytes(GameDir + CacheFileName), "");
}

TEST_F(ApplyTest, ACopyIsTrustedOnlyWhenItSucceededFromAFileThisRunPlaced) {
  const std::string sha = Sha256Hex("new");
  WriteBytes(Nou("new"), "new");
  PutKnown("failed.pak", "old failed");
  Put("moved-before.pak", "earlier content");  // moved by an interrupted run: its ".nou" is gone
  OsCalls.copy_over = [](const std::wstring& from, const std::wstring& to) {
    if (!EndsWith(to, L"failed.pak")) return OsCopyOver(from, to);
    SetLastErrorCode(ErrorDiskFull);
    return false;
  };
  const std::string journal = "M\t" + sha + "\ta.pak\n"
                              "C\ta.pak\tcopied.pak\n"
                              "C\ta.pak\tfailed.pak\n"
                              "M\t" + Sha256Hex("earlier content") + "\tmoved-before.pak\n"
                              "C\tmoved-before.pak\tcopied-unknown.pak\n";

  EXPECT_EQ(RunJournal(journal), 0);
  EXPECT_EQ(Messages(), (Lines{"copiere esuata (112): failed.pak", "aplicare terminata: 1 mutari"}));
  ExpectRecorded("a.pak", "new");
  EXPECT_EQ(Read("copied.pak"), "new");
  ExpectRecorded("copied.pak", "new");
  EXPECT_EQ(CachedHash("failed.pak"), Sha256Hex("old failed"));
  EXPECT_EQ(Read("copied-unknown.pak"), "earlier content");
  EXPECT_EQ(CachedHash("moved-before.pak"), "");
  EXPECT_EQ(CachedHash("copied-unknown.pak"), "");
}

TEST_F(ApplyTest, AMoveThatCouldNotBeMadeDurableIsDoneButNotTrusted) {
  PutKnown("a.pak", "old");
  OsCalls.move_replace = [](const std::wstring& from, const std::wstring& to, bool write_through) {
    const MoveResult result = OsMoveReplace(from, to, write_through);
    if (result != MoveResult::Moved || !EndsWith(from, L".nou")) return result;
    SetLastErrorCode(ErrorIoDevice);
    return MoveResult::MovedNotDurable;
  };
  const std::string journal = "M\t" + Sha256Hex("new") + "\ta.pak\nC\ta.pak\tb.pak\n";
  WriteBytes(Nou("new"), "new");

  EXPECT_EQ(RunJournal(journal), 0);
  EXPECT_EQ(Messages(), (Lines{"mutare esuata (1117): " + ToUtf8(Name("a.pak")), "aplicare terminata: 0 mutari"}));
  EXPECT_EQ(RecordedSleeps, std::vector<uint32_t>{500});
  EXPECT_EQ(Read("a.pak"), "new");
  EXPECT_EQ(Read("b.pak"), "new");
  EXPECT_EQ(CachedHash("a.pak"), Sha256Hex("old"));
  EXPECT_EQ(CachedHash("b.pak"), "");
}

TEST_F(ApplyTest, TheInstalledStateMustBeWrittenBeforeTheJournalGoes) {
  for (const wchar_t* failing : {L"vrn_instalat.sig.tmp", L"vrn_instalat.txt.tmp"}) {
    static const wchar_t* refused;
    refused = failing;
    TempFolder folder;
    SetLauncherPaths(folder / L"VRN_Launcher.exe");
    CreateFolderTree(DownloadDir);
    ASSERT_TRUE(OpenLog(log.file));
    ResetRunState();
    OsCalls.create_for_writing = [](const std::wstring& path, CreateMode mode, Share share, File& out) {
      if (EndsWith(path, refused)) {
        SetLastErrorCode(ErrorAccessDenied);
        return false;
      }
      return OsCreateForWriting(path, mode, share, out);
    };
    const std::string journal = "M\t" + Sha256Hex("new") + "\ta.pak\n";
    WriteBytes(Nou("new"), "new");
    WriteJournal(journal);
    SaveNewPair("text", "signature");

    EXPECT_EQ(RunJournal(journal), ErrDisk) << ToUtf8(failing);

    EXPECT_EQ(Messages(), ErrorLines(7, StateText)) << ToUtf8(failing);
    EXPECT_EQ(Read("a.pak"), "new") << ToUtf8(failing);
    EXPECT_EQ(Journal(), journal) << ToUtf8(failing);
    EXPECT_EQ(ReadBytes(DownloadDir + NewManifestTextName), "text") << ToUtf8(failing);
    EXPECT_EQ(ReadBytes(DownloadDir + NewManifestSignatureName), "signature") << ToUtf8(failing);
    EXPECT_FALSE(PathExists(GameDir + InstalledTextName)) << ToUtf8(failing);
    OsCalls.create_for_writing = OsCreateForWriting;
  }
}

namespace {
// The game-folder file operations of one apply, in order, each with its path below GameDir.
std::vector<std::string> Trace;
std::string Below(const std::wstring& path) {
  std::string rel = ToUtf8(path.size() >= GameDir.size() ? path.substr(GameDir.size()) : std::wstring(L"."));
  for (char& c : rel) c = c == '\\' ? '/' : c;
  return rel;
}
void TraceFileOperations() {
  Trace.clear();
  OsCalls.remove_file = [](const std::wstring& path) {
    Trace.push_back("delete " + Below(path));
    return OsRemoveFile(path);
  };
  OsCalls.flush_folder = [](const std::wstring& folder) {
    Trace.push_back("flush folder " + Below(folder));
    return OsFlushFolder(folder);
  };
  OsCalls.copy_over = [](const std::wstring& from, const std::wstring& to) {
    Trace.push_back("copy to " + Below(to));
    return OsCopyOver(from, to);
  };
  OsCalls.create_for_writing = [](const std::wstring& path, CreateMode mode, Share share, File& out) {
    Trace.push_back((mode == CreateMode::Always ? "create " : "open ") + Below(path));
    return OsCreateForWriting(path, mode, share, out);
  };
  OsCalls.flush_file = [](File& file) {
    Trace.push_back("flush file");
    return OsFlushFile(file);
  };
}
// Where `step` first stands in the trace from `from` on; the trace's size when it is not there.
size_t At(const std::string& step, size_t from = 0) {
  from = std::min(from, Trace.size());
  return static_cast<size_t>(std::find(Trace.begin() + static_cast<std::ptrdiff_t>(from), Trace.end(), step) -
                             Trace.begin());
}
}  // namespace

TEST_F(ApplyTest, EveryStepIsOnDiskBeforeTheJournalGoes) {
  // Without it, a power cut after the journal's removal reached the disk could bring back a deleted
  // file for good (the installed manifest no longer names it), or a copy of the right size and
  // time full of zeros that the cache vouches for.
  Put("old/dropped.txt", "dropped");
  Put("gone.txt", "dropped too");
  const std::vector<const ManifestEntry*> fetch = {Fetched("a.pak", "shared"), Fetched("Data/b.pak", "shared")};
  const std::vector<std::string> remove = {"old/dropped.txt", "gone.txt"};
  TraceFileOperations();

  ASSERT_EQ(ApplyUpdate("the manifest", "its signature", fetch, remove), 0) << testing::PrintToString(Trace);

  const size_t installed = At("create vrn_instalat.sig.tmp"), journal_gone = At("delete _aplicare.txt");
  ASSERT_LT(installed, journal_gone) << testing::PrintToString(Trace);
  for (const auto& [deleted, folder] : {std::pair{"old/dropped.txt", "old"}, std::pair{"gone.txt", "."}}) {
    const size_t deletion = At(std::string("delete ") + deleted);
    EXPECT_LT(deletion, Trace.size()) << deleted;
    EXPECT_LT(At(std::string("flush folder ") + folder, deletion), installed) << testing::PrintToString(Trace);
  }
  // The copy is flushed right after it is made, before the cache records it as verified.
  const size_t copied = At("copy to Data/b.pak");
  ASSERT_LT(copied + 2, Trace.size()) << testing::PrintToString(Trace);
  EXPECT_EQ(Trace[copied + 1], "open Data/b.pak");
  EXPECT_EQ(Trace[copied + 2], "flush file");
  ExpectRecorded("Data/b.pak", "shared");

  // A folder that cannot be flushed fails the apply, and the journal stays for the next start.
  TempFolder again;
  SetLauncherPaths(again / L"VRN_Launcher.exe");
  CreateFolderTree(DownloadDir);
  ASSERT_TRUE(OpenLog(log.file));
  ResetRunState();
  Put("old/dropped.txt", "dropped");
  OsCalls.flush_folder = [](const std::wstring& folder) {
    if (!EndsWith(folder, L"old")) return OsFlushFolder(folder);
    SetLastErrorCode(ErrorIoDevice);
    return false;
  };
  EXPECT_EQ(ApplyUpdate("the manifest", "its signature", {}, {"old/dropped.txt"}), ErrDisk);
  EXPECT_EQ(Messages(), (Lines{ApplyingState, "sters (nu mai e in manifest): old/dropped.txt",
                               ErrorLines(7, DiskText)[0], ErrorLines(7, DiskText)[1]}));
  EXPECT_EQ(Journal(), "S\told/dropped.txt\n");
  EXPECT_FALSE(PathExists(GameDir + InstalledTextName));
}

TEST_F(ApplyTest, AJournalWithoutASignedPairIsAbandoned) {
  if (!TrustedKeysAreDevelopmentKeys) GTEST_SKIP() << "the signed fixtures need the development keys";
  const std::string text = Fixture(L"valid.txt"), signature = Fixture(L"valid.sig");
  ASSERT_EQ(signature.size(), SignatureSize);
  const std::string edited = Fixture(L"edited.txt"), empty;
  const struct {
    const char* name;
    const std::string* text;  // nullptr: the file is absent
    const std::string* signature;
  } cases[] = {
      {"signature missing", &text, nullptr},
      {"text missing", nullptr, &signature},
      {"edited text", &edited, &signature},
      {"zero-byte signature", &text, &empty},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    SetLauncherPaths(folder / L"VRN_Launcher.exe");
    CreateFolderTree(DownloadDir);
    ASSERT_TRUE(OpenLog(log.file));
    if (c.text) WriteBytes(DownloadDir + NewManifestTextName, *c.text);
    if (c.signature) WriteBytes(DownloadDir + NewManifestSignatureName, *c.signature);
    WriteBytes(Nou("new"), "new");
    WriteJournal("M\t" + Sha256Hex("new") + "\ta.pak\n");

    EXPECT_EQ(ResumeInterruptedApply(), 0) << c.name;
    EXPECT_EQ(Messages(), Lines{Abandoned}) << c.name;
    EXPECT_FALSE(PathExists(GameDir + JournalFileName)) << c.name;
    EXPECT_FALSE(PathExists(Name("a.pak"))) << c.name;
    EXPECT_FALSE(PathExists(GameDir + InstalledTextName)) << c.name;
  }
}

TEST_F(ApplyTest, AnInterruptedApplyIsFinishedFromItsJournal) {
  if (!TrustedKeysAreDevelopmentKeys) GTEST_SKIP() << "the signed fixtures need the development keys";
  const std::string text = Fixture(L"valid.txt");
  for (const wchar_t* signature_name : {L"valid.sig", L"valid.key2.sig"}) {
    const std::string signature = Fixture(signature_name);
    ASSERT_EQ(signature.size(), SignatureSize);
    TempFolder folder;
    SetLauncherPaths(folder / L"VRN_Launcher.exe");
    CreateFolderTree(DownloadDir);
    ASSERT_TRUE(OpenLog(log.file));
    FileCache.clear();
    MoveCalls.clear();
    OsCalls.move_replace = RecordMove;
    // Moved before the interruption: the ".nou" is gone and the file in place.
    Put("a.pak", "first");
    WriteBytes(Nou("second"), "second");
    Put("gone.txt", "dropped");
    WriteBytes(DownloadDir + L"leftover.zst.part", "part");
    SaveNewPair(text, signature);
    const std::string lost = Sha256Hex("lost");
    const std::string journal = "M\t" + Sha256Hex("first") + "\ta.pak\n"
                                "M\t" + Sha256Hex("second") + "\tb.pak\n"
                                "C\ta.pak\tc.pak\n"
                                "M\t" + lost + "\tlost.pak\n"
                                "S\tgone.txt\n";
    WriteJournal(journal);

    EXPECT_EQ(ResumeInterruptedApply(), 0) << ToUtf8(signature_name);
    EXPECT_EQ(Messages(),
              (Lines{"reiau aplicarea intrerupta",
                     "plan: lipsesc si " + lost.substr(0, 8) +
                         ".nou si destinatia lost.pak (verificarea completa repara)",
                     "sters (nu mai e in manifest): gone.txt", "aplicare terminata: 1 mutari"}))
        << ToUtf8(signature_name);
    EXPECT_EQ(Read("a.pak"), "first");
    EXPECT_EQ(Read("b.pak"), "second");
    EXPECT_EQ(Read("c.pak"), "first");
    EXPECT_FALSE(PathExists(Name("lost.pak")));
    EXPECT_FALSE(PathExists(Name("gone.txt")));
    EXPECT_EQ(DownloadMoves(), 1u);
    const std::vector<std::wstring> writes = AtomicWrites();
    ASSERT_GE(writes.size(), 2u);
    EXPECT_EQ(writes[0], L"vrn_instalat.sig");
    EXPECT_EQ(writes[1], L"vrn_instalat.txt");
    EXPECT_EQ(ReadBytes(GameDir + InstalledTextName), text);
    EXPECT_EQ(ReadBytes(GameDir + InstalledSignatureName), signature);
    EXPECT_FALSE(PathExists(GameDir + JournalFileName));
    EXPECT_FALSE(PathExists(DownloadDir));
    // Only the move of this run is trusted; the full check that follows a resume hashes the rest.
    ExpectRecorded("b.pak", "second");
    EXPECT_EQ(CachedHash("a.pak"), "");
    EXPECT_EQ(CachedHash("c.pak"), "");

    // A crash after the installed state was written but before the journal went: the next start
    // runs every line again without a move and finishes the same way.
    ASSERT_TRUE(OpenLog(log.file));
    CreateFolderTree(DownloadDir);
    SaveNewPair(text, signature);
    WriteJournal(journal);
    MoveCalls.clear();
    EXPECT_EQ(ResumeInterruptedApply(), 0);
    EXPECT_EQ(Messages(),
              (Lines{"reiau aplicarea intrerupta",
                     "plan: lipsesc si " + lost.substr(0, 8) +
                         ".nou si destinatia lost.pak (verificarea completa repara)",
                     "aplicare terminata: 0 mutari"}));
    EXPECT_EQ(DownloadMoves(), 0u);
    EXPECT_EQ(Read("b.pak"), "second");
    EXPECT_EQ(ReadBytes(GameDir + InstalledTextName), text);
    EXPECT_EQ(ReadBytes(GameDir + InstalledSignatureName), signature);
    EXPECT_FALSE(PathExists(GameDir + JournalFileName));
    EXPECT_FALSE(PathExists(DownloadDir));
  }
}

TEST_F(ApplyTest, ClearingTheDownloadFolderLeavesItsSubFoldersAlone) {
  WriteBytes(DownloadDir + L"a.nou", "a");
  WriteBytes(DownloadDir + L"b.zst.part", "b");
  CreateFolderTree(DownloadDir + L"sub");
  WriteBytes(DownloadDir + L"sub" + PathSeparator + L"inner.txt", "inner");
  ClearDownloadDir();
  EXPECT_EQ(FolderNames(DownloadDir), std::vector<std::wstring>{L"sub"});
  EXPECT_EQ(ReadBytes(DownloadDir + L"sub" + PathSeparator + L"inner.txt"), "inner");

  std::filesystem::remove_all(std::filesystem::path(DownloadDir + L"sub"));
  WriteBytes(DownloadDir + L"c.nou", "c");
  ClearDownloadDir();
  EXPECT_FALSE(PathExists(DownloadDir));
  EXPECT_TRUE(DirExists(GameDir));
  ClearDownloadDir();  // no folder at all: nothing to do
  EXPECT_TRUE(DirExists(GameDir));
}

// A link in place of the download folder would carry the clearing, and every file written there,
// into the folder it leads to: the link goes, what it leads to stays as it was.
TEST_F(ApplyTest, ALinkInPlaceOfTheDownloadFolderIsRemovedWithoutTouchingItsTarget) {
  TempFolder outside;
  WriteBytes(outside / L"keep.nou", "keep");
  WriteBytes(outside / L"manifest_nou.txt", "player's own");
  const std::wstring folder = StripTrailingBackslashes(DownloadDir);
  std::filesystem::remove_all(std::filesystem::path(folder));
  const std::string removed = "descarcari: " + ToUtf8(folder) + " era o legatura - am sters-o (nu si ce era in ea)";
  const struct {
    const char* what;
    void (*use)();
  } uses[] = {
      {"clearing", [] { ClearDownloadDir(); }},
      {"making", [] { EXPECT_TRUE(MakeDownloadDir()); }},
      {"an apply", [] { EXPECT_EQ(ApplyUpdate("manifest", "signature", {}, {}), 0); }},
  };
  for (const auto& use : uses) {
    std::string why;
    if (!MakeFolderLink(outside.path, folder, why)) GTEST_SKIP() << "no folder link here: " << why;
    ResetRunState();
    use.use();
    EXPECT_FALSE(IsLinkName(folder)) << use.what;
    EXPECT_EQ(FolderNames(outside.path), (std::vector<std::wstring>{L"keep.nou", L"manifest_nou.txt"})) << use.what;
    EXPECT_EQ(ReadBytes(outside / L"keep.nou"), "keep") << use.what;
    EXPECT_EQ(ReadBytes(outside / L"manifest_nou.txt"), "player's own") << use.what;
    std::filesystem::remove_all(std::filesystem::path(folder));
  }
  const std::vector<std::string> lines = Messages();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), removed), 3) << testing::PrintToString(lines);
  // Made anew as a real folder, which the apply then used and cleared.
  EXPECT_TRUE(MakeDownloadDir());
  EXPECT_TRUE(DirExists(DownloadDir));
  EXPECT_FALSE(IsLinkName(folder));
}

TEST_F(ApplyTest, AStopAskedForBeforeTheApplyStartsLeavesEverythingAsItWas) {
  CancelRequested = true;
  EXPECT_EQ(ApplyUpdate("manifest", "signature", {Fetched("a.pak", "a")}, {}), ErrStopped);
  CancelRequested = false;
  EXPECT_FALSE(PathExists(GameDir + JournalFileName));
  EXPECT_FALSE(PathExists(DownloadDir + NewManifestTextName));
  EXPECT_FALSE(PathExists(GameDir + L"a.pak"));
  EXPECT_NE(SnapshotRunState().Status, StatusApplying);
}

TEST_F(ApplyTest, ANegativeTestStopNeverEndsTheProcess) {
  LaunchOptions.TestStopAfterMoves = -5;
  EXPECT_EQ(ApplyUpdate("m", "s", {Fetched("a.pak", "a"), Fetched("b.pak", "b"), Fetched("c.pak", "c")}, {}), 0);
  EXPECT_EQ(Messages().back(), "aplicare terminata: 3 mutari");
}

// ---- The test stop ----------------------------------------------------------------------------
namespace {

// A death test's child runs in a program of its own, started again for the test (the
// "threadsafe" style, the only one Windows has): it runs the test from its start up to the death
// statement, and must find there the very files the parent prepared and looks at afterwards. The
// parent's folder reaches it through the environment.
constexpr char SharedFolderVariable[] = "VRN_TEST_APPLY_SHARED_FOLDER";

void SetVariable(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv((std::string(name) + "=" + value).c_str());  // "NAME=" removes it
#else
  if (value.empty()) {
    unsetenv(name);
  } else {
    setenv(name, value.c_str(), 1);
  }
#endif
}

// Three downloads and the journal that moves them, in a folder the parent owns and its death
// test child shares.
struct StopScene {
  std::unique_ptr<TempFolder> owned;
  std::wstring folder;
  const std::wstring saved_exe = ExePath, saved_launcher = LauncherDir, saved_game = GameDir,
                     saved_download = DownloadDir;
  const std::string saved_style = GTEST_FLAG_GET(death_test_style);
  const std::string contents[3] = {"first", "second", "third"};
  std::string journal;
  std::wstring child_log;

  StopScene() {
    const char* inherited = std::getenv(SharedFolderVariable);
    if (inherited && *inherited) {
      folder = FromUtf8(inherited);
    } else {
      owned = std::make_unique<TempFolder>();
      folder = owned->path;
      SetVariable(SharedFolderVariable, ToUtf8(folder));
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    child_log = folder + L"child.log";
    SetLauncherPaths(folder + L"VRN_Launcher.exe");
    CreateFolderTree(DownloadDir);
    for (int i = 0; i < 3; ++i) {
      WriteBytes(DownloadDir + FromUtf8(Sha256Hex(contents[i])) + L".nou", contents[i]);
      journal += "M\t" + Sha256Hex(contents[i]) + "\tf" + std::to_string(i) + ".pak\n";
    }
    WriteBytes(GameDir + JournalFileName, journal);
    WriteBytes(DownloadDir + NewManifestTextName, Fixture(L"valid.txt"));
    WriteBytes(DownloadDir + NewManifestSignatureName, Fixture(L"valid.sig"));
  }
  ~StopScene() {
    GTEST_FLAG_SET(death_test_style, saved_style);
    if (owned) SetVariable(SharedFolderVariable, "");
    ExePath = saved_exe;
    LauncherDir = saved_launcher;
    GameDir = saved_game;
    DownloadDir = saved_download;
  }
  bool Placed(int i) { return ReadBytes(ManifestPathToFileName("f" + std::to_string(i) + ".pak")) == contents[i]; }
  bool Waiting(int i) { return FileExists(DownloadDir + FromUtf8(Sha256Hex(contents[i])) + L".nou"); }
};

// The death statement: the journal with the test stop at `stop_after`, logged in the shared folder.
void RunJournalStoppingAfter(const StopScene& scene, int32_t stop_after) {
  OpenLog(scene.child_log);
  LaunchOptions.TestStopAfterMoves = stop_after;
  RunJournal(scene.journal);
}

}  // namespace

TEST(ApplyDeathTest, TheTestStopEndsTheProcessWith99AndTheNextStartFinishes) {
  StopScene scene;
  EXPECT_EXIT(RunJournalStoppingAfter(scene, 2), ::testing::ExitedWithCode(99), "");

  EXPECT_EQ(LogFileMessages(scene.child_log), Lines{"TEST: oprire brusca dupa 2 mutari"});
  EXPECT_TRUE(scene.Placed(0));
  EXPECT_TRUE(scene.Placed(1));
  EXPECT_FALSE(PathExists(ManifestPathToFileName("f2.pak")));
  EXPECT_TRUE(scene.Waiting(2));
  EXPECT_EQ(ReadBytes(GameDir + JournalFileName), scene.journal);
  EXPECT_FALSE(PathExists(GameDir + InstalledTextName));

  if (!TrustedKeysAreDevelopmentKeys) GTEST_SKIP() << "the resume needs the fixtures' development keys";
  ASSERT_TRUE(OpenSha256Provider());
  LogCapture log;
  EXPECT_EQ(ResumeInterruptedApply(), 0);
  EXPECT_EQ(log.Messages(), (Lines{"reiau aplicarea intrerupta", "aplicare terminata: 1 mutari"}));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(scene.Placed(i)) << i;
  EXPECT_FALSE(PathExists(GameDir + JournalFileName));
  EXPECT_EQ(ReadBytes(GameDir + InstalledTextName), Fixture(L"valid.txt"));
  FileCache.clear();
}

TEST(ApplyDeathTest, ATestStopOfZeroEndsTheProcessAfterTheFirstMove) {
  StopScene scene;
  EXPECT_EXIT(RunJournalStoppingAfter(scene, 0), ::testing::ExitedWithCode(99), "");
  EXPECT_EQ(LogFileMessages(scene.child_log), Lines{"TEST: oprire brusca dupa 1 mutari"});
  EXPECT_TRUE(scene.Placed(0));
  EXPECT_TRUE(scene.Waiting(1));
  EXPECT_TRUE(scene.Waiting(2));
  EXPECT_EQ(ReadBytes(GameDir + JournalFileName), scene.journal);
}
