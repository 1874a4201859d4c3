// Patches: the decoder against hand-made patches (every check of an untrusted patch, and the old
// file never written), the choice of which downloads come as patches, and a download that comes
// as a patch with each way the patch path falls back to the whole file.
#include "update/patch.h"

#include <gtest/gtest.h>

#include <zstd.h>

#include <algorithm>
#include <filesystem>
#include <atomic>

#include "base/format.h"
#include "base/texts.h"
#include "net_fixture.h"
#include "platform/crypto.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/os_calls.h"
#include "platform/unicode.h"
#include "support/test_support.h"
#include "update/download.h"
#include "update/download_dir.h"
#include "update/file_cache.h"
#include "update/manifest_path.h"
#include "update/patch_choice.h"
#include "update/patch_format.h"

namespace {
std::string Pattern(size_t size, int seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 31 + seed * 11 + i / 997) & 0xff);
  return s;
}

std::string LittleEndian(uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
  return out;
}

// One segment's header as the format describes it, written apart from the shared encoder so that
// each checks the other; `tag` and the sizes may lie.
std::string Header(uint64_t slice_offset, uint64_t slice_length, uint64_t segment_size, const char* tag = "VRNP") {
  return LittleEndian(PatchFrameMagic, 4) + LittleEndian(28, 4) + tag + LittleEndian(slice_offset, 8) +
         LittleEndian(slice_length, 8) + LittleEndian(segment_size, 8);
}

// A segment stored in raw blocks: it makes `content` whatever the slice holds.
std::string RawSegment(const std::string& content, uint64_t slice_offset = 0, uint64_t slice_length = 0) {
  return Header(slice_offset, slice_length, content.size()) + RawZstdFrame(content);
}

ManifestEntry EntryFor(const std::string& path, const std::string& content) {
  ManifestEntry e;
  e.path = path;
  e.sha256 = Sha256Hex(content);
  e.size = content.size();
  e.zst_sha256 = Sha256Hex(RawZstdFrame(content));
  e.zst_size = RawZstdFrame(content).size();
  return e;
}

struct PatchTest : ::testing::Test {
  TempFolder dir;
  DownloadMemory memory;
  const std::string old_content = Pattern(300000, 1);
  const std::string new_content = Pattern(250000, 2);
  ManifestEntry entry = EntryFor("Data/arhiva.pak", new_content);

  std::wstring OldFile() const { return dir / L"vechi.pak"; }
  std::wstring Target() const { return dir / L"nou.nou"; }
  void SetUp() override { WriteBytes(OldFile(), old_content); }
  PatchResult Apply(const std::string& patch) {
    WriteBytes(dir / L"petic.zst", patch);
    return ApplyPatch(dir / L"petic.zst", OldFile(), Target(), entry, memory);
  }
  // After a refusal: nothing made, nothing left, the old file as it was.
  void ExpectNothingChanged(const std::string& what) {
    EXPECT_FALSE(PathExists(Target())) << what;
    EXPECT_FALSE(PathExists(Target() + L".tmp")) << what;
    EXPECT_EQ(ReadBytes(OldFile()), old_content) << what;
  }
};
}  // namespace

TEST(PatchFormat, TheSharedEncoderAndParserAgreeWithTheFormat) {
  const PatchSegmentHeader headers[] = {
      {0, 0, 1},
      {0x0102030405060708, PatchSliceLimit, PatchSegmentLimit},
      {~uint64_t{0}, 1, 0x00fedcba},
  };
  for (const PatchSegmentHeader& h : headers) {
    const std::string bytes = EncodePatchHeader(h);
    EXPECT_EQ(bytes, Header(h.slice_offset, h.slice_length, h.segment_size)) << h.slice_offset;
    // The bytes after a header (its segment's frame) are not the parser's business.
    const std::string followed = bytes + "\x28\xb5\x2f\xfd";
    PatchSegmentHeader read{7, 7, 7};
    ASSERT_EQ(ParsePatchHeader(followed.data(), followed.size(), read), PatchHeaderFault::None) << h.slice_offset;
    EXPECT_EQ(read.slice_offset, h.slice_offset);
    EXPECT_EQ(read.slice_length, h.slice_length);
    EXPECT_EQ(read.segment_size, h.segment_size);
  }
}

