#include <gtest/gtest.h>

#ifndef _WIN32
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#endif

#include "base/paths.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/unicode.h"
#include "support/links.h"
#include "support/test_support.h"

TEST(Files, ReplacingMoveReplacesTheTargetAtOnce) {
  TempFolder dir;
  for (bool write_through : {true, false}) {
    // Both files are written anew in each round, since the move uses up its source and changes the
    // target.
    WriteBytes(dir / L"new.tmp", "new content");
    WriteBytes(dir / L"target", "old");
    ASSERT_EQ(MoveReplace(dir / L"new.tmp", dir / L"target", write_through), MoveResult::Moved);
    EXPECT_EQ(ReadBytes(dir / L"target"), "new content");
    EXPECT_FALSE(PathExists(dir / L"new.tmp"));
  }
  // Onto a missing target too; from a missing source it fails with the missing-file code.
  WriteBytes(dir / L"a", "a");
  EXPECT_EQ(MoveReplace(dir / L"a", dir / L"b", true), MoveResult::Moved);
  // The move before took "a" away, so here the source is what is missing.
  EXPECT_EQ(MoveReplace(dir / L"a", dir / L"c", true), MoveResult::NotMoved);
  EXPECT_EQ(LastError(), ErrorFileNotFound);
  // Into a folder that does not exist: the path is what is missing.
  EXPECT_EQ(MoveReplace(dir / L"b", dir / L"missing/b", true), MoveResult::NotMoved);
  EXPECT_EQ(LastError(), ErrorPathNotFound);
  // The failed move into the missing folder must leave its source in place.
  EXPECT_EQ(ReadBytes(dir / L"b"), "a");
}

TEST(Files, DeleteTellsAMissingFileFromAMissingPath) {
  TempFolder dir;
  WriteBytes(dir / L"f", "x");
  // RemoveFile returns the error code itself, with 0 for success, and also leaves the code in
  // LastError.
  EXPECT_EQ(RemoveFile(dir / L"f"), 0u);
  EXPECT_FALSE(PathExists(dir / L"f"));
  EXPECT_EQ(RemoveFile(dir / L"f"), ErrorFileNotFound);
  EXPECT_EQ(RemoveFile(dir / L"no-such-folder/f"), ErrorPathNotFound);
  EXPECT_EQ(LastError(), ErrorPathNotFound);
  ASSERT_TRUE(CreateFolder(dir / L"sub"));
  // Linux itself reports EISDIR when a folder is unlinked, yet callers are to see the same
  // access-denied code on both systems.
  EXPECT_EQ(RemoveFile(dir / L"sub"), ErrorAccessDenied) << "a folder is not deleted as a file";
}

TEST(Files, WriteProbeLeavesNothingBehind) {
  TempFolder dir;
  EXPECT_TRUE(CanWriteFolder(dir.path));
  EXPECT_TRUE(FolderNames(dir.path).empty());
  // An old probe file left by a crash is replaced and removed as well.
  WriteBytes(dir / L"_proba_scriere.tmp", "stale");
  EXPECT_TRUE(CanWriteFolder(dir.path));
  EXPECT_TRUE(FolderNames(dir.path).empty());
  EXPECT_FALSE(CanWriteFolder(dir / L"missing/"));
  // A folder in the probe's place makes the probe fail, as an unwritable folder would.
  ASSERT_TRUE(CreateFolder(dir / L"_proba_scriere.tmp"));
  // The probe uses one fixed file name, so whatever occupies that name decides the answer for the
  // whole folder.
  EXPECT_FALSE(CanWriteFolder(dir.path));
}

TEST(Files, CreateModesTruncateOrKeep) {
  TempFolder dir;
  const std::wstring f = dir / L"f";
  WriteBytes(f, "0123456789");
  {
    File file;
    // OpenOrCreate keeps what is there, so the size is still 10. The handle shares nothing, which
    // is why it lives in a block that closes it before ReadBytes opens the file.
    ASSERT_TRUE(CreateForWriting(f, CreateMode::OpenOrCreate, Share::None, file));
    uint64_t size = 0;
    ASSERT_TRUE(SizeOfFile(file, size));
    EXPECT_EQ(size, 10u);
    // Seeking to 4 and cutting there leaves "0123". The position stays at 4, so the write adds
    // "ab" right behind and gives "0123ab".
    ASSERT_TRUE(SeekTo(file, 4));
    ASSERT_TRUE(CutHere(file));
    ASSERT_TRUE(WriteAll(file, "ab", 2));
    ASSERT_TRUE(FlushFile(file));
  }
  EXPECT_EQ(ReadBytes(f), "0123ab");
  {
    File file;
    // Nothing is written through this handle: opening with Always is enough to empty the file.
    ASSERT_TRUE(CreateForWriting(f, CreateMode::Always, Share::None, file));
  }
  EXPECT_EQ(ReadBytes(f), "");
  File missing;
  EXPECT_FALSE(OpenForReading(dir / L"nothing", Share::Read, false, missing));
  EXPECT_EQ(LastError(), ErrorFileNotFound);
  EXPECT_FALSE(missing.IsOpen());
}

