#include "update/scan.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "base/format.h"
#include "base/paths.h"
#include "base/run_state.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/unicode.h"
#include "support/test_support.h"
#include "update/file_cache.h"
#include "update/hash_file.h"
#include "update/manifest_path.h"

namespace {

constexpr uint32_t Block = 4194304;

// Bytes that differ from block to block, so that a block hashed twice or skipped shows.
std::string Pattern(size_t size, char seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 7 + i / 4093);
  return bytes;
}

// What the code under test opened for reading, and how.
struct OpenCall {
  std::wstring path;
  Share share;
  bool sequential;
};
std::vector<OpenCall> Opens;
bool RecordOpen(const std::wstring& path, Share share, bool sequential, File& out) {
  Opens.push_back({path, share, sequential});
  return OsOpenForReading(path, share, sequential, out);
}

// Each read asked for: the buffer, its size, what it got, and the counters just before it.
struct ReadCall {
  std::wstring file;  // the file opened last
  uintptr_t buffer;
  uint32_t size;
  uint32_t got;
  uint64_t work_done, work_total;
};
std::vector<ReadCall> Reads;
bool RecordRead(File& file, void* buffer, uint32_t size, uint32_t& got) {
  Reads.push_back({Opens.empty() ? L"" : Opens.back().path, reinterpret_cast<uintptr_t>(buffer), size, 0,
                   WorkDone.load(), WorkTotal.load()});
  const bool ok = OsReadSome(file, buffer, size, got);
  Reads.back().got = ok ? got : 0;
  return ok;
}

// A last-write time of 2024-01-01 plus `seconds`, as the file time QueryPath reports.
uint64_t FileTimeAt(int offset) { return (1704067200ull + offset + 11644473600ull) * 10000000ull; }

// Sets a file's last-write time to 2024-01-01 plus whole seconds. Whole seconds, because the C
// library under MinGW sets times only to the second: a time set twice is then the very same
// file time on both platforms, as when a program restores the time of a file it altered.
void SetWriteTime(const std::wstring& path, int offset) {
  namespace fs = std::filesystem;
  using namespace std::chrono;
  const sys_seconds when{seconds{1704067200 + offset}};
  std::error_code ec;
  fs::last_write_time(fs::path(path), time_point_cast<fs::file_time_type::duration>(file_clock::from_sys(when)), ec);
  ASSERT_FALSE(ec) << ec.message();
  PathInfo info;
  ASSERT_TRUE(QueryPath(path, info));
  ASSERT_EQ(info.mtime, FileTimeAt(offset));
}

// A launcher folder of its own with an empty game folder, an empty cache and opens recorded.
struct ScanTest : ::testing::Test {
  TempFolder root;
  const std::wstring saved_exe = ExePath, saved_launcher = LauncherDir, saved_game = GameDir,
                     saved_download = DownloadDir;
  OsCallsGuard guard;
  Manifest manifest;

  ScanTest() {
    SetLauncherPaths(root / L"VRN_Launcher.exe");
    CreateFolderTree(DownloadDir);
    FileCache.clear();
    CancelRequested = false;
    WorkTotal = 0;
    WorkDone = 0;
    Opens.clear();
    Reads.clear();
    OsCalls.open_for_reading = RecordOpen;
    OsCalls.read_some = RecordRead;
  }
  ~ScanTest() override {
    ExePath = saved_exe;
    LauncherDir = saved_launcher;
    GameDir = saved_game;
    DownloadDir = saved_download;
    FileCache.clear();
    CancelRequested = false;
  }