TEST(PatchFormat, TheParserRefusesMalformedHeaders) {
  const std::string good = Header(5, 10, 20);
  std::string other_magic = good, other_payload_size = good;
  other_magic[0] = '\x5f';
  other_payload_size[4] = 29;
  const struct {
    const char* what;
    std::string bytes;
    PatchHeaderFault fault;
  } cases[] = {
      {"one byte short", good.substr(0, PatchHeaderSize - 1), PatchHeaderFault::Short},
      {"nothing", "", PatchHeaderFault::Short},
      {"another skippable frame's magic", other_magic, PatchHeaderFault::NotAHeader},
      {"another payload size", other_payload_size, PatchHeaderFault::NotAHeader},
      {"another tag", Header(5, 10, 20, "VRNX"), PatchHeaderFault::NotAHeader},
      {"a zstd frame where the header should be", RawZstdFrame(std::string(40, 'z')), PatchHeaderFault::NotAHeader},
      {"a slice over the limit", Header(0, PatchSliceLimit + 1, 20), PatchHeaderFault::Slice},
      {"an empty segment", Header(0, 0, 0), PatchHeaderFault::Segment},
      {"a segment over the limit", Header(0, 0, PatchSegmentLimit + 1), PatchHeaderFault::Segment},
      {"both: the slice is named first", Header(0, ~uint64_t{0}, 0), PatchHeaderFault::Slice},
  };
  for (const auto& c : cases) {
    PatchSegmentHeader read;
    EXPECT_EQ(ParsePatchHeader(c.bytes.data(), c.bytes.size(), read), c.fault) << c.what;
  }
  // A header refused for its sizes is still read, so that the refusal can name them.
  PatchSegmentHeader read;
  ASSERT_EQ(ParsePatchHeader(Header(3, PatchSliceLimit + 1, 9).data(), PatchHeaderSize, read), PatchHeaderFault::Slice);
  EXPECT_EQ(read.slice_offset, 3u);
  EXPECT_EQ(read.slice_length, PatchSliceLimit + 1);
  EXPECT_EQ(read.segment_size, 9u);
}

TEST_F(PatchTest, SegmentsInOrderMakeTheNewFile) {
  const std::string first = new_content.substr(0, 100000), second = new_content.substr(100000);
  ASSERT_EQ(Apply(RawSegment(first, 0, 1000) + RawSegment(second, old_content.size() - 5000, 5000)), PatchResult::Made);
  EXPECT_EQ(ReadBytes(Target()), new_content);
  EXPECT_FALSE(PathExists(Target() + L".tmp"));
  EXPECT_EQ(ReadBytes(OldFile()), old_content);
}

TEST_F(PatchTest, AHeaderThatStraddlesTheReadBufferIsReadWhole) {
  // The first segment's frame ends 20 bytes before the read buffer (1 MiB) does.
  const std::string big = Pattern(1048576 - 20 - PatchHeaderSize - 9 - 3 * 8, 3);
  const std::string second = Pattern(70000, 4);
  entry = EntryFor("Data/arhiva.pak", big + second);
  const std::string first_segment = RawSegment(big);
  ASSERT_LT(first_segment.size(), 1048576u);
  ASSERT_GT(first_segment.size() + PatchHeaderSize, 1048576u);
  ASSERT_EQ(Apply(first_segment + RawSegment(second)), PatchResult::Made);
  EXPECT_EQ(ReadBytes(Target()), big + second);
}