TEST(Files, ReadingReturnsTheBytesThenZeroAtTheEnd) {
  TempFolder dir;
  WriteBytes(dir / L"f", "hello");
  File file;
  ASSERT_TRUE(OpenForReading(dir / L"f", Share::Read, true, file));
  char buf[16];
  uint32_t got = 0;
  ASSERT_TRUE(ReadSome(file, buf, sizeof buf, got));
  EXPECT_EQ(std::string(buf, got), "hello");
  // The end of the file is a successful read of 0 bytes. Callers must look at the count to stop,
  // as the return value just tells of errors.
  ASSERT_TRUE(ReadSome(file, buf, sizeof buf, got));
  EXPECT_EQ(got, 0u);
}

TEST(Files, HashingReaderSharesAFileAnotherProgramIsWriting) {
  TempFolder dir;
  const std::wstring f = dir / L"game.pak";
  File writer;
  // Windows checks sharing both ways: a new reader must be allowed by the writer's share mode and
  // must itself tolerate the access the writer already has.
  ASSERT_TRUE(CreateForWriting(f, CreateMode::Always, Share::Read, writer));
  ASSERT_TRUE(WriteAll(writer, "data", 4));
  File reader;
  // This reader accepts a writer beside it, and the writer shares reading, so both conditions
  // hold.
  EXPECT_TRUE(OpenForReading(f, Share::ReadWriteDelete, true, reader));
  if (PathSeparator != L'\\') GTEST_SKIP() << "POSIX has no sharing modes: any program may open any file";
  File strict;
  // Sharing just reading does not tolerate the open writer, so the open fails although the writer
  // would allow it.
  EXPECT_FALSE(OpenForReading(f, Share::Read, false, strict));
  EXPECT_EQ(LastError(), ErrorSharingViolation);
  File exclusive;
  ASSERT_TRUE(CreateForWriting(dir / L"x", CreateMode::Always, Share::None, exclusive));
  File second;
  // The other direction: the most generous reader still fails, because the first handle shares
  // nothing.
  EXPECT_FALSE(OpenForReading(dir / L"x", Share::ReadWriteDelete, false, second));
  EXPECT_EQ(LastError(), ErrorSharingViolation);
}

TEST(Files, AttributesListingCopyAndFolders) {
  TempFolder dir;
  WriteBytes(dir / L"a.bin", std::string(1000, 'x'));
  PathInfo info;
  ASSERT_TRUE(QueryPath(dir / L"a.bin", info));
  EXPECT_FALSE(info.is_folder);
  EXPECT_EQ(info.size, 1000u);
  // A file time of this century: after 2020-01-01 in 100 ns units since 1601.
  EXPECT_GT(info.mtime, 132223104000000000ull);
  ASSERT_TRUE(QueryPath(dir.path, info));
  EXPECT_TRUE(info.is_folder);

  WriteBytes(dir / L"b.bin", "old");
  ASSERT_TRUE(CopyOver(dir / L"a.bin", dir / L"b.bin"));
  EXPECT_EQ(ReadBytes(dir / L"b.bin"), std::string(1000, 'x'));
  PathInfo copy;
  ASSERT_TRUE(QueryPath(dir / L"b.bin", copy));
  // Queried again because info was reused for the folder above.
  ASSERT_TRUE(QueryPath(dir / L"a.bin", info));
  EXPECT_EQ(copy.mtime, info.mtime) << "a copy keeps the last-write time";
  EXPECT_FALSE(CopyOver(dir / L"a.bin", dir / L"a.bin"));
  EXPECT_EQ(ReadBytes(dir / L"a.bin"), std::string(1000, 'x')) << "copying onto itself loses nothing";

  ASSERT_TRUE(CreateFolder(dir / L"sub"));
  EXPECT_TRUE(CreateFolder(dir / L"sub")) << "an existing folder is no error";
  EXPECT_FALSE(CreateFolder(dir / L"a.bin")) << "a file in the way is";
  WriteBytes(dir / L"sub/inner", "1");
  // The folder holds "inner", so it must survive: removal never takes contents along.
  EXPECT_FALSE(RemoveEmptyFolder(dir / L"sub"));
  EXPECT_EQ(LastError(), ErrorDirNotEmpty);

  std::vector<FolderEntry> entries;
  ASSERT_TRUE(ListFolder(dir.path, entries));
  std::vector<std::pair<std::wstring, bool>> seen;
  for (const auto& e : entries) seen.emplace_back(e.name, e.is_folder);
  // The order of a listing depends on the file system, so it is sorted first. The exact comparison
  // also shows that "." and ".." are not reported.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::pair<std::wstring, bool>>{{L"a.bin", false}, {L"b.bin", false}, {L"sub", true}}));

  uint64_t free_bytes = 0;
  EXPECT_TRUE(FreeSpace(dir.path, free_bytes));
  EXPECT_GT(free_bytes, 0u);
}

