/*
 * Checks how the in-memory FileCache map and its text file vrn_cache.txt turn into each other. The
 * fixture points GameDir at a fresh folder and empties the global map, so each test starts from
 * nothing and talks to the code under test through those two globals and the disk. Loading is
 * tested by writing raw bytes and inspecting the map, saving by filling the map and comparing
 * bytes. The later tests cover an interrupted save and the calls that add or drop single entries.
 */
#include "update/file_cache.h"

#include <gtest/gtest.h>

#include "base/paths.h"
#include "platform/files.h"
#include "support/test_support.h"

namespace {

const std::string H1(64, 'a');
const std::string H2 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// A game folder of its own and an empty cache for each test.
struct FileCacheTest : ::testing::Test {
  TempFolder game;
  // Member initialisers run before the constructor body, so this holds the old GameDir before the
  // body overwrites it.
  std::wstring saved_game_dir = GameDir;
  std::wstring cache_file = game / L"vrn_cache.txt";
  FileCacheTest() {
    GameDir = game.path;
    FileCache.clear();
  }
  ~FileCacheTest() override {
    GameDir = saved_game_dir;
    FileCache.clear();
  }
};

}  // namespace

TEST_F(FileCacheTest, LoadAcceptsOnlyWellFormedLines) {
  struct Case {
    std::string line;
    bool accepted;
    std::string key;
    uint64_t size, mtime;
  };
  // Fields are key, size, mtime and hash, split by tabs. Size is strict: 15 digits pass, 16 do
  // not, nor does a sign or blank. Mtime is lenient: junk gives 0 and too large a number gives
  // UINT64_MAX. Rejected rows leave the remaining members zero or empty.
  const Case cases[] = {
      {"data/a.pak\t10\t133000000000000000\t" + H1, true, "data/a.pak", 10, 133000000000000000u},
      {"Bin/Game.EXE\t999999999999999\t5\t" + H2, true, "bin/game.exe", 999999999999999u, 5},
      {"zero\t007\t0\t" + H1, true, "zero", 7, 0},
      {"mtime-junk\t1\t123abc\t" + H1, true, "mtime-junk", 1, 123},  // leading digits only
      {"mtime-none\t1\tabc\t" + H1, true, "mtime-none", 1, 0},
      {"mtime-empty\t1\t\t" + H1, true, "mtime-empty", 1, 0},
      {"mtime-huge\t1\t99999999999999999999999\t" + H1, true, "mtime-huge", 1, UINT64_MAX},
      {"\t1\t2\t" + H1, true, "", 1, 2},
      {"size16\t1000000000000000\t1\t" + H1, false},
      {"size-empty\t\t1\t" + H1, false},
      {"size-sign\t+1\t1\t" + H1, false},
      {"size-blank\t1 \t1\t" + H1, false},
      {"hash63\t1\t1\t" + H1.substr(1), false},
      {"hash65\t1\t1\t" + H1 + "a", false},
      {"hash-upper\t1\t1\t" + H2.substr(0, 63) + "F", false},
      {"three\t1\t" + H1, false},
      {"five\t1\t1\t" + H1 + "\t", false},
      {"spaces 1 1 " + H1, false},
      {"crlf\t1\t1\t" + H1 + "\r", false},
  };
  std::string text = "\n\n";
  for (const Case& c : cases) text += c.line + "\n\n";
  text += "no-final-lf\t3\t4\t" + H2;
  WriteBytes(cache_file, text);
  // Must be gone after the load, which replaces the map rather than merging into it.
  FileCache["stale"] = {1, 1, H1};

  LoadFileCache();

  for (const Case& c : cases) {
    // The row without tabs makes find return npos, so its whole line becomes the key looked up.
    const std::string key = c.accepted ? c.key : c.line.substr(0, c.line.find('\t'));
    auto it = FileCache.find(key);
    if (!c.accepted) {
      EXPECT_EQ(it, FileCache.end()) << c.line;
      continue;
    }
    ASSERT_NE(it, FileCache.end()) << c.line;
    EXPECT_EQ(it->second.size, c.size) << c.line;
    EXPECT_EQ(it->second.mtime, c.mtime) << c.line;
  }
  EXPECT_EQ(FileCache.count("stale"), 0u);
  ASSERT_EQ(FileCache.count("no-final-lf"), 1u);
  EXPECT_EQ(FileCache["no-final-lf"].sha256, H2);
  EXPECT_EQ(FileCache["bin/game.exe"].sha256, H2);
  // Eight accepted rows plus no-final-lf; blank lines add nothing.
  EXPECT_EQ(FileCache.size(), 9u);
}

TEST_F(FileCacheTest, KeysDifferingByCaseBecomeOneEntryTheLaterOne) {
  WriteBytes(cache_file, "Data/A.pak\t1\t1\t" + H1 + "\ndata/a.pak\t2\t2\t" + H2 + "\nDATA/A.PAK\t3\t3\t" +
                             H1 + "x\n");  // the last line is malformed and does not count
  LoadFileCache();
  ASSERT_EQ(FileCache.size(), 1u);
  EXPECT_EQ(FileCache["data/a.pak"].size, 2u);
  EXPECT_EQ(FileCache["data/a.pak"].sha256, H2);
}

TEST_F(FileCacheTest, MissingOrOversizedFileGivesAnEmptyCache) {
  FileCache["x"] = {1, 1, H1};
  LoadFileCache();
  EXPECT_TRUE(FileCache.empty());

  // One entry padded with empty lines to exactly 4 MiB.
  std::string big = "k\t1\t1\t" + H1 + "\n";
  // The entry line takes 71 bytes, so 4194233 line feeds follow it.
  big += std::string(4194304 - big.size(), '\n');
  WriteBytes(cache_file, big);
  LoadFileCache();
  EXPECT_EQ(FileCache.size(), 1u);  // exactly 4 MiB is read
  // One byte over the limit drops the whole file, including the valid entry at its start.
  WriteBytes(cache_file, big + "\n");
  LoadFileCache();
  EXPECT_TRUE(FileCache.empty());
}