TEST_F(PatchTest, AnUntrustedPatchIsRefusedAndTouchesNothing) {
  const std::string half = new_content.substr(0, 125000), rest = new_content.substr(125000);
  const std::string good = RawSegment(half) + RawSegment(rest);
  const uint64_t old_size = old_content.size();
  const struct {
    const char* what;
    std::string patch;
    const char* fault;  // in the logged line
  } cases[] = {
      {"a slice past the old file's end", RawSegment(half, old_size - 10, 11) + RawSegment(rest),
       "felie in afara fisierului vechi"},
      {"a slice that starts past the end", RawSegment(half, old_size + 1, 0) + RawSegment(rest),
       "felie in afara fisierului vechi"},
      {"a slice over the limit", RawSegment(half, 0, PatchSliceLimit + 1) + RawSegment(rest),
       "felie in afara fisierului vechi"},
      {"an empty segment", Header(0, 0, 0) + RawZstdFrame("") + good, "segment"},
      {"a segment over the limit", Header(0, 0, PatchSegmentLimit + 1) + RawZstdFrame(half), "segment"},
      {"a segment past the new file's end", good + RawSegment("x"), "segment"},
      {"a frame longer than its segment", Header(0, 0, half.size() - 1) + RawZstdFrame(half) + RawSegment(rest),
       "zstd"},
      {"a frame shorter than its segment", Header(0, 0, half.size() + 1) + RawZstdFrame(half) + RawSegment(rest),
       "segment scurt"},
      {"another tag", Header(0, 0, half.size(), "VRNX") + RawZstdFrame(half) + RawSegment(rest), "antet"},
      {"cut inside a header", good.substr(0, good.size() - RawSegment(rest).size() + 20), "antet trunchiat"},
      {"cut inside a frame", good.substr(0, good.size() - 100), "cadru trunchiat"},
      {"a frame of zstd's old format", Header(0, 0, 5) + "\x27\xb5\x2f\xfd" + std::string(20, '\0') + RawSegment(rest),
       "cadru"},
  };
  for (const auto& c : cases) {
    LogCapture case_log;
    EXPECT_EQ(Apply(c.patch), PatchResult::PatchFault) << c.what;
    ExpectNothingChanged(c.what);
    const std::vector<std::string> lines = case_log.Messages();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const std::string& l) {
                              return l.rfind("petic Data/arhiva.pak: " + std::string(c.fault) + " dupa ", 0) == 0;
                            }))
        << c.what << testing::PrintToString(lines);
  }

  // Well formed, but not the new file: too short, or other bytes. The output check refuses both.
  for (const std::string& wrong : {RawSegment(half), RawSegment(Pattern(new_content.size(), 9))}) {
    EXPECT_EQ(Apply(wrong), PatchResult::PatchFault);
    ExpectNothingChanged("the wrong result");
  }
  // No old file to read.
  LogCapture last_log;
  RemoveFile(OldFile());
  EXPECT_EQ(Apply(good), PatchResult::PatchFault);
  EXPECT_FALSE(PathExists(Target()));
  const std::vector<std::string> lines = last_log.Messages();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().rfind("petic Data/arhiva.pak: fisierul vechi nu se poate citi", 0) == 0) << lines.back();
}

// The player's close, or the halt of the download phase (another download failed), ends an
// application before its next segment: nothing is left, and the patch may be applied again.
TEST_F(PatchTest, AStopOrTheDownloadsHaltEndsTheApplicationAtTheNextSegment) {
  const std::string first = new_content.substr(0, 100000), second = new_content.substr(100000);
  const std::string patch = RawSegment(first, 0, 1000) + RawSegment(second);
  WriteBytes(dir / L"petic.zst", patch);
  static DownloadHalt halt;
  static bool by_halt;
  for (const bool halted : {false, true}) {
    SCOPED_TRACE(halted ? "the halt" : "the player's close");
    halt.raised = false;
    by_halt = halted;
    LogCapture case_log;
    OsCallsGuard guard;
    // The first segment's write is where the stop comes.
    OsCalls.write_all = [](File& file, const void* data, size_t size) {
      (by_halt ? halt.raised : CancelRequested) = true;
      return OsWriteAll(file, data, size);
    };
    EXPECT_EQ(ApplyPatch(dir / L"petic.zst", OldFile(), Target(), entry, memory, &halt), PatchResult::Stopped);
    CancelRequested = false;
    ExpectNothingChanged("stopped");
    const std::vector<std::string> lines = case_log.Messages();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "petic Data/arhiva.pak: oprit dupa 100000 octeti"), lines.end())
        << testing::PrintToString(lines);
  }
  halt.raised = false;
  ASSERT_EQ(ApplyPatch(dir / L"petic.zst", OldFile(), Target(), entry, memory, &halt), PatchResult::Made);
  EXPECT_EQ(ReadBytes(Target()), new_content);
}