TEST(Files, QueryPathSeesALinkItselfAndOnlyTheLastName) {
  TempFolder dir, outside;
  // The three files are 1, 2 and 3 bytes long, so a reported size tells which of them was looked
  // at.
  WriteBytes(dir / L"file", "1");
  ASSERT_TRUE(CreateFolder(dir / L"folder"));
  WriteBytes(outside / L"file", "22");
  ASSERT_TRUE(CreateFolder(outside / L"folder"));
  WriteBytes(outside / L"folder/inner", "333");
  std::string file_why, folder_why;
  // Making links may be refused, for example to a Windows user without the right to do so. The
  // results are kept so that rows can point at them and be left out.
  const bool file_link = MakeFileLink(outside / L"file", dir / L"file-link", file_why);
  const bool folder_link = MakeFolderLink(outside / L"folder", dir / L"folder-link", folder_why);
  const struct {
    const wchar_t* name;
    const bool* made;  // the link the row needs; nullptr: none
    bool is_link, is_folder;
    uint64_t size;     // checked for files that are no link: a link's own size differs by system
  } rows[] = {
      {L"file", nullptr, false, false, 1},
      {L"folder", nullptr, false, true, 0},
      {L"file-link", &file_link, true, false, 0},
      {L"folder-link", &folder_link, true, true, 0},
      // Reached through a link, but no link itself: the folders above are followed.
      {L"folder-link/inner", &folder_link, false, false, 3},
  };
  for (const auto& row : rows) {
    if (row.made && !*row.made) continue;
    PathInfo info;
    // For "file-link" the link must be reported, not the 2-byte file behind it. "folder-link" is
    // both a link and a folder, so code that walks folders has to test is_link as well.
    ASSERT_TRUE(QueryPath(dir / row.name, info)) << ToUtf8(row.name);
    EXPECT_EQ(info.is_link, row.is_link) << ToUtf8(row.name);
    EXPECT_EQ(info.is_folder, row.is_folder) << ToUtf8(row.name);
    if (!row.is_link && !row.is_folder) EXPECT_EQ(info.size, row.size) << ToUtf8(row.name);
  }
  // Skipping comes last, so the rows that need no link are checked on every system.
  if (!file_link || !folder_link) {
    GTEST_SKIP() << "only the plain rows were checked: "
                 << (file_link ? "" : "no symbolic link to a file here: " + file_why + "; ")
                 << (folder_link ? "" : "no folder link here: " + folder_why);
  }
}

// A refused move or delete at a link's place asks for normal attributes there: the link has
// none of its own, and what it leads to may lie outside the game folder.
TEST(Files, NormalAttributesAtALinkLeaveWhatItLeadsToAlone) {
  TempFolder dir, outside;
  WriteBytes(outside / L"file", "1");
  // The mark is what a careless call would clear: following the link would make the outside file
  // writable.
  MakeReadOnly(outside / L"file");
  std::string why;
  if (!MakeFileLink(outside / L"file", dir / L"file-link", why)) GTEST_SKIP() << "no symbolic link to a file here: " << why;
  // Reports success although nothing is changed, neither at the link nor behind it.
  EXPECT_TRUE(SetNormalAttributes(dir / L"file-link"));
  PathInfo info;
  ASSERT_TRUE(QueryPath(outside / L"file", info));
  EXPECT_TRUE(info.read_only);
  EXPECT_EQ(RemoveFile(dir / L"file-link"), 0u) << "the link itself goes";
  EXPECT_TRUE(PathExists(outside / L"file"));
  // Windows refuses to delete a read-only file, so the mark is cleared once the check is over.
  SetNormalAttributes(outside / L"file");
}