TEST_F(FileCacheTest, SaveWritesCleanLinesInByteOrderOfTheKeys) {
  WriteBytes(cache_file, "a_b\t007\t0012abc\t" + H1 + "\n");
  LoadFileCache();
  // Bytes compare as unsigned: '-' 2D, '.' 2E, '/' 2F, '0' 30, '_' 5F, 'a' 61, then C3. A signed
  // comparison would put the last key first.
  for (std::string key : {"aab", "a0b", "a/b", "a.b", "a-b", "a\xc3\xa4"}) FileCache[key] = {5, 6, H2};
  SaveFileCache();
  const std::string want = "a-b\t5\t6\t" + H2 + "\n" +
                           "a.b\t5\t6\t" + H2 + "\n" +
                           "a/b\t5\t6\t" + H2 + "\n" +
                           "a0b\t5\t6\t" + H2 + "\n" +
                           "a_b\t7\t12\t" + H1 + "\n" +  // no leading zeros, no junk
                           "aab\t5\t6\t" + H2 + "\n" +
                           "a\xc3\xa4\t5\t6\t" + H2 + "\n";
  EXPECT_EQ(ReadBytes(cache_file), want);
  EXPECT_EQ(FolderNames(game.path), std::vector<std::wstring>{L"vrn_cache.txt"});

  // What was saved loads back to the same map.
  FileCacheMap saved = FileCache;
  LoadFileCache();
  // Sizes are compared first because operator[] below would insert a missing key.
  ASSERT_EQ(FileCache.size(), saved.size());
  for (const auto& [key, entry] : saved) {
    EXPECT_EQ(FileCache[key].size, entry.size) << key;
    EXPECT_EQ(FileCache[key].mtime, entry.mtime) << key;
    EXPECT_EQ(FileCache[key].sha256, entry.sha256) << key;
  }
}

TEST_F(FileCacheTest, AnEmptyCacheSavesAnEmptyFile) {
  WriteBytes(cache_file, "old\t1\t1\t" + H1 + "\n");
  FileCache.clear();
  SaveFileCache();
  ASSERT_TRUE(FileExists(cache_file));
  EXPECT_EQ(ReadBytes(cache_file), "");
}

namespace {
// Lives outside the test because the replacement move captures nothing and needs somewhere to
// leave what it read.
std::string TextAtMove;
}

TEST_F(FileCacheTest, ACrashDuringSaveLeavesTheOldOrTheNewFile) {
  const std::string old_text = "old\t1\t1\t" + H1 + "\n";
  WriteBytes(cache_file, old_text);
  // Far longer than the 73 bytes to be saved, so any leftover tail would show in TextAtMove.
  WriteBytes(cache_file + L".tmp", std::string(5000, 'z'));  // left by an earlier crash
  FileCache["new"] = {2, 3, H2};
  {
    // The process dies just before the move: the new text is already complete in the temporary
    // file, the cache file still holds the old one.
    OsCallsGuard guard;
    TextAtMove.clear();
    OsCalls.move_replace = [](const std::wstring& from, const std::wstring&, bool) {
      TextAtMove = ReadBytes(from);
      return MoveResult::NotMoved;
    };
    SaveFileCache();
  }
  EXPECT_EQ(TextAtMove, "new\t2\t3\t" + H2 + "\n");
  EXPECT_EQ(ReadBytes(cache_file), old_text);
  // The failed move returns to SaveFileCache, and the temporary file must be gone afterwards.
  EXPECT_EQ(FolderNames(game.path), std::vector<std::wstring>{L"vrn_cache.txt"});

  SaveFileCache();
  EXPECT_EQ(ReadBytes(cache_file), TextAtMove);
}

TEST_F(FileCacheTest, RecordVerifiedFileTakesSizeAndTimeFromTheDisk) {
  CreateFolder(game / L"Sub");
  WriteBytes(game / L"Sub/File.DAT", "12345");
  PathInfo info;
  ASSERT_TRUE(QueryPath(game / L"Sub/File.DAT", info));

  // The hash is stored as passed, not computed: H1 is not the SHA-256 of "12345".
  RecordVerifiedFile("Sub/File.DAT", H1);
  ASSERT_EQ(FileCache.count("sub/file.dat"), 1u);
  EXPECT_EQ(FileCache["sub/file.dat"].size, 5u);
  EXPECT_EQ(FileCache["sub/file.dat"].mtime, info.mtime);
  // Rules out a match of two zero times above.
  EXPECT_NE(info.mtime, 0u);
  EXPECT_EQ(FileCache["sub/file.dat"].sha256, H1);

  // A missing file or a folder changes nothing.
  FileCache["gone.dat"] = {9, 9, H2};
  RecordVerifiedFile("Gone.dat", H1);
  RecordVerifiedFile("Sub", H1);
  EXPECT_EQ(FileCache["gone.dat"].size, 9u);
  EXPECT_EQ(FileCache["gone.dat"].sha256, H2);
  EXPECT_EQ(FileCache.count("sub"), 0u);

  // The name is folded to lower case here too, and forgetting an unknown name does nothing.
  ForgetFile("GONE.dat");
  ForgetFile("never-there");
  EXPECT_EQ(FileCache.count("gone.dat"), 0u);
  EXPECT_EQ(FileCache.size(), 1u);
}