#ifndef _WIN32
// `content` as one zstd frame compressed with `slice` as its prefix, as the publisher makes a
// segment; empty when the compressor fails.
std::string FrameFromSlice(const std::string& content, const std::string& slice) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 19);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, 20);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 1);
  ZSTD_CCtx_refPrefix(cctx, slice.data(), slice.size());
  std::string frame(ZSTD_compressBound(content.size()), '\0');
  const size_t n = ZSTD_compress2(cctx, frame.data(), frame.size(), content.data(), content.size());
  ZSTD_freeCCtx(cctx);
  frame.resize(ZSTD_isError(n) ? 0 : n);
  return frame;
}
#endif

TEST_F(PatchTest, ASegmentMadeFromItsSliceNeedsOnlyTheChanges) {
#ifdef _WIN32
  GTEST_SKIP() << "the Windows build's zstd has only the decoder; patches made by the publisher are applied "
                  "under Wine by the update-run tests";
#else
  // The new file is the old one with 3000 bytes inserted at 100000 and its last 1000 bytes replaced.
  std::string changed = old_content.substr(0, 100000) + Pattern(3000, 5) + old_content.substr(100000);
  changed.replace(changed.size() - 1000, 1000, Pattern(1000, 6));
  entry = EntryFor("Data/arhiva.pak", changed);
  const std::string frame = FrameFromSlice(changed, old_content);
  ASSERT_FALSE(frame.empty());
  EXPECT_LT(frame.size(), 6000u) << "the slice supplies everything but the changes";
  ASSERT_EQ(Apply(Header(0, old_content.size(), changed.size()) + frame), PatchResult::Made);
  EXPECT_EQ(ReadBytes(Target()), changed);
  RemoveFile(Target());

  // The same frame given another slice decodes to other bytes, which the output check refuses.
  // (Matches reach back from the slice's end: a slice that ends one byte sooner moves them all.)
  EXPECT_EQ(Apply(Header(0, old_content.size() - 1, changed.size()) + frame), PatchResult::PatchFault);
  ExpectNothingChanged("another slice");
#endif
}

// Another program cuts the old file shorter while a patch reads it: the patch fails as the patch's
// fault, so the whole file is fetched instead, and the next patch is applied as usual.
TEST_F(PatchTest, AnOldFileCutShorterWhileItIsReadIsThePatchsFault) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows refuses to cut a file that a view holds (Files.AViewOfAFileCutShorter… shows it), and "
                  "the Windows build's zstd has only the decoder";
#else
  // Segment 1 is stored whole; segment 2 is made from the old file, which the cut takes away.
  const std::string first = Pattern(50000, 7);
  const std::string second = old_content.substr(0, 200000) + Pattern(1000, 8);
  const std::string frame = FrameFromSlice(second, old_content);
  ASSERT_FALSE(frame.empty());
  const std::string patch = RawSegment(first) + Header(0, old_content.size(), second.size()) + frame;
  entry = EntryFor("Data/arhiva.pak", first + second);

  // The first write of the output (segment 1) is the moment the old file is cut to nothing.
  static std::wstring old_file;
  static bool cut;
  old_file = OldFile();
  cut = false;
  OsCallsGuard guard;
  OsCalls.write_all = [](File& file, const void* data, size_t size) {
    const bool written = OsWriteAll(file, data, size);
    if (!cut) {
      cut = true;
      std::filesystem::resize_file(std::filesystem::path(old_file), 0);
    }
    return written;
  };
  EXPECT_EQ(Apply(patch), PatchResult::PatchFault);
  EXPECT_TRUE(cut);
  EXPECT_FALSE(PathExists(Target()));
  EXPECT_FALSE(PathExists(Target() + L".tmp"));

  OsCalls.write_all = OsWriteAll;
  WriteBytes(OldFile(), old_content);
  ASSERT_EQ(Apply(patch), PatchResult::Made) << "the same memory, with a new decompressor";
  EXPECT_EQ(ReadBytes(Target()), first + second);
#endif
}

// ---- Which downloads come as patches ---------------------------------------------------------
namespace {
struct PatchChoiceTest : ::testing::Test {
  TempFolder game;
  Manifest manifest;
  std::vector<const ManifestEntry*> fetch, downloads;
  std::vector<PatchRoute> routes;
  uint64_t needed = 0, compressed = 0;
  bool hashed = false;