TEST(Files, FolderTreeIsCreatedLevelByLevel) {
  OsCallsGuard guard;
  // Static so that the hook, which captures nothing, can reach it. It then outlives the test body,
  // hence the clear before use.
  static std::vector<std::wstring> flushed;
  flushed.clear();
  // Records the folder and then does the real flush, so the tree is created just as it is without
  // the hook.
  OsCalls.flush_folder = [](const std::wstring& folder) {
    flushed.push_back(folder);
    return OsFlushFolder(folder);
  };
  TempFolder dir;
  // The trailing separator must not count as one more, nameless level.
  const std::wstring deep = dir / L"a/b/c/";
  CreateFolderTree(deep);
  EXPECT_TRUE(DirExists(dir / L"a/b/c"));
  // Each new folder's name is flushed in its parent before the next level is made (Linux; NTFS
  // commits new names in order with the next write-through move).
  const std::wstring top = StripTrailingBackslashes(dir.path);
  // Three new levels give three flushes, each of the parent: the top folder for "a", "a" for "b",
  // and "a/b" for "c". The deepest folder is not flushed, as nothing was created in it.
  EXPECT_EQ(flushed, PathSeparator == L'/' ? (std::vector<std::wstring>{top, dir / L"a", dir / L"a/b"})
                                           : std::vector<std::wstring>{});
  flushed.clear();
  CreateFolderTree(deep);  // again: nothing changes, nothing fails, nothing is flushed
  EXPECT_TRUE(DirExists(dir / L"a/b/c"));
  EXPECT_TRUE(flushed.empty());
}

TEST(Paths, HelpersCutAtTheLastSeparator) {
  const std::wstring s(1, PathSeparator);
  EXPECT_EQ(ParentFolder(L"x" + s + L"y" + s + L"z.exe"), L"x" + s + L"y");
  // Without a separator there is nothing to cut, and the name comes back whole instead of empty.
  EXPECT_EQ(ParentFolder(L"plain"), L"plain");
  EXPECT_EQ(StripTrailingBackslashes(L"abcd" + s + s), L"abcd");
  EXPECT_EQ(StripTrailingBackslashes(L"C:" + s), L"C:" + s) << "a drive root keeps its separator";
  // Stripping stops at three characters, which is what protects a drive root: "ab" with two
  // separators goes from four characters to three and keeps one.
  EXPECT_EQ(StripTrailingBackslashes(L"ab" + s + s), L"ab" + s);
  // The relative path uses forward slashes, which become the platform's separator. The one already
  // at the end of the folder is not doubled.
  EXPECT_EQ(JoinPath(L"G" + s, L"Data/sub/a.pak"), L"G" + s + L"Data" + s + L"sub" + s + L"a.pak");

  SetLauncherPaths(L"R" + s + L"VRN" + s + L"VRN_Launcher.exe");
  // One call derives all three folders from the program's path, and each ends in a separator so
  // that a name can be appended directly.
  EXPECT_EQ(LauncherDir, L"R" + s + L"VRN" + s);
  EXPECT_EQ(GameDir, LauncherDir + L"Joc" + s);
  EXPECT_EQ(DownloadDir, GameDir + L"_descarcari" + s);
}