  // Lists a game file in the manifest with `content` as its right content.
  void List(const std::string& path, const std::string& content, uint64_t zst_size = 1) {
    manifest.files.push_back({path, Sha256Hex(content), std::string(64, 'f'), content.size(), zst_size});
  }
  // Writes a game file.
  void Put(const std::string& path, const std::string& content) {
    const std::wstring name = ManifestPathToFileName(path);
    CreateFolderTree(ParentFolder(name));
    WriteBytes(name, content);
  }
  // Lists a game file and writes it with its right content.
  void ListAndPut(const std::string& path, const std::string& content) {
    List(path, content);
    Put(path, content);
  }
  PathInfo Info(const std::string& path) {
    PathInfo info;
    EXPECT_TRUE(QueryPath(ManifestPathToFileName(path), info)) << path;
    return info;
  }
  // Runs a scan; gives the paths it fetched. Opens and reads are recorded from here on.
  std::vector<std::string> Scan(bool repair, int want_result = 0) {
    Opens.clear();
    Reads.clear();
    std::vector<const ManifestEntry*> fetch;
    EXPECT_EQ(ScanGameFolder(manifest, repair, fetch), want_result);
    std::vector<std::string> paths;
    for (const ManifestEntry* entry : fetch) paths.push_back(entry->path);
    return paths;
  }
  std::vector<std::wstring> OpenedNames() {
    std::vector<std::wstring> names;
    for (const OpenCall& call : Opens) names.push_back(call.path);
    return names;
  }
};

using Paths = std::vector<std::string>;
using Names = std::vector<std::wstring>;

}  // namespace