  void SetUp() override {
    SetLauncherPaths(game.path + L"VRN_Launcher.exe");
    FileCache.clear();
    ForgetFailedPatches();
  }
  void Put(const std::string& path, const std::string& content) {
    CreateFolderTree(ManifestPathToFileName("Data"));
    WriteBytes(ManifestPathToFileName(path), content);
  }
  void AddFile(const std::string& path, const std::string& content) { manifest.files.push_back(EntryFor(path, content)); }
  void AddPatch(const std::string& from, const std::string& to, uint64_t size) {
    // A name of its own for each patch: a patch given up is known by it.
    const std::string name = Sha256Hex(from + to + std::to_string(size));
    manifest.patches.push_back(ManifestPatch{Sha256Hex(from), Sha256Hex(to), name, size});
  }
  void Choose() {
    fetch.clear();
    for (const ManifestEntry& e : manifest.files) fetch.push_back(&e);
    downloads = {fetch.front()};
    needed = downloads[0]->size + downloads[0]->zst_size;
    compressed = downloads[0]->zst_size;
    hashed = ChoosePatches(manifest, fetch, downloads, routes, needed, compressed);
    ASSERT_EQ(routes.size(), 1u);
  }
};
}  // namespace

TEST_F(PatchChoiceTest, APatchFromTheFilesCurrentContentIsChosenWhenItIsSmaller) {
  const std::string v1 = Pattern(200000, 1), v2 = Pattern(210000, 2), v0 = Pattern(190000, 3);
  AddFile("Data/a.pak", v2);
  Put("Data/a.pak", v1);
  AddPatch(v0, v2, 100);   // from a version the player does not have
  AddPatch(v1, v2, 5000);
  AddPatch(v1, v2, 4000);  // the smaller of two
  Choose();
  ASSERT_NE(routes[0].patch, nullptr);
  EXPECT_EQ(routes[0].patch->zst_size, 4000u);
  EXPECT_EQ(routes[0].old_file, ManifestPathToFileName("Data/a.pak"));
  EXPECT_EQ(compressed, 4000u);
  EXPECT_EQ(needed, v2.size() + manifest.files[0].zst_size)
      << "the space check counts the new file and the whole .zst, which a patch given up brings";
  EXPECT_EQ(FileCache["data/a.pak"].sha256, Sha256Hex(v1)) << "the hash taken now is kept";
  EXPECT_TRUE(hashed) << "the cache has a new entry to save";

  // The cache's word, when the file's size and time match it, spares the hash.
  Put("Data/a.pak", Pattern(200000, 7));
  PathInfo info;
  ASSERT_TRUE(QueryPath(ManifestPathToFileName("Data/a.pak"), info));
  FileCache["data/a.pak"] = FileCacheEntry{info.size, info.mtime, Sha256Hex(v1)};
  Choose();
  EXPECT_NE(routes[0].patch, nullptr);
  EXPECT_FALSE(hashed);

  // A patch given up earlier in this process is not chosen again: the next smaller one is.
  NoteFailedPatch(routes[0], false);
  Choose();
  ASSERT_NE(routes[0].patch, nullptr);
  EXPECT_EQ(routes[0].patch->zst_size, 5000u);
  NoteFailedPatch(routes[0], false);
  Choose();
  EXPECT_EQ(routes[0].patch, nullptr);
  EXPECT_EQ(compressed, manifest.files[0].zst_size);
}

// Of several patches chosen, the space check holds back the largest saving: one of them given up
// brings its whole file instead.
TEST_F(PatchChoiceTest, TheSpaceNeededKeepsRoomForTheLargestPatchGivenUp) {
  const std::string a1 = Pattern(200000, 1), a2 = Pattern(210000, 2), b1 = Pattern(90000, 3), b2 = Pattern(95000, 4);
  AddFile("Data/a.pak", a2);
  AddFile("Data/b.pak", b2);
  Put("Data/a.pak", a1);
  Put("Data/b.pak", b1);
  AddPatch(a1, a2, 1000);
  AddPatch(b1, b2, 2000);
  fetch.clear();
  for (const ManifestEntry& e : manifest.files) fetch.push_back(&e);
  downloads = fetch;
  const ManifestEntry &a = manifest.files[0], &b = manifest.files[1];
  needed = a.size + a.zst_size + b.size + b.zst_size;
  compressed = a.zst_size + b.zst_size;
  ChoosePatches(manifest, fetch, downloads, routes, needed, compressed);
  ASSERT_NE(routes[0].patch, nullptr);
  ASSERT_NE(routes[1].patch, nullptr);
  EXPECT_EQ(compressed, 3000u);
  EXPECT_EQ(needed, a.size + b.size + 3000u + std::max(a.zst_size - 1000, b.zst_size - 2000));
}