TEST(Files, ReadOnlyFilesRefuseChangeUntilMadeNormal) {
  // As Windows does for every caller; on Linux root may write anything, and CI runs as root.
  struct Case {
    const char* name;
    bool (*change)(const TempFolder& dir, const std::wstring& file);
    // Set for a change that is refused even under Wine as root, so that its refusal is still
    // checked there.
    bool wine_as_root_refuses = false;
  };
  // Each change returns true if it went through. The same function runs twice per case: it must
  // fail while the file is read-only and succeed once the mark is gone.
  const Case cases[] = {
      {"create anew", [](const TempFolder&, const std::wstring& f) {
         File file;
         return CreateForWriting(f, CreateMode::Always, Share::None, file);
       }},
      {"open for writing", [](const TempFolder&, const std::wstring& f) {
         File file;
         return CreateForWriting(f, CreateMode::OpenOrCreate, Share::None, file);
       }},
      {"move onto", [](const TempFolder& dir, const std::wstring& f) {
         WriteBytes(dir / L"new", "new");
         return MoveReplace(dir / L"new", f, true) == MoveResult::Moved;
       }},
      {"copy onto", [](const TempFolder& dir, const std::wstring& f) {
         WriteBytes(dir / L"new", "new");
         return CopyOver(dir / L"new", f);
       }},
      {"delete", [](const TempFolder&, const std::wstring& f) { return RemoveFile(f) == 0; }, true},
      {"write probe", [](const TempFolder& dir, const std::wstring&) { return CanWriteFolder(dir.path); }},
  };
  std::string not_checked;
  for (const Case& c : cases) {
    // A folder of its own for each case, because a change that succeeds replaces, empties or
    // deletes the file.
    TempFolder dir;
    const std::wstring f = dir / L"_proba_scriere.tmp";  // the write probe's own name
    WriteBytes(f, "original");
    MakeReadOnly(f);
    PathInfo info;
    ASSERT_TRUE(QueryPath(f, info));
    EXPECT_TRUE(info.read_only) << c.name;
    // Under Wine just the refusal is left out and noted by name. The second half, where the change
    // must succeed, still runs.
    if (RunningUnderWine() && !c.wine_as_root_refuses) {
      not_checked += std::string(not_checked.empty() ? "" : ", ") + c.name;
    } else {
      EXPECT_FALSE(c.change(dir, f)) << c.name;
      // Read before ReadBytes, whose own calls could set another code.
      EXPECT_EQ(LastError(), ErrorAccessDenied) << c.name;
      EXPECT_EQ(ReadBytes(f), "original") << c.name;
    }

    ASSERT_TRUE(SetNormalAttributes(f)) << c.name;
    ASSERT_TRUE(QueryPath(f, info));
    EXPECT_FALSE(info.read_only) << c.name;
    // Nothing but the attribute has changed since the refusal, so success here shows that the
    // attribute was its cause.
    EXPECT_TRUE(c.change(dir, f)) << c.name;
  }

  // It can still be read, and moved to a free name, where it stays read-only.
  TempFolder dir;
  WriteBytes(dir / L"ro", "kept");
  MakeReadOnly(dir / L"ro");
  File reader;
  EXPECT_TRUE(OpenForReading(dir / L"ro", Share::Read, false, reader));
  // Windows would not move the file while this handle is open, because it does not share deletion.
  CloseFile(reader);
  EXPECT_EQ(MoveReplace(dir / L"ro", dir / L"moved", true), MoveResult::Moved);
  PathInfo info;
  ASSERT_TRUE(QueryPath(dir / L"moved", info));
  EXPECT_TRUE(info.read_only);
  EXPECT_EQ(ReadBytes(dir / L"moved"), "kept");
  // A folder is never read-only in this sense.
  ASSERT_TRUE(QueryPath(dir.path, info));
  EXPECT_FALSE(info.read_only);
  if (!not_checked.empty()) {
    GTEST_SKIP() << "Wine leaves these refusals to Linux permissions, which root bypasses (Windows itself refuses): "
                 << not_checked;
  }
}

namespace {
// Number of the flush that fails, counted from 1. With 0 none fails, since the counter is raised
// before the comparison.
int FlushToFail = 0;
int FlushCount = 0;
// Stands in for the real flush and sets an error code as a real failure would. Other flushes are
// passed on.
bool FailOneFlush(File& file) {
  if (++FlushCount == FlushToFail) {
    SetLastErrorCode(ErrorIoDevice);
    return false;
  }
  return OsFlushFile(file);
}
}  // namespace

TEST(Files, AWriteThroughMoveSaysWhatHappenedToItsTarget) {
  if (PathSeparator == L'\\') {
    GTEST_SKIP() << "Windows moves with write-through in one call, which moves durably or not at all";
  }
  OsCallsGuard guard;
  OsCalls.flush_file = FailOneFlush;
  // A move flushes the file, renames it, then flushes the folder.
  const struct {
    int failing_flush;
    MoveResult result;
    // A failed first flush stops before the rename, so the old target stays. A failed second one
    // comes after it: the new file is in place but may not survive a power cut, which needs a
    // result of its own.
    const char* target;
  } cases[] = {{1, MoveResult::NotMoved, "old"}, {2, MoveResult::MovedNotDurable, "new"}, {0, MoveResult::Moved, "new"}};
  for (const auto& c : cases) {
    TempFolder dir;
    WriteBytes(dir / L"new.tmp", "new");
    WriteBytes(dir / L"target", "old");
    // Reset after the two files are written, so that just the flushes of the move are counted.
    FlushCount = 0;
    FlushToFail = c.failing_flush;
    EXPECT_EQ(MoveReplace(dir / L"new.tmp", dir / L"target", true), c.result) << c.failing_flush;
    if (c.result != MoveResult::Moved) EXPECT_EQ(LastError(), ErrorIoDevice) << c.failing_flush;
    EXPECT_EQ(ReadBytes(dir / L"target"), c.target) << c.failing_flush;
    // The source is still there exactly when the rename did not happen.
    EXPECT_EQ(PathExists(dir / L"new.tmp"), c.result == MoveResult::NotMoved) << c.failing_flush;
    // After a failed file flush the folder must not be flushed at all; in the other cases both
    // flushes take place.
    EXPECT_EQ(FlushCount, c.failing_flush == 1 ? 1 : 2);
  }
}