TEST_F(ScanTest, ManifestPathToFileNamePutsGameDirInFrontWithThePlatformSeparator) {
  const std::wstring s(1, PathSeparator);
  const struct {
    std::string path;
    std::wstring want;
  } cases[] = {
      {"Game.exe", L"Game.exe"},
      {"Data/Sub/X.pak", L"Data" + s + L"Sub" + s + L"X.pak"},
      {"d\xc3\xa9j\xc3\xa0/\xe2\x82\xac.txt", L"d\u00e9j\u00e0" + s + L"\u20ac.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(ManifestPathToFileName(c.path), GameDir + c.want) << c.path;
  EXPECT_EQ(GameDir, root.path + L"Joc" + s);
}

TEST_F(ScanTest, HashFileReadsTheWholeFileIn4MiBBlocksOfOneAlignedBuffer) {
  const struct {
    std::string content;
    std::string want;  // empty: compare with a one-piece hash of the content
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {Pattern(Block, 'a'), ""},
      {Pattern(Block + 1, 'b'), ""},
      {Pattern(2 * Block + 12345, 'c'), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content.size());
    const std::wstring name = root / L"f.bin";
    WriteBytes(name, c.content);
    for (bool count : {false, true}) {
      Opens.clear();
      Reads.clear();
      WorkDone = 1000;
      std::string hex;
      ASSERT_TRUE(HashFile(name, hex, count));
      EXPECT_EQ(hex, c.want.empty() ? Sha256Hex(c.content) : c.want);
      EXPECT_EQ(WorkDone.load(), 1000 + (count ? c.content.size() : 0));

      ASSERT_EQ(Opens.size(), 1u);
      EXPECT_EQ(Opens[0].share, Share::ReadWriteDelete);
      EXPECT_TRUE(Opens[0].sequential);
      // Full blocks, then the rest if any, then the read that finds the end.
      const size_t blocks = c.content.size() / Block + (c.content.size() % Block ? 1 : 0);
      ASSERT_EQ(Reads.size(), blocks + 1);
      for (const ReadCall& read : Reads) {
        EXPECT_EQ(read.size, Block);
        EXPECT_EQ(read.buffer, Reads[0].buffer);
        EXPECT_EQ(read.buffer % 32, 0u);
      }
    }
  }
}

TEST_F(ScanTest, HashFileFailsWithoutAResultWhenTheFileCannotBeRead) {
  WriteBytes(root / L"two-blocks.bin", Pattern(Block + 10, 'x'));
  CreateFolder(root / L"folder");
  std::string hex = "unchanged";
  EXPECT_FALSE(HashFile(root / L"missing.bin", hex, true));
  EXPECT_FALSE(HashFile(root / L"folder", hex, true));

  OsCalls.read_some = [](File& file, void* buffer, uint32_t size, uint32_t& got) {
    Reads.push_back({});
    return Reads.size() < 2 && OsReadSome(file, buffer, size, got);
  };
  EXPECT_FALSE(HashFile(root / L"two-blocks.bin", hex, true));
  EXPECT_EQ(Reads.size(), 2u);
  EXPECT_EQ(hex, "unchanged");
}

TEST_F(ScanTest, HashFileReadsAFileThatAnotherProgramHoldsOpenForWriting) {
  const std::wstring name = root / L"held.bin";
  WriteBytes(name, "content");
  File writer;
  ASSERT_TRUE(CreateForWriting(name, CreateMode::OpenOrCreate, Share::Read, writer));
  std::string hex;
  ASSERT_TRUE(HashFile(name, hex, false));
  EXPECT_EQ(hex, Sha256Hex("content"));
}

TEST_F(ScanTest, TheCacheIsTrustedOnlyWhenSizeAndTimeBothMatchAndNeverInRepair) {
  ListAndPut("Data/Map.pak", "the right content");
  SetWriteTime(ManifestPathToFileName("Data/Map.pak"), 100);
  const std::string right = manifest.files[0].sha256;
  const std::string wrong(64, '0');
  const uint64_t size = manifest.files[0].size, mtime = FileTimeAt(100);
  const struct {
    const char* what;
    bool has_entry;
    FileCacheEntry entry;
    bool repair;
    bool opened, fetched;
  } cases[] = {
      {"entry matches", true, {size, mtime, right}, false, false, false},
      {"entry matches, wrong hash", true, {size, mtime, wrong}, false, false, true},
      {"other time", true, {size, mtime + 1, wrong}, false, true, false},
      {"other size", true, {size + 1, mtime, wrong}, false, true, false},
      {"no entry", false, {}, false, true, false},
      {"repair, entry matches", true, {size, mtime, right}, true, true, false},
      {"repair, entry matches, wrong hash", true, {size, mtime, wrong}, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FileCache.clear();
    if (c.has_entry) FileCache["data/map.pak"] = c.entry;
    EXPECT_EQ(Scan(c.repair), c.fetched ? Paths{"Data/Map.pak"} : Paths{});
    EXPECT_EQ(Opens.size(), c.opened ? 1u : 0u);
    ASSERT_EQ(FileCache.count("data/map.pak"), c.opened || c.has_entry ? 1u : 0u);
    const FileCacheEntry& now = FileCache["data/map.pak"];
    if (c.opened) {
      // A hashed file's entry is what the disk holds now.
      EXPECT_EQ(now.size, size);
      EXPECT_EQ(now.mtime, mtime);
      EXPECT_EQ(now.sha256, right);
    } else {
      EXPECT_EQ(now.sha256, c.entry.sha256);
    }
  }
}

TEST_F(ScanTest, AFileAlteredInPlaceWithItsTimeRestoredIsFoundOnlyByRepair) {
  ListAndPut("Data/Map.pak", "the right content");
  const std::wstring name = ManifestPathToFileName("Data/Map.pak");
  SetWriteTime(name, 100);
  EXPECT_EQ(Scan(false), Paths{});
  EXPECT_EQ(Opens.size(), 1u);

  WriteBytes(name, "the wrong content");  // same length
  SetWriteTime(name, 100);
  EXPECT_EQ(Scan(false), Paths{});
  EXPECT_EQ(Opens.size(), 0u);

  EXPECT_EQ(Scan(true), Paths{"Data/Map.pak"});
  EXPECT_EQ(OpenedNames(), Names{name});
  // The entry records what was found, even though it is not the manifest's content: the next
  // ordinary check fetches the file again without reading it.
  EXPECT_EQ(FileCache["data/map.pak"].sha256, Sha256Hex("the wrong content"));
  EXPECT_EQ(Scan(false), Paths{"Data/Map.pak"});
  EXPECT_EQ(Opens.size(), 0u);
}

TEST_F(ScanTest, AFileTouchedButUnchangedIsHashedOnceAndItsEntryGetsTheNewTime) {
  ListAndPut("a.pak", "aaaa");
  ListAndPut("b.pak", "bbbbbb");
  const std::wstring a = ManifestPathToFileName("a.pak");
  SetWriteTime(a, 100);
  EXPECT_EQ(Scan(false), Paths{});
  EXPECT_EQ(Opens.size(), 2u);

  SetWriteTime(a, 200);
  EXPECT_EQ(Scan(false), Paths{});
  EXPECT_EQ(OpenedNames(), Names{a});
  EXPECT_EQ(FileCache["a.pak"].mtime, FileTimeAt(200));
  EXPECT_EQ(FileCache["a.pak"].sha256, manifest.files[0].sha256);

  EXPECT_EQ(Scan(false), Paths{});
  EXPECT_EQ(Opens.size(), 0u);
}

TEST_F(ScanTest, MissingFolderOrWrongSizeIsFetchedWithoutHashingInBothModes) {
  ListAndPut("ok.pak", "fine");
  List("gone.pak", "never written");
  List("Dir.pak", "");  // empty: a folder's size, 0, is no clue
  CreateFolderTree(ManifestPathToFileName("Dir.pak"));
  List("long.pak", "12345");
  Put("long.pak", "123456");
  List("short.pak", "12345");
  Put("short.pak", "1234");
  // Entries that would call the wrong-size files good if the cache were asked first.
  for (const char* path : {"long.pak", "short.pak"}) {
    const PathInfo info = Info(path);
    FileCache[path] = {info.size, info.mtime, manifest.files[3].sha256};
  }
  for (bool repair : {false, true}) {
    SCOPED_TRACE(repair ? "repair" : "ordinary");
    FileCache.erase("ok.pak");
    EXPECT_EQ(Scan(repair), (Paths{"gone.pak", "Dir.pak", "long.pak", "short.pak"}));
    EXPECT_EQ(OpenedNames(), Names{ManifestPathToFileName("ok.pak")});
    EXPECT_EQ(FileCache.count("gone.pak") + FileCache.count("dir.pak"), 0u);
    EXPECT_EQ(WorkDone.load(), WorkTotal.load());
  }
}

TEST_F(ScanTest, AFileThatCannotBeOpenedOrReadIsFetchedAndTheScanGoesOn) {
  ListAndPut("locked.pak", "held by another program");
  ListAndPut("bad-disk.pak", Pattern(Block + 9, 'd'));
  ListAndPut("after.pak", "fine");
  OsCalls.open_for_reading = [](const std::wstring& path, Share share, bool sequential, File& out) {
    Opens.push_back({path, share, sequential});
    return path.find(L"locked") == std::wstring::npos && OsOpenForReading(path, share, sequential, out);
  };
  OsCalls.read_some = [](File& file, void* buffer, uint32_t size, uint32_t& got) {
    const bool bad = Opens.back().path.find(L"bad-disk") != std::wstring::npos;
    const bool ok = (!bad || Reads.empty()) && OsReadSome(file, buffer, size, got);
    if (bad) Reads.push_back({});
    return ok;
  };
  EXPECT_EQ(Scan(false), (Paths{"locked.pak", "bad-disk.pak"}));
  EXPECT_EQ(Opens.size(), 3u);
  EXPECT_EQ(Reads.size(), 2u);  // the second block of bad-disk.pak failed
  EXPECT_EQ(FileCache.count("locked.pak") + FileCache.count("bad-disk.pak"), 0u);
  EXPECT_EQ(FileCache.count("after.pak"), 1u);
  // The block read before the failure is not counted twice.
  EXPECT_EQ(WorkDone.load(), WorkTotal.load());

  // A Repair of files the cache vouched for: one that cannot be read loses its entry, so that the
  // next ordinary check does not take the cache's word for it.
  for (const ManifestEntry& e : manifest.files) {
    const PathInfo info = Info(e.path);
    FileCache[e.path] = FileCacheEntry{info.size, info.mtime, e.sha256};
  }
  EXPECT_EQ(Scan(true), (Paths{"locked.pak", "bad-disk.pak"}));
  EXPECT_EQ(FileCache.count("locked.pak") + FileCache.count("bad-disk.pak"), 0u);
  EXPECT_EQ(FileCache.count("after.pak"), 1u);
}

TEST_F(ScanTest, WorkCountersCoverEveryFileAndGrowBlockByBlockWhileHashing) {
  ListAndPut("trusted.pak", "0123456789");
  FileCache["trusted.pak"] = {10, Info("trusted.pak").mtime, manifest.files[0].sha256};
  List("missing.pak", "1234567");
  ListAndPut("hashed.pak", Pattern(Block + 5, 'h'));
  List("wrong-size.pak", "123");
  Put("wrong-size.pak", "12");
  const uint64_t total = 10 + 7 + Block + 5 + 3;
  WorkDone = 999;  // left from an earlier step

  EXPECT_EQ(Scan(false), (Paths{"missing.pak", "wrong-size.pak"}));
  ASSERT_EQ(Reads.size(), 3u);
  EXPECT_EQ(Reads[0].work_total, total);
  EXPECT_EQ(Reads[0].work_done, 17u);
  EXPECT_EQ(Reads[1].work_done, 17u + Block);
  EXPECT_EQ(Reads[2].work_done, 17u + Block + 5);
  EXPECT_EQ(WorkTotal.load(), total);
  EXPECT_EQ(WorkDone.load(), total);
}

TEST_F(ScanTest, AStopRequestEndsTheScanWithin4MiBAndLeavesTheCacheFileAlone) {
  ListAndPut("first.pak", "hashed before the stop");
  ListAndPut("big.pak", Pattern(3 * Block, 'g'));
  ListAndPut("last.pak", "never reached");
  const std::string cache_text = "old.pak\t1\t2\t" + std::string(64, 'a') + "\n";
  WriteBytes(GameDir + CacheFileName, cache_text);
  const std::wstring first = ManifestPathToFileName("first.pak"), big = ManifestPathToFileName("big.pak");

  enum When { BeforeTheScan, WhenBigIsOpened, AfterBigsFirstBlock };
  static When when;
  const struct {
    When when;
    Names opened;
    size_t big_reads;
  } cases[] = {
      {BeforeTheScan, {}, 0},
      {WhenBigIsOpened, {first, big}, 0},
      {AfterBigsFirstBlock, {first, big}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    LoadFileCache();
    CancelRequested = c.when == BeforeTheScan;
    when = c.when;
    OsCalls.open_for_reading = [](const std::wstring& path, Share share, bool sequential, File& out) {
      if (when == WhenBigIsOpened && path.find(L"big") != std::wstring::npos) CancelRequested = true;
      return RecordOpen(path, share, sequential, out);
    };
    OsCalls.read_some = [](File& file, void* buffer, uint32_t size, uint32_t& got) {
      const bool ok = RecordRead(file, buffer, size, got);
      if (when == AfterBigsFirstBlock && Reads.back().file.find(L"big") != std::wstring::npos) CancelRequested = true;
      return ok;
    };

    EXPECT_EQ(Scan(false, ErrStopped), Paths{});
    EXPECT_EQ(OpenedNames(), c.opened);
    size_t big_reads = 0;
    for (const ReadCall& read : Reads) big_reads += read.file == big;
    EXPECT_EQ(big_reads, c.big_reads);
    EXPECT_EQ(FileCache.count("big.pak") + FileCache.count("last.pak"), 0u);
    EXPECT_EQ(FileCache.count("first.pak"), c.opened.empty() ? 0u : 1u);
    EXPECT_EQ(WorkTotal.load(), 22u + 3 * Block + 13);
    EXPECT_EQ(ReadBytes(GameDir + CacheFileName), cache_text);
  }
}

TEST_F(ScanTest, AnOrdinaryCheckOfAnUnchangedFolderOpensNoFile) {
  for (int i = 0; i < 40; ++i) {
    const std::string folder = i % 3 == 0 ? "" : i % 3 == 1 ? "Data/" : "Content/Paks/";
    ListAndPut(folder + "File" + std::to_string(i) + ".PAK", Pattern(static_cast<size_t>(i * 37), 'a' + i % 26));
  }
  EXPECT_EQ(Scan(false), Paths{});
  EXPECT_EQ(Opens.size(), 40u);

  // The next run starts from the cache file the update run saved.
  SaveFileCache();
  FileCache.clear();
  LoadFileCache();
  EXPECT_EQ(FileCache.size(), 40u);
  EXPECT_EQ(FileCache.count("content/paks/file2.pak"), 1u);

  EXPECT_EQ(Scan(false), Paths{});
  EXPECT_EQ(Opens.size(), 0u);
  EXPECT_EQ(WorkDone.load(), WorkTotal.load());

  EXPECT_EQ(Scan(true), Paths{});
  EXPECT_EQ(Opens.size(), 40u);
}

TEST_F(ScanTest, SharedContentIsFetchedForEveryPathButDownloadedOnce) {
  const std::string x = "shared content", y = "already downloaded", z = "downloaded badly", w = "",
                    v = "half downloaded";
  List("a.pak", x, 40);
  List("c.pak", y, 50);
  List("copy/of/a.pak", x, 40);
  List("C2.pak", y, 50);
  List("d.pak", z, 60);
  List("e.pak", w, 70);
  List("f.pak", v, 80);
  auto nou = [](const std::string& content) { return DownloadDir + FromUtf8(Sha256Hex(content)) + L".nou"; };
  WriteBytes(nou(y), y);
  WriteBytes(nou(z), std::string(z.size(), 'z'));  // right size, wrong hash
  CreateFolder(nou(w));  // empty content: the folder's size, 0, is no clue
  WriteBytes(nou(v), v.substr(0, 4));  // wrong size

  // None of them is on disk: every path is fetched, shared content or not.
  std::vector<const ManifestEntry*> fetch;
  ASSERT_EQ(ScanGameFolder(manifest, false, fetch), 0);
  ASSERT_EQ(fetch.size(), manifest.files.size());
  for (size_t i = 0; i < fetch.size(); ++i) EXPECT_EQ(fetch[i], &manifest.files[i]);

  std::vector<const ManifestEntry*> downloads{&manifest.files[1]};
  uint64_t needed = 7, compressed = 7;
  Opens.clear();
  const uint64_t work_done = WorkDone.load();
  LogCapture log;
  PlanDownloads(fetch, downloads, needed, compressed);

  ASSERT_EQ(downloads.size(), 4u);
  EXPECT_EQ(downloads[0], &manifest.files[0]);
  EXPECT_EQ(downloads[1], &manifest.files[4]);
  EXPECT_EQ(downloads[2], &manifest.files[5]);
  EXPECT_EQ(downloads[3], &manifest.files[6]);
  EXPECT_EQ(compressed, 40u + 60 + 70 + 80);
  EXPECT_EQ(needed, x.size() + z.size() + w.size() + v.size() + compressed);
  EXPECT_EQ(log.Messages(), std::vector<std::string>{"deja descarcat: c.pak"});
  // Only the two files of the right size were read, and not as progress of the scan.
  EXPECT_EQ(OpenedNames(), (Names{nou(y), nou(z)}));
  EXPECT_EQ(WorkDone.load(), work_done);
}

TEST(ScanListDeletions, RemovesOnlyWhatTheInstalledManifestListedAndTheNewOneDrops) {
  Manifest installed, next;
  auto files = [](Manifest& m, std::initializer_list<const char*> paths) {
    for (const char* path : paths) m.files.push_back({path, std::string(64, 'a'), std::string(64, 'b'), 1, 1});
  };
  files(installed, {"Data/X.pak", "old.pak", "Keep.pak", "Sub/Gone.DAT", "same.pak"});
  installed.launcher.path = "VRN_Launcher.exe";
  files(next, {"data/x.pak", "keep.pak", "new.pak", "same.pak"});

  EXPECT_EQ(ListDeletions(&installed, next), (Paths{"old.pak", "Sub/Gone.DAT"}));
  EXPECT_EQ(ListDeletions(nullptr, next), Paths{});
  EXPECT_EQ(ListDeletions(&next, next), Paths{});
  EXPECT_EQ(ListDeletions(&next, installed), Paths{"new.pak"});
}