// An old file that cannot be read loses its cache entry: the next check hashes it again rather
// than choosing a patch from what the cache said it held.
TEST_F(PatchChoiceTest, AnOldFileThatCannotBeHashedLosesItsCacheEntry) {
  const std::string v1 = Pattern(200000, 1), v2 = Pattern(210000, 2);
  AddFile("Data/a.pak", v2);
  Put("Data/a.pak", v1);
  AddPatch(v1, v2, 100);
  FileCache["data/a.pak"] = FileCacheEntry{1, 1, Sha256Hex(v1)};  // from before the file changed
  OsCallsGuard guard;
  OsCalls.read_some = [](File&, void*, uint32_t, uint32_t&) {
    SetLastErrorCode(ErrorGenFailure);  // a bad sector
    return false;
  };
  Choose();
  EXPECT_EQ(routes[0].patch, nullptr);
  EXPECT_EQ(FileCache.count("data/a.pak"), 0u);
  EXPECT_TRUE(hashed) << "the cache has changed, to be saved";
}

TEST_F(PatchChoiceTest, NoPatchWhenNoneFitsTheFileOrSavesBytes) {
  const std::string v1 = Pattern(200000, 1), v2 = Pattern(210000, 2);
  AddFile("Data/a.pak", v2);
  const uint64_t whole = manifest.files[0].zst_size;
  const struct {
    const char* what;
    bool present;
    std::string content;
    uint64_t patch_size;
  } cases[] = {
      {"the file is gone", false, "", 100},
      {"the player changed the file", true, Pattern(200000, 8), 100},
      {"the patch is no smaller", true, v1, whole},
  };
  for (const auto& c : cases) {
    manifest.patches.clear();
    AddPatch(v1, v2, c.patch_size);
    RemoveFile(ManifestPathToFileName("Data/a.pak"));
    FileCache.clear();
    if (c.present) Put("Data/a.pak", c.content);
    Choose();
    EXPECT_EQ(routes[0].patch, nullptr) << c.what;
    EXPECT_EQ(compressed, whole) << c.what;
  }
}

TEST_F(PatchChoiceTest, ASharedContentComesFromWhicheverFileHoldsThePatchesOldContent) {
  const std::string v1 = Pattern(200000, 1), v2 = Pattern(210000, 2);
  AddFile("Data/a.pak", v2);
  AddFile("Data/copie.pak", v2);
  Put("Data/a.pak", Pattern(1000, 4));
  Put("Data/copie.pak", v1);
  AddPatch(v1, v2, 100);
  Choose();
  ASSERT_NE(routes[0].patch, nullptr);
  EXPECT_EQ(routes[0].old_file, ManifestPathToFileName("Data/copie.pak"));
}

// ---- A download that comes as a patch --------------------------------------------------------
namespace {
struct PatchDownloadTest : NetTest {
  TempFolder game;
  const std::string old_content = Pattern(300000, 1);
  const std::string new_content = Pattern(250000, 2);
  ManifestEntry entry = EntryFor("Data/arhiva.pak", new_content);
  std::string patch_bytes = RawSegment(new_content.substr(0, 100000), 0, 100) + RawSegment(new_content.substr(100000));
  ManifestPatch patch;