TEST(Files, KnownFoldersAreEmptyRatherThanMadeUp) {
  if (PathSeparator == L'\\') GTEST_SKIP() << "Windows' known folders come from the shell, not from variables";
  const char* const variables[] = {"HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR", "TMPDIR"};
  const KnownFolderId per_user[] = {KnownFolderId::LocalAppData, KnownFolderId::RuntimeLocks, KnownFolderId::Desktop,
                                    KnownFolderId::Documents,    KnownFolderId::Downloads,    KnownFolderId::Programs,
                                    KnownFolderId::ProgramFiles, KnownFolderId::PublicDesktop};
  {
    EnvironmentGuard none({});
    // The guard was given no values, so each variable the running system may have set is removed
    // here.
    for (const char* v : variables) none.Unset(v);
    for (KnownFolderId id : per_user) EXPECT_EQ(KnownFolderPath(id), L"") << static_cast<int>(id);
    // The temporary folder alone has a fixed fallback; the user's own folders stay empty so that
    // callers can notice.
    EXPECT_EQ(KnownFolderPath(KnownFolderId::Temporary), L"/tmp");
  }
  {
    // Relative values are no folder of the user's.
    EnvironmentGuard relative({{"HOME", "home"}, {"XDG_DATA_HOME", "data"}, {"XDG_STATE_HOME", "state"},
                               {"XDG_RUNTIME_DIR", "run"}, {"TMPDIR", "tmp"}});
    for (KnownFolderId id : per_user) EXPECT_EQ(KnownFolderPath(id), L"") << static_cast<int>(id);
    EXPECT_EQ(KnownFolderPath(KnownFolderId::Temporary), L"/tmp");
  }
  {
    // An empty variable counts as unset, so the folders are built from HOME. The folder for locks
    // has no such fallback and stays empty.
    EnvironmentGuard home({{"HOME", "/h"}, {"XDG_DATA_HOME", ""}, {"XDG_STATE_HOME", ""}, {"XDG_RUNTIME_DIR", ""}});
    EXPECT_EQ(KnownFolderPath(KnownFolderId::Programs), L"/h/.local/share/applications");
    EXPECT_EQ(KnownFolderPath(KnownFolderId::LocalAppData), L"/h/.local/state");
    EXPECT_EQ(KnownFolderPath(KnownFolderId::Desktop), L"/h/Desktop");
    EXPECT_EQ(KnownFolderPath(KnownFolderId::RuntimeLocks), L"");
  }
  EnvironmentGuard set({{"HOME", "/h"}, {"XDG_DATA_HOME", "/d"}, {"XDG_STATE_HOME", "/s"}, {"XDG_RUNTIME_DIR", "/r"},
                        {"TMPDIR", "/t"}});
  // A variable that is set replaces the whole part derived from HOME: "/d/applications", without
  // ".local/share".
  EXPECT_EQ(KnownFolderPath(KnownFolderId::Programs), L"/d/applications");
  EXPECT_EQ(KnownFolderPath(KnownFolderId::LocalAppData), L"/s");
  EXPECT_EQ(KnownFolderPath(KnownFolderId::RuntimeLocks), L"/r");
  EXPECT_EQ(KnownFolderPath(KnownFolderId::Temporary), L"/t");
}

namespace {
// Carries the address in and the byte out, because ReadThroughView hands its callback a single
// untyped pointer.
struct ByteRead {
  const uint8_t* at;
  uint8_t value;
};
void ReadOneByte(void* context) {
  ByteRead& read = *static_cast<ByteRead*>(context);
  // Reading through volatile forces a real memory access at this point, so a fault happens inside
  // the guarded call.
  read.value = *static_cast<const volatile uint8_t*>(read.at);
}
}  // namespace

