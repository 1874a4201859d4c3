/*
 * Checks ReadWholeFile and WriteFileAtomic against real files in a temporary folder. Reads are
 * tested around the size limit and with bytes that text handling could alter. Writes are tested by
 * swapping entries of the OsCalls table, to record a step or make it fail, and then comparing the
 * target's bytes and the folder's names with what is expected.
 */
#include "base/whole_file.h"

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/files.h"
#include "support/test_support.h"

TEST(ReadWholeFile, ReadsUpToTheLimitAndRefusesOneByteMore) {
  TempFolder dir;
  const std::string exact(ManifestFileLimit, 'm');
  WriteBytes(dir / L"exact.txt", exact);
  WriteBytes(dir / L"over.txt", exact + "x");
  WriteBytes(dir / L"empty.txt", "");

  std::string bytes;
  ASSERT_TRUE(ReadWholeFile(dir / L"exact.txt", ManifestFileLimit, bytes));
  EXPECT_EQ(bytes, exact);

  // A marker value: the three refused reads below must leave the caller's string as it was.
  bytes = "unchanged";
  EXPECT_FALSE(ReadWholeFile(dir / L"over.txt", ManifestFileLimit, bytes));
  EXPECT_FALSE(ReadWholeFile(dir / L"missing.txt", ManifestFileLimit, bytes));
  CreateFolder(dir / L"sub");
  EXPECT_FALSE(ReadWholeFile(dir / L"sub", ManifestFileLimit, bytes));  // a folder
  EXPECT_EQ(bytes, "unchanged");

  // The string still holds "unchanged" here, so reading an empty file has to clear it as well as
  // succeed.
  ASSERT_TRUE(ReadWholeFile(dir / L"empty.txt", SignatureFileLimit, bytes));
  EXPECT_EQ(bytes, "");
  // The limit is inclusive even at zero: 0 bytes fit a limit of 0.
  ASSERT_TRUE(ReadWholeFile(dir / L"empty.txt", 0, bytes));
}

TEST(ReadWholeFile, KeepsEveryByte) {
  TempFolder dir;
  // The explicit length keeps the embedded NUL, where a plain literal would end after 4 bytes.
  // Eight characters are written out; the ninth byte is the literal's own terminator.
  const std::string bytes_in("a\r\nb\0c\xff\n", 9);
  WriteBytes(dir / L"f", bytes_in);
  std::string bytes;
  ASSERT_TRUE(ReadWholeFile(dir / L"f", 9, bytes));
  EXPECT_EQ(bytes, bytes_in);
  EXPECT_FALSE(ReadWholeFile(dir / L"f", 8, bytes));
}

namespace {
std::vector<std::pair<std::wstring, bool>> Moves;
MoveResult RecordMove(const std::wstring& from, const std::wstring& to, bool write_through) {
  // Recorded before the real move runs, so an attempt that fails would be listed too.
  Moves.emplace_back(from + L" -> " + to, write_through);
  return OsMoveReplace(from, to, write_through);
}
}  // namespace

TEST(WriteFileAtomic, WritesThroughATemporaryFileAndAWriteThroughMove) {
  TempFolder dir;
  OsCallsGuard guard;
  Moves.clear();
  OsCalls.move_replace = RecordMove;
  const std::wstring target = dir / L"state.txt";

  ASSERT_TRUE(WriteFileAtomic(target, "first"));
  EXPECT_EQ(ReadBytes(target), "first");
  ASSERT_TRUE(WriteFileAtomic(target, "second, longer"));
  EXPECT_EQ(ReadBytes(target), "second, longer");
  ASSERT_TRUE(WriteFileAtomic(target, ""));
  EXPECT_EQ(ReadBytes(target), "");

  ASSERT_EQ(Moves.size(), 3u);
  for (const auto& [move, write_through] : Moves) {
    EXPECT_EQ(move, target + L".tmp -> " + target);
    EXPECT_TRUE(write_through);
  }
  EXPECT_EQ(FolderNames(dir.path), std::vector<std::wstring>{L"state.txt"});
}

TEST(WriteFileAtomic, AStaleTemporaryFileIsOverwritten) {
  TempFolder dir;
  const std::wstring target = dir / L"vrn_cache.txt";
  // Longer than the new content on purpose: if the 3 bytes of "new" were written without
  // truncating, 997 stale bytes would follow them.
  WriteBytes(target + L".tmp", std::string(1000, 's'));
  ASSERT_TRUE(WriteFileAtomic(target, "new"));
  EXPECT_EQ(ReadBytes(target), "new");
  EXPECT_EQ(FolderNames(dir.path), std::vector<std::wstring>{L"vrn_cache.txt"});
}

TEST(WriteFileAtomic, AFailedWriteOrMoveLeavesTheOldFileAndNoTemporaryFile) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*install)();
  };
  const Case cases[] = {
      {"move", [] {
         OsCalls.move_replace = [](const std::wstring&, const std::wstring&, bool) { return MoveResult::NotMoved; };
       }},
      {"write", [] { OsCalls.write_all = [](File&, const void*, size_t) { return false; }; }},
      {"flush", [] { OsCalls.flush_file = [](File&) { return false; }; }},
  };
  for (const Case& c : cases) {
    TempFolder dir;
    const std::wstring target = dir / L"state.txt";
    WriteBytes(target, "old content");
    {
      OsCallsGuard guard;
      c.install();
      EXPECT_FALSE(WriteFileAtomic(target, "new content")) << c.name;
    }
    EXPECT_EQ(ReadBytes(target), "old content") << c.name;
    EXPECT_EQ(FolderNames(dir.path), std::vector<std::wstring>{L"state.txt"}) << c.name;
  }
}

TEST(WriteFileAtomic, FailsWhenTheTemporaryFileCannotBeCreated) {
  TempFolder dir;
  EXPECT_FALSE(WriteFileAtomic(dir / L"no-such-folder/state.txt", "x"));
  // The missing parent folder must not be created as a side effect.
  EXPECT_TRUE(FolderNames(dir.path).empty());
}

TEST(WriteFileAtomic, AMoveThatHappenedButIsNotDurableIsNoSuccess) {
  TempFolder dir;
  const std::wstring target = dir / L"state.txt";
  WriteBytes(target, "old content");
  {
    OsCallsGuard guard;
    // The rename is done, then flushing the folder fails: the new bytes are in place already.
    OsCalls.move_replace = [](const std::wstring& from, const std::wstring& to, bool write_through) {
      // The real move runs first, so the target already has the new bytes when the failure is
      // reported.
      EXPECT_EQ(OsMoveReplace(from, to, write_through), MoveResult::Moved);
      SetLastErrorCode(ErrorIoDevice);
      return MoveResult::MovedNotDurable;
    };
    static uint32_t removals;
    // A static is initialised only once, so it is reset here in case the test is repeated in one
    // process.
    removals = 0;
    OsCalls.remove_file = [](const std::wstring& path) {
      ++removals;
      return OsRemoveFile(path);
    };
    EXPECT_FALSE(WriteFileAtomic(target, "new content"));
    // The error code set inside the move must still be readable after WriteFileAtomic returns.
    EXPECT_EQ(LastError(), ErrorIoDevice);
    EXPECT_EQ(removals, 0u) << "there is no temporary file left to remove";
  }
  EXPECT_EQ(ReadBytes(target), "new content");
  EXPECT_EQ(FolderNames(dir.path), std::vector<std::wstring>{L"state.txt"});
}