  void SetUp() override {
    NetTest::SetUp();
    SetLauncherPaths(game.path + L"VRN_Launcher.exe");
    CreateFolderTree(DownloadDir);
    CreateFolderTree(served + L"f" + PathSeparator);
    WriteBytes(OldFile(), old_content);
    ForgetFailedPatches();
    patch = ManifestPatch{Sha256Hex(old_content), entry.sha256, Sha256Hex(patch_bytes), patch_bytes.size()};
    Store(entry.zst_sha256, RawZstdFrame(new_content));
    Store(patch.zst_sha256, patch_bytes);
  }
  std::wstring OldFile() const { return game / L"vechi.pak"; }
  void Store(const std::string& sha, const std::string& bytes) {
    WriteBytes(served + L"f" + PathSeparator + FromUtf8(sha) + L".zst", bytes);
  }
  int Fetch() {
    DownloadShare share;
    PatchRoute route{&patch, OldFile(), "vechi.pak"};
    return ReportFailure(share, DownloadFile(entry, share, &route));
  }
  size_t RequestsFor(const std::string& sha) {
    const std::vector<std::string> all = Requests();
    return static_cast<size_t>(
        std::count_if(all.begin(), all.end(), [&](const std::string& r) { return r.find(sha) != std::string::npos; }));
  }
  bool Logged(const std::string& line) {
    const std::vector<std::string> lines = LogLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};
}  // namespace

TEST_F(PatchDownloadTest, OnlyThePatchIsDownloadedAndTheOldFileIsOnlyRead) {
  WorkTotal = patch.zst_size;
  EXPECT_EQ(Fetch(), 0);
  EXPECT_EQ(ReadBytes(VerifiedFileName(entry)), new_content);
  EXPECT_EQ(ReadBytes(OldFile()), old_content);
  EXPECT_EQ(RequestsFor(patch.zst_sha256), 1u);
  EXPECT_EQ(RequestsFor(entry.zst_sha256), 0u);
  EXPECT_EQ(WorkDone.load(), patch.zst_size);
  EXPECT_EQ(WorkTotal.load(), patch.zst_size);
  EXPECT_EQ(FolderNames(DownloadDir), std::vector<std::wstring>{FromUtf8(entry.sha256) + L".nou"});
}

namespace {
// A disk that cannot bring in a page of the old file: its first read through the view faults as
// the system makes it fault.
void FaultingViewRead(const FileView& view, void (*)(void*), void*) { OsFaultInView(view, 50); }

// Another program holds the partial patch open without letting it be deleted.
std::wstring KeptPart;
uint32_t KeepPartialPatch(const std::wstring& path) {
  if (path != KeptPart) return OsRemoveFile(path);
  SetLastErrorCode(ErrorSharingViolation);
  return ErrorSharingViolation;
}
}  // namespace

// Each fault of a patch's own, or of its old file, is met at once: no wait, the whole file fetched
// instead, and the run goes on. When the old file was at fault, its cache entry goes once the
// downloads have returned, so that the next check hashes it instead of choosing the same patch.
TEST_F(PatchDownloadTest, EveryFaultOfThePatchFallsBackToTheWholeFile) {
  const struct {
    const char* what;
    std::string faults;  // the server's, for the patch only
    size_t patch_requests;
    const char* logged;  // after "petic Data/arhiva.pak"
    bool old_file_at_fault;
  } cases[] = {
      {"missing on the server", "", 1, ": lipseste de pe server", false},
      {"refused by the server (403, as object stores answer for a missing object)", "status=403", 1,
       ": serverul il refuza", false},
      {"refused by the server (401)", "status=401", 1, ": serverul il refuza", false},
      {"corrupt on the server", "", 2, nullptr, false},
      // One request that grows it, one answered 416 (a resume: tried again from byte 0 at once), one
      // that grows it no farther.
      {"shorter on the server than the manifest says", "", 3, ": serverul nu il da intreg", false},
      {"a 416 to every request", "status=416", 1, ": serverul nu il da intreg", false},
      // The resume's 416 is followed by one request from byte 0, which is a resume again when
      // the partial file cannot be removed: that one more 416 gives the patch up.
      {"a 416 to every resume, the partial patch kept by another program", "status=416", 2,
       ": serverul nu il da intreg", false},
      {"the old file changed", "", 1, ": felie in afara fisierului vechi dupa 0 octeti", true},
      {"the old file vanished", "", 1, nullptr, true},
      {"a page of the old file cannot be read", "", 1,
       ": fisierul vechi s-a scurtat sau nu se mai poate citi dupa 0 octeti", true},
  };
  for (const auto& c : cases) {
    const std::string what = c.what;
    SCOPED_TRACE(what);
    Store(patch.zst_sha256, patch_bytes);
    WriteBytes(OldFile(), old_content);
    ForgetFailedPatches();
    FileCache.clear();
    FileCache["vechi.pak"] = FileCacheEntry{old_content.size(), 1, Sha256Hex(old_content)};
    Serve(c.faults.empty() ? "" : c.faults + ",only=" + patch.zst_sha256 + ".zst");
    if (what == "missing on the server") RemoveFile(served + L"f" + PathSeparator + FromUtf8(patch.zst_sha256) + L".zst");
    if (what == "corrupt on the server") Store(patch.zst_sha256, patch_bytes.substr(0, 5000) + "!" + patch_bytes.substr(5001));
    if (what == "the old file changed") WriteBytes(OldFile(), old_content.substr(0, 50));
    if (what == "the old file vanished") RemoveFile(OldFile());
    if (what == "shorter on the server than the manifest says") Store(patch.zst_sha256, patch_bytes.substr(0, 1000));
    OsCalls.view_read = what == "a page of the old file cannot be read" ? FaultingViewRead : OsViewRead;
    const std::wstring patch_part = DownloadDir + FromUtf8(patch.zst_sha256) + L".zst.part";
    const bool part_kept = what == "a 416 to every resume, the partial patch kept by another program";
    if (part_kept) WriteBytes(patch_part, patch_bytes.substr(0, 100));
    KeptPart = patch_part;
    OsCalls.remove_file = part_kept ? KeepPartialPatch : OsRemoveFile;
    const std::string old_now = PathExists(OldFile()) ? ReadBytes(OldFile()) : "";
    const size_t patch_before = RequestsFor(patch.zst_sha256), whole_before = RequestsFor(entry.zst_sha256);
    WorkTotal = patch.zst_size;
    WorkDone = 0;
    RecordedSleeps.clear();
    EXPECT_EQ(Fetch(), 0);
    EXPECT_EQ(ReadBytes(VerifiedFileName(entry)), new_content);
    EXPECT_EQ(RequestsFor(patch.zst_sha256) - patch_before, c.patch_requests);
    EXPECT_EQ(RequestsFor(entry.zst_sha256) - whole_before, 1u);
    EXPECT_EQ(RecordedSleeps, std::vector<uint32_t>{}) << "no wait before the whole file";
    EXPECT_TRUE(Logged("petic Data/arhiva.pak: descarc fisierul intreg"));
    if (c.logged) EXPECT_TRUE(Logged(std::string("petic Data/arhiva.pak") + c.logged));
    EXPECT_EQ(WorkTotal.load(), patch.zst_size + entry.zst_size);
    EXPECT_EQ(WorkDone.load(), WorkTotal.load()) << "the progress ends full";
    if (PathExists(OldFile())) EXPECT_EQ(ReadBytes(OldFile()), old_now);
    OsCalls.remove_file = OsRemoveFile;
    if (part_kept) EXPECT_EQ(RemoveFile(patch_part), 0u) << "the partial patch was never removed";
    EXPECT_EQ(FolderNames(DownloadDir), std::vector<std::wstring>{FromUtf8(entry.sha256) + L".nou"});
    for (const std::string& line : LogLines()) EXPECT_EQ(line.find("EROARE"), std::string::npos) << line;
    EXPECT_EQ(ForgetDistrustedOldFiles(), c.old_file_at_fault);
    EXPECT_EQ(FileCache.count("vechi.pak"), c.old_file_at_fault ? 0u : 1u);
    RemoveFile(VerifiedFileName(entry));
  }
}

TEST_F(PatchDownloadTest, ADiskThatFailsIsADiskErrorNotAReasonToFetchTheWholeFile) {
  static std::atomic<intptr_t> output_handle;
  output_handle = -1;
  OsCalls.create_for_writing = [](const std::wstring& path, CreateMode mode, Share share, File& out) {
    const bool ok = OsCreateForWriting(path, mode, share, out);
    if (ok && path.size() > 8 && path.substr(path.size() - 8) == L".nou.tmp") output_handle = out.handle;
    return ok;
  };
  OsCalls.write_all = [](File& f, const void* data, size_t size) {
    if (f.handle == output_handle.load()) {
      SetLastErrorCode(ErrorDiskFull);
      return false;
    }
    return OsWriteAll(f, data, size);
  };
  EXPECT_EQ(Fetch(), ErrDisk);
  EXPECT_TRUE(Logged("EROARE 7: " + Utf8Text(TextId::DownloadFolderWrite)));
  EXPECT_EQ(RequestsFor(entry.zst_sha256), 0u);
  EXPECT_EQ(ReadBytes(OldFile()), old_content);
}