// Another program may cut a file shorter while the launcher reads it through a view. Windows
// refuses the cut; Linux allows it, and a read past the new end must end as a failed read, not
// as the process's end.
TEST(Files, AViewOfAFileCutShorterFailsItsReadInsteadOfStoppingTheProcess) {
  TempFolder dir;
  // 196608 bytes span several memory pages even where a page is 64 KiB. Bytes behind the end but
  // on the last page still read as zero, so the byte tested must lie on a later page.
  std::string bytes(3 * 65536, 'a');
  bytes.back() = 'z';
  WriteBytes(dir / L"old", bytes);
  FileView view;
  ASSERT_TRUE(MapForReading(dir / L"old", view));
  ASSERT_EQ(view.size, bytes.size());
  ByteRead first{view.data, 0}, last{view.data + view.size - 1, 0};
  ASSERT_TRUE(ReadThroughView(view, ReadOneByte, &last));
  EXPECT_EQ(last.value, 'z');

  File cutter;
  // Shares everything, so that the cut itself is what gets tested and not the opening of the file.
  ASSERT_TRUE(CreateForWriting(dir / L"old", CreateMode::OpenOrCreate, Share::ReadWriteDelete, cutter));
  ASSERT_TRUE(SeekTo(cutter, 10));
  const bool cut = CutHere(cutter);
  CloseFile(cutter);
  // Otherwise the 'z' from the first read would let the check below pass without a new read.
  last.value = 0;
  if (PathSeparator == L'\\') {
    EXPECT_FALSE(cut) << "Windows refuses to cut a file that a view holds";
    EXPECT_TRUE(ReadThroughView(view, ReadOneByte, &last));
    EXPECT_EQ(last.value, 'z');
  } else {
    ASSERT_TRUE(cut);
    // Linux raises SIGBUS for a page that lies wholly behind the end of the file; the guarded read
    // has to turn that into false.
    EXPECT_FALSE(ReadThroughView(view, ReadOneByte, &last)) << "a byte past the cut end";
    EXPECT_TRUE(ReadThroughView(view, ReadOneByte, &first)) << "the bytes left are still read, and again";
    EXPECT_EQ(first.value, 'a');
    EXPECT_FALSE(ReadThroughView(view, ReadOneByte, &last)) << "a second fault is caught as the first";
  }
  // Both ByteRead objects point into the view, so it is released after the last read.
  Unmap(view);
}

// A page the system cannot bring in (a bad sector, a drive gone) faults as the system makes it
// fault (Windows: EXCEPTION_IN_PAGE_ERROR, Linux: SIGBUS); inside a view's read, the read fails
// and the thread goes on, the view still usable.
TEST(Files, APageOfAViewThatCannotBeReadFailsItsReadInsteadOfStoppingTheProcess) {
  TempFolder dir;
  WriteBytes(dir / L"old", std::string(65536, 'a') + "z");
  FileView view;
  ASSERT_TRUE(MapForReading(dir / L"old", view));
  OsCallsGuard guard;
  static int reads;
  reads = 0;
  OsCalls.view_read = [](const FileView& v, void (*read)(void*), void* context) {
    ++reads;
    read(context);
    OsFaultInView(v, v.size - 1);
    ++reads;  // never reached
  };
  ByteRead last{view.data + view.size - 1, 0};
  EXPECT_FALSE(ReadThroughView(view, ReadOneByte, &last));
  EXPECT_EQ(reads, 1) << "the read is abandoned at the fault";
  EXPECT_EQ(last.value, 'z') << "what the read did before the fault stays done";
  EXPECT_FALSE(ReadThroughView(view, ReadOneByte, &last)) << "a second fault is caught as the first";
  OsCalls.view_read = OsViewRead;
  last.value = 0;
  EXPECT_TRUE(ReadThroughView(view, ReadOneByte, &last));
  EXPECT_EQ(last.value, 'z');
  Unmap(view);
}

#ifndef _WIN32
// A SIGBUS that is not a view's belongs to whatever took SIGBUS before the launcher's handler
// came. Each case runs in a process of its own (a death test started afresh), where the
// launcher's handler is installed by the first read through a view, after the case set its own.
namespace {
// A view of a file that was then cut to 10 bytes, its folder gone: its last byte faults.
const uint8_t* CutView(FileView& view) {
  TempFolder dir;
  const std::string bytes(3 * 65536, 'a');
  WriteBytes(dir / L"old", bytes);
  if (!MapForReading(dir / L"old", view)) _exit(10);
  File cutter;
  if (!CreateForWriting(dir / L"old", CreateMode::OpenOrCreate, Share::ReadWriteDelete, cutter)) _exit(11);
  if (!SeekTo(cutter, 10) || !CutHere(cutter)) _exit(12);
  CloseFile(cutter);
  // The launcher's handler is in place from here on; the read fails as it should.
  ByteRead last{view.data + view.size - 1, 0};
  if (ReadThroughView(view, ReadOneByte, &last)) _exit(13);
  return last.at;
}
void Touch(const uint8_t* at) { (void)*static_cast<const volatile uint8_t*>(at); }

void SetBusAction(void (*plain)(int), void (*with_info)(int, siginfo_t*, void*), int flags, int blocked) {
  struct sigaction own = {};
  if (with_info) {
    own.sa_sigaction = with_info;
  } else {
    own.sa_handler = plain;
  }
  own.sa_flags = flags;
  sigemptyset(&own.sa_mask);
  if (blocked) sigaddset(&own.sa_mask, blocked);
  if (::sigaction(SIGBUS, &own, nullptr) != 0) _exit(14);
}

const uint8_t* expected_at = nullptr;
// Ends the process with 42 when it got the fault's own siginfo, with its mask and SIGBUS blocked.
void ExpectingHandler(int signal, siginfo_t* info, void*) {
  sigset_t now;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &now);
  if (signal != SIGBUS || info->si_signo != SIGBUS) _exit(20);
  if (info->si_code != BUS_ADRERR || info->si_addr != expected_at) _exit(21);
  if (!sigismember(&now, SIGUSR1)) _exit(22);
  if (!sigismember(&now, SIGBUS)) _exit(23);
  _exit(42);
}

sigjmp_buf back_from_handler;
volatile sig_atomic_t plain_calls = 0;
void OneShotHandler(int) {
  plain_calls = plain_calls + 1;
  if (plain_calls > 1) _exit(6);  // called again: it asked for one signal only
  siglongjmp(back_from_handler, 1);
}

// The cases, each in a death test's process of its own.
void FaultWithAnOwnHandler() {
  SetBusAction(nullptr, ExpectingHandler, SA_SIGINFO, SIGUSR1);
  FileView view;
  expected_at = CutView(view);
  Touch(expected_at);
  _exit(3);
}

void FaultWithTheDefaultAction() {
  SetBusAction(SIG_DFL, nullptr, 0, 0);
  FileView view;
  Touch(CutView(view));
  _exit(3);
}

void SendAndFaultWhileIgnored() {
  SetBusAction(SIG_IGN, nullptr, 0, 0);
  FileView view;
  const uint8_t* at = CutView(view);
  ::raise(SIGBUS);
  fprintf(stderr, "the one sent was ignored\n");
  Touch(at);
  _exit(3);
}

void FaultTwiceWithAOneShotHandler() {
  SetBusAction(OneShotHandler, nullptr, SA_RESETHAND, 0);
  FileView view;
  const uint8_t* at = CutView(view);
  if (sigsetjmp(back_from_handler, 1) == 0) {
    Touch(at);
    _exit(3);
  }
  fprintf(stderr, "handled %d\n", static_cast<int>(plain_calls));
  // The launcher's own handler is still there for its views.
  ByteRead last{at, 0};
  if (ReadThroughView(view, ReadOneByte, &last)) _exit(4);
  Touch(at);
  _exit(5);
}
}  // namespace

TEST(FilesDeathTest, ASigbusOutsideAViewGoesToTheHandlerThereWasBeforeWithItsSiginfoAndMask) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(FaultWithAnOwnHandler(), testing::ExitedWithCode(42), "");
}

TEST(FilesDeathTest, ASigbusOutsideAViewEndsTheProcessWhenNothingTookItBefore) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(FaultWithTheDefaultAction(), testing::KilledBySignal(SIGBUS), "");
}

TEST(FilesDeathTest, AnIgnoredSigbusStaysIgnoredWhenSentAndAFaultStillEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(SendAndFaultWhileIgnored(), testing::KilledBySignal(SIGBUS), "the one sent was ignored");
}

TEST(FilesDeathTest, APreviousHandlerThatAskedForOneSignalGetsOneThenTheProcessEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(FaultTwiceWithAOneShotHandler(), testing::KilledBySignal(SIGBUS), "handled 1\n");
}
#endif
