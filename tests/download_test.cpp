// Downloads against a real HTTP server (and nginx): resuming, lying servers, retries with their
// waits, corruption, decompression limits and stops.
#include <gtest/gtest.h>
#define ZSTD_STATIC_LINKING_ONLY  // a decompressor with an allocator of the test's own
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "base/format.h"
#include "base/texts.h"
#include "net_fixture.h"
#include "platform/crypto.h"
#include "platform/errors.h"
#include "platform/http.h"
#include "update/decompress.h"
#include "update/download.h"
#include "update/download_dir.h"
#include "update/download_queue.h"
#include "update/transfer.h"
#include "ui/buttons.h"

namespace {
std::string Pattern(size_t size, int seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + i / 4093) & 0xff);
  return s;
}

bool Contains(const std::vector<std::string>& lines, const std::string& text) {
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}

// What follows `prefix` in each line that begins with it, in order.
std::vector<std::string> Matching(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& l : lines) {
    if (l.rfind(prefix, 0) == 0) out.push_back(l.substr(prefix.size()));
  }
  return out;
}

std::string Utf8(const std::wstring& w) { return ToUtf8(w); }

// A decompression's output while it is written.
bool IsOutputName(const std::wstring& path) { return path.size() > 8 && path.substr(path.size() - 8) == L".nou.tmp"; }
bool IsPartName(const std::wstring& path) { return path.size() > 9 && path.substr(path.size() - 9) == L".zst.part"; }

// The file each handle was last opened for writing, kept by a test's create_for_writing: the
// system hands a closed file's handle out again (Linux its lowest free descriptor), so a handle
// names a file only until the next open.
struct OpenedForWriting {
  std::mutex lock;
  std::map<intptr_t, std::wstring> paths;
  void Opened(intptr_t handle, const std::wstring& path) {
    std::lock_guard<std::mutex> hold(lock);
    paths[handle] = path;
  }
  std::wstring PathOf(intptr_t handle) {
    std::lock_guard<std::mutex> hold(lock);
    const auto it = paths.find(handle);
    return it == paths.end() ? std::wstring() : it->second;
  }
};
OpenedForWriting Opened;

// A create_for_writing that notes in Opened which file each handle is for.
bool CreateAndNote(const std::wstring& path, CreateMode mode, Share share, File& out) {
  const bool ok = OsCreateForWriting(path, mode, share, out);
  if (ok) Opened.Opened(out.handle, path);
  return ok;
}

// The handle is the decompression output's.
bool IsOutputHandle(const File& f) { return IsOutputName(Opened.PathOf(f.handle)); }

struct DownloadTest : NetTest {
  TempFolder game;
  std::string content, zst;
  ManifestEntry entry;
  DownloadMemory memory;

  void SetUp() override {
    NetTest::SetUp();
    SetLauncherPaths(game.path + L"VRN_Launcher.exe");
    CreateFolderTree(DownloadDir);
    Publish(Pattern(600000, 1));
  }
  // Puts `frames` on the server as the compressed form of `plain` and makes `entry` name it.
  void Publish(const std::string& plain, const std::string& frames = std::string()) {
    content = plain;
    zst = frames.empty() ? RawZstdFrame(plain) : frames;
    entry = ManifestEntry();
    entry.path = "Data/pachet.pak";
    entry.sha256 = Sha256Hex(content);
    entry.size = content.size();
    entry.zst_sha256 = Sha256Hex(zst);
    entry.zst_size = zst.size();
    CreateFolderTree(served + L"f" + PathSeparator);
    WriteBytes(served + L"f" + PathSeparator + FromUtf8(entry.zst_sha256) + L".zst", zst);
  }
  // One download with a share of its own, as the self-update makes it.
  int Fetch() {
    DownloadShare share;
    return ReportFailure(share, DownloadFile(entry, share));
  }
  std::wstring Part() const { return DownloadDir + FromUtf8(entry.zst_sha256) + L".zst.part"; }
  std::wstring Verified() const { return VerifiedFileName(entry); }
  std::string ServerPath() const { return "f/" + entry.zst_sha256 + ".zst"; }
  // The status texts logged, in order.
  std::vector<std::string> States() {
    std::vector<std::string> out;
    for (const std::string& l : LogLines()) {
      if (l.rfind("[stare] ", 0) == 0) out.push_back(l.substr(8));
    }
    return out;
  }
  // Bytes of body the test server sent in all.
  uint64_t BytesServed() {
    uint64_t total = 0;
    for (const std::string& r : Requests()) {
      const size_t at = r.find("sent=");
      if (at != std::string::npos) total += std::stoull(r.substr(at + 5));
    }
    return total;
  }
};

// The tests that hold for both ways a file is decompressed: a small file once it is complete, a
// large one while it still arrives.
struct DownloadBothWaysTest : DownloadTest, testing::WithParamInterface<size_t> {
  void SetUp() override {
    DownloadTest::SetUp();
    Publish(Pattern(GetParam(), 1));
  }
};
INSTANTIATE_TEST_SUITE_P(Sizes, DownloadBothWaysTest, testing::Values(size_t{600000}, size_t{5} << 20),
                         [](const testing::TestParamInfo<size_t>& info) {
                           return info.param < (size_t{4} << 20) ? std::string("Small") : std::string("Large");
                         });

const std::string DiskText = Utf8Text(TextId::DownloadFolderWrite);
const std::string CorruptText = Utf8Text(TextId::CorruptTwice);
}  // namespace

TEST_P(DownloadBothWaysTest, DownloadsVerifiesAndLeavesOnlyTheVerifiedFile) {
  WorkDone.store(1000);  // what other downloads of the run hold
  EXPECT_EQ(Fetch(), 0);
  EXPECT_EQ(ReadBytes(Verified()), content);
  EXPECT_EQ(FolderNames(DownloadDir), std::vector<std::wstring>{FromUtf8(entry.sha256) + L".nou"});
  EXPECT_EQ(WorkDone.load(), 1000 + entry.zst_size);
  const std::vector<std::string> requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].find("range=- cache=- status=200"), std::string::npos) << requests[0];
  EXPECT_TRUE(RecordedSleeps.empty());

  // Several frames one after another make one file.
  const std::string a = Pattern(200000, 2), b = Pattern(150000, 3);
  Publish(a + b, RawZstdFrame(a) + RawZstdFrame(b, 17));
  EXPECT_EQ(Fetch(), 0);
  EXPECT_EQ(ReadBytes(Verified()), a + b);
}

TEST_P(DownloadBothWaysTest, TheVerifiedFileIsFlushedBeforeItTakesItsName) {
  static std::vector<std::string> steps;
  steps.clear();
  OsCalls.flush_file = [](File& f) {
    steps.push_back("flush");
    return OsFlushFile(f);
  };
  OsCalls.move_replace = [](const std::wstring& from, const std::wstring& to, bool write_through) {
    steps.push_back(Utf8(from.substr(from.size() - 8)) + " -> " + Utf8(to.substr(to.size() - 4)) +
                    (write_through ? " durably" : ""));
    return OsMoveReplace(from, to, write_through);
  };
  EXPECT_EQ(Fetch(), 0);
  // Linux flushes inside the move too; what matters is a flush of the file before it is moved.
  ASSERT_GE(steps.size(), 2u);
  EXPECT_EQ(steps[0], "flush");
  EXPECT_NE(std::find(steps.begin(), steps.end(), ".nou.tmp -> .nou durably"), steps.end())
      << testing::PrintToString(steps);
}

TEST_P(DownloadBothWaysTest, AResumeAsksOnlyForTheMissingBytes) {
  // 40 % left by an earlier run.
  const uint64_t existing = entry.zst_size * 2 / 5;
  WriteBytes(Part(), zst.substr(0, existing));
  static uint64_t done_at_open;
  done_at_open = 0;
  OsCalls.create_for_writing = [](const std::wstring& path, CreateMode mode, Share share, File& out) {
    if (path.size() > 9 && path.substr(path.size() - 9) == L".zst.part") done_at_open = WorkDone.load();
    return OsCreateForWriting(path, mode, share, out);
  };
  WorkDone.store(500);
  EXPECT_EQ(Fetch(), 0);
  EXPECT_EQ(done_at_open, 500 + existing) << "progress starts where the partial file ends";
  EXPECT_EQ(ReadBytes(Verified()), content);
  const std::vector<std::string> requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].find("range=" + std::to_string(existing) + " "), std::string::npos) << requests[0];
  EXPECT_EQ(BytesServed(), entry.zst_size - existing) << "no byte is downloaded twice";
}

TEST_P(DownloadBothWaysTest, PartialFilesTheServerOrAnEarlierRunGotWrong) {
  // Ignoring Range: the file is written again from its first byte.
  WriteBytes(Part(), zst.substr(0, 1000));
  Serve("norange");
  EXPECT_EQ(Fetch(), 0);
  EXPECT_EQ(ReadBytes(Verified()), content);
  EXPECT_TRUE(Contains(LogLines(), "http: f/" + entry.zst_sha256 + ".zst fara Range (200) - de la 0"));
  RemoveFile(Verified());

  // Longer than the compressed file: thrown away, downloaded from byte 0.
  WriteBytes(Part(), zst + "surplus");
  Serve("");
  EXPECT_EQ(Fetch(), 0);
  EXPECT_EQ(ReadBytes(Verified()), content);
  RemoveFile(Verified());

  // Already complete: verified without asking the server.
  WriteBytes(Part(), zst);
  Serve("status=500");
  EXPECT_EQ(Fetch(), 0);
  EXPECT_EQ(ReadBytes(Verified()), content);
  RemoveFile(Verified());

  // More bytes than the file has: cut at its size.
  Serve("extra=5000");
  EXPECT_EQ(Fetch(), 0);
  EXPECT_EQ(ReadBytes(Verified()), content);

  std::vector<std::string> requests = Requests();
  ASSERT_EQ(requests.size(), 3u) << testing::PrintToString(requests);
  EXPECT_NE(requests[0].find("range=1000 cache=- status=200"), std::string::npos) << requests[0];
  EXPECT_NE(requests[1].find("range=- "), std::string::npos) << requests[1];
  EXPECT_EQ(FolderNames(DownloadDir), std::vector<std::wstring>{FromUtf8(entry.sha256) + L".nou"});
}

TEST_F(DownloadTest, AServerFileShorterThanTheManifestSaysEndsAfterSevenTries) {
  // The manifest names a longer file than the server has, and the partial file already holds
  // all the server has: the resume gets 416, the partial file goes, the next attempt brings the
  // same bytes again. That is no progress, however often it repeats.
  WriteBytes(Part(), zst);
  entry.zst_size = zst.size() + 100;
  OsCalls.sleep_ms = [](uint32_t ms) {
    RecordedSleeps.push_back(ms);
    if (RecordedSleeps.size() == 3000) CancelRequested = true;  // far past the seven tries' waits
  };
  EXPECT_EQ(Fetch(), ErrServer);
  EXPECT_TRUE(Contains(LogLines(), "EROARE 3: " + Utf8Text(TextId::ServerSendsNothing)));
  EXPECT_EQ(RecordedWaitMs(), 118000u) << "waits of 4, 8, 16, 30, 30 and 30 s";
  EXPECT_TRUE(Contains(LogLines(), "fara progres la f/" + entry.zst_sha256 + ".zst (" + std::to_string(zst.size()) +
                                       "/" + std::to_string(entry.zst_size) + ")"));
  const std::vector<std::string> requests = Requests();
  ASSERT_EQ(requests.size(), 7u) << testing::PrintToString(requests);
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_NE(requests[i].find(i % 2 == 0 ? "status=416" : "range=- cache=- status=200"), std::string::npos)
        << requests[i];
  }
  EXPECT_FALSE(PathExists(Verified()));
}

TEST_F(DownloadTest, ALineThatDropsKeepsGoingWhileEachDropBringsBytes) {
  // Every answer cut after 1 MiB: twenty drops, each with progress, deliver the whole file.
  Publish(Pattern(20u << 20, 6));
  Serve("cut=1048576:1000");
  EXPECT_EQ(Fetch(), 0);
  EXPECT_EQ(ReadBytes(Verified()), content);
  EXPECT_EQ(BytesServed(), entry.zst_size) << "no byte is downloaded twice";
  const size_t requests = Requests().size();
  EXPECT_GE(requests, 20u);
  EXPECT_TRUE(RecordedSleeps.empty()) << "a drop that brought bytes is resumed at once";
  RemoveFile(Verified());

  // Cut before the first byte: no progress, so the seventh failure ends it.
  Publish(Pattern(600000, 7));
  Serve("cut=0:1000");
  RecordSleeps();
  EXPECT_EQ(Fetch(), ErrServer);
  EXPECT_EQ(RecordedWaitMs(), 118000u);
  EXPECT_EQ(Requests().size() - requests, 7u);
  EXPECT_TRUE(Contains(LogLines(), "EROARE 3: " + Utf8Text(TextId::ConnectionBroken)));
}

TEST_F(DownloadTest, NetworkFailuresWaitLongerEachTimeUpToSixTimes) {
  const std::string downloading = Utf8Text(TextId::Downloading);
  // Six failures, then the download: waits of 4, 8, 16, 30, 30 and 30 s.
  Serve("drop=6");
  EXPECT_EQ(Fetch(), 0);
  EXPECT_EQ(ReadBytes(Verified()), content);
  EXPECT_EQ(RecordedWaitMs(), 118000u);
  std::vector<std::string> expected;
  for (int s : {4, 8, 16, 30, 30, 30}) {
    expected.push_back(Utf8Text(TextId::ResumeIn, s));
    expected.push_back(downloading);
  }
  EXPECT_EQ(States(), expected);

  // A seventh failure ends it.
  RemoveFile(Verified());
  RecordSleeps();
  Serve("drop=7");
  EXPECT_EQ(Fetch(), ErrServer);
  EXPECT_EQ(RecordedWaitMs(), 118000u);
  EXPECT_TRUE(Contains(LogLines(), "EROARE 3: " + Utf8Text(TextId::ConnectionBroken)));
  EXPECT_FALSE(PathExists(Verified()));
}

TEST_P(DownloadBothWaysTest, ACutBodyIsResumedWhereItStopped) {
  Serve("cut=100000:2");
  EXPECT_EQ(Fetch(), 0);
  EXPECT_EQ(ReadBytes(Verified()), content);
  EXPECT_EQ(BytesServed(), entry.zst_size) << "no byte is downloaded twice";
  const std::vector<std::string> requests = Requests();
  ASSERT_EQ(requests.size(), 3u) << testing::PrintToString(requests);
  EXPECT_NE(requests[1].find("range=100000 "), std::string::npos) << requests[1];
  EXPECT_NE(requests[2].find("range=200000 "), std::string::npos) << requests[2];
}

TEST_F(DownloadTest, ServerAnswersThatEndTheDownload) {
  // Busy twice, then the file: two waits of BusyPauseSeconds.
  Serve("busy=2");
  EXPECT_EQ(Fetch(), 0);
  EXPECT_EQ(RecordedWaitMs(), 2000u);
  RemoveFile(Verified());

  Serve("status=404");
  EXPECT_EQ(Fetch(), ErrServer);
  EXPECT_TRUE(Contains(LogLines(), "EROARE 3: " + Utf8Text(TextId::FileMissingOnServer, "Data/pachet.pak")));
  // A body that never grows the file: an empty file on the server that the manifest says is not.
  WriteBytes(served + L"f" + PathSeparator + FromUtf8(entry.zst_sha256) + L".zst", "");
  Serve("");
  RecordSleeps();
  EXPECT_EQ(Fetch(), ErrServer);
  EXPECT_EQ(RecordedWaitMs(), 118000u);
  EXPECT_TRUE(Contains(LogLines(), "EROARE 3: " + Utf8Text(TextId::ServerSendsNothing)));
}

TEST_P(DownloadBothWaysTest, CorruptDownloadsAreFetchedOnceMoreThenRefused) {
  const struct {
    const char* what;
    std::string faults;
    std::string frames;     // what the server holds instead of a good frame; empty: the good one
    uint64_t size_change;   // subtracted from the entry's size
    std::string log_line;   // logged for each failed verification
  } cases[] = {
      {"a flipped byte", "corrupt=5000", "", 0, "fisier corupt: Data/pachet.pak (sha .zst "},
      {"a window over 128 MiB", "", RawZstdFrame(content, 28), 0,
       "zstd: Frame requires too much memory for decoding"},
      {"one byte too many", "", "", 1, "fisier corupt: Data/pachet.pak (sha .zst "},
      {"the wrong content", "", RawZstdFrame(Pattern(content.size(), 9)), 0,
       "decompresie Data/pachet.pak: marime " + std::to_string(content.size()) + "/" + std::to_string(content.size())},
  };
  for (const auto& c : cases) {
    Publish(content, c.frames);
    entry.size -= c.size_change;
    Serve(c.faults);
    RecordSleeps();
    const size_t logged_before = LogLines().size();
    EXPECT_EQ(Fetch(), ErrCorrupt) << c.what;
    EXPECT_TRUE(FolderNames(DownloadDir).empty()) << c.what << ": nothing is kept";
    std::vector<std::string> lines = LogLines();
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(logged_before));
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& l) { return l.rfind(c.log_line, 0) == 0; }),
              2)
        << c.what << testing::PrintToString(lines);
    EXPECT_TRUE(Contains(lines, "EROARE 4: " + CorruptText)) << c.what;
    EXPECT_TRUE(RecordedSleeps.empty()) << c.what << ": a corrupt file is fetched again at once";
  }
}

TEST_P(DownloadBothWaysTest, AStopKeepsEveryByteAlreadyDownloaded) {
  // Within one read: the partial file keeps what was written.
  static uint64_t written;
  written = 0;
  OsCalls.write_all = [](File& f, const void* data, size_t size) {
    written += size;
    CancelRequested = true;
    return OsWriteAll(f, data, size);
  };
  EXPECT_EQ(Fetch(), ErrStopped);
  EXPECT_GT(written, 0u);
  EXPECT_EQ(ReadBytes(Part()), zst.substr(0, static_cast<size_t>(written)));
  for (const std::string& line : LogLines()) EXPECT_EQ(line.find("EROARE"), std::string::npos) << line;

  // During decompression: the complete, checked download stays for the next run.
  CancelRequested = false;
  WriteBytes(Part(), zst);
  EXPECT_EQ(Fetch(), ErrStopped);
  EXPECT_EQ(ReadBytes(Part()), zst);
  EXPECT_EQ(FolderNames(DownloadDir), std::vector<std::wstring>{FromUtf8(entry.zst_sha256) + L".zst.part"});
  OsCalls.write_all = OsWriteAll;
  CancelRequested = false;
  EXPECT_EQ(Fetch(), 0);
  EXPECT_EQ(ReadBytes(Verified()), content);
  EXPECT_TRUE(Requests().size() == 1u) << "the next run downloads nothing again";
}

TEST_F(DownloadTest, ALargeFileIsDecompressedWhileItArrives) {
  // The transfer holds back the last piece of the file until some of its output has been written
  // (for at most 20 s): a decompression that waited for the whole file would have written none.
  Publish(Pattern(size_t{8} << 20, 3));
  static std::atomic<uint64_t> part_bytes, output_bytes;
  static uint64_t whole;
  static bool output_before_end;
  Opened.paths.clear();
  part_bytes = 0;
  output_bytes = 0;
  whole = entry.zst_size;
  output_before_end = false;
  OsCalls.create_for_writing = CreateAndNote;
  OsCalls.write_all = [](File& f, const void* data, size_t size) {
    if (IsOutputHandle(f)) {
      output_bytes += size;
    } else if ((part_bytes += size) == whole) {
      for (int i = 0; i < 20000 && output_bytes.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      output_before_end = output_bytes.load() > 0;
    }
    return OsWriteAll(f, data, size);
  };
  EXPECT_EQ(Fetch(), 0);
  EXPECT_TRUE(output_before_end);
  EXPECT_EQ(output_bytes.load(), entry.size);
  EXPECT_EQ(ReadBytes(Verified()), content);
  EXPECT_EQ(FolderNames(DownloadDir), std::vector<std::wstring>{FromUtf8(entry.sha256) + L".nou"});
}

TEST_F(DownloadTest, AStreamLeftUnfinishedLeavesNothingForTheNextFile) {
  // One decompressor serves file after file: however a stream ended, the next file starts afresh.
  const std::wstring source = DownloadDir + L"sursa.zst";
  const std::string large = Pattern(1500000, 4);  // more than one read of the source
  const struct {
    const char* what;
    std::string plain, frames;
    bool stop;  // a stop at the first write of output
  } cases[] = {
      {"a frame cut short", content, RawZstdFrame(content).substr(0, 300000), false},
      {"a window over 128 MiB", content, RawZstdFrame(content, 28), false},
      {"a stop in the middle of a frame", large, RawZstdFrame(large), true},
  };
  for (const auto& c : cases) {
    Publish(c.plain, c.frames);
    WriteBytes(source, zst);
    if (c.stop) {
      OsCalls.write_all = [](File& f, const void* data, size_t size) {
        CancelRequested = true;
        return OsWriteAll(f, data, size);
      };
    }
    EXPECT_EQ(DecompressAndVerify(source, Verified(), entry, memory), c.stop ? Decompressed::Stopped : Decompressed::BadData) << c.what;
    OsCalls.write_all = OsWriteAll;
    CancelRequested = false;

    Publish(Pattern(300000, 5));
    WriteBytes(source, zst);
    EXPECT_EQ(DecompressAndVerify(source, Verified(), entry, memory), Decompressed::Made) << c.what;
    EXPECT_EQ(ReadBytes(Verified()), content) << c.what;
    RemoveFile(Verified());
  }
}

TEST_P(DownloadBothWaysTest, AFailedWriteIsADiskError) {
  // Whatever write fails, the download folder's error comes at once: the file is not fetched
  // again as if it were corrupt. A complete download stays for the next run.
  static int fault;
  enum { EveryWrite, OutputWrites, OutputFlush };
  OsCalls.create_for_writing = CreateAndNote;
  OsCalls.write_all = [](File& f, const void* data, size_t size) {
    if (fault == EveryWrite || (fault == OutputWrites && IsOutputHandle(f))) {
      SetLastErrorCode(ErrorDiskFull);
      return false;
    }
    return OsWriteAll(f, data, size);
  };
  OsCalls.flush_file = [](File& f) { return fault == OutputFlush && IsOutputHandle(f) ? false : OsFlushFile(f); };
  const struct {
    const char* what;
    int fault;
  } cases[] = {{"every write", EveryWrite}, {"the output's writes", OutputWrites}, {"the output's flush", OutputFlush}};
  for (const auto& c : cases) {
    fault = c.fault;
    Opened.paths.clear();
    const size_t requests_before = Requests().size();
    const uint64_t served_before = BytesServed();
    const size_t logged_before = LogLines().size();
    EXPECT_EQ(Fetch(), ErrDisk) << c.what;
    std::vector<std::string> lines = LogLines();
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(logged_before));
    EXPECT_TRUE(Contains(lines, "EROARE 7: " + DiskText)) << c.what << testing::PrintToString(lines);
    EXPECT_EQ(Requests().size() - requests_before, 1u) << c.what;
    EXPECT_LE(BytesServed() - served_before, entry.zst_size) << c.what;
    for (const std::wstring& n : FolderNames(DownloadDir)) {
      EXPECT_EQ(n, FromUtf8(entry.zst_sha256) + L".zst.part") << c.what << ": only the download is kept";
    }
    if (c.fault == OutputFlush) EXPECT_EQ(ReadBytes(Part()), zst) << c.what;
    RemoveFile(Part());
  }
}

TEST_P(DownloadBothWaysTest, MemoryTheSystemRefusesKeepsTheVerifiedDownload) {
  // The run's one decompressor gets no memory for its window. That is not the file's fault: it is
  // not fetched again, the error comes at once, and the verified download stays for the next run.
  bool refuse = false;
  const ZSTD_customMem allocator{[](void* refusing, size_t size) { return *static_cast<bool*>(refusing) ? nullptr : malloc(size); },
                                 [](void*, void* block) { free(block); }, &refuse};
  auto memory_set = std::make_unique<DownloadMemory>();
  memory_set->decoder = ZSTD_createDCtx_advanced(allocator);
  ASSERT_TRUE(memory_set->decoder);
  refuse = true;
  {
    DownloadShare share;
    share.memory.limit = 1;
    share.memory.made = 1;
    share.memory.idle.push_back(std::move(memory_set));
    EXPECT_EQ(ReportFailure(share, DownloadFile(entry, share)), ErrDisk);
  }
  EXPECT_TRUE(Contains(LogLines(), "zstd: Allocation error : not enough memory"));
  EXPECT_TRUE(Contains(LogLines(), "EROARE 7: " + Utf8Text(TextId::CannotReadDownloads)));
  EXPECT_EQ(FolderNames(DownloadDir), std::vector<std::wstring>{FromUtf8(entry.zst_sha256) + L".zst.part"});
  EXPECT_TRUE(ReadBytes(Part()) == zst) << "the download is kept whole";
  // With memory, the next run makes the file from it without asking the server again.
  EXPECT_EQ(Fetch(), 0);
  EXPECT_EQ(ReadBytes(Verified()), content);
  EXPECT_EQ(Requests().size(), 1u);
}

TEST_P(DownloadBothWaysTest, AHaltDuringDecompressionKeepsTheCompleteDownload) {
  // Another download failed while this one is decompressed: it ends within one read of its
  // source, and its complete download stays for the next run.
  static DownloadHalt* halt;
  static std::atomic<uint64_t> part_bytes;
  static uint64_t whole;
  OsCalls.create_for_writing = CreateAndNote;
  // The first output write waits for the download's last byte (for at most 20 s), then the halt.
  OsCalls.write_all = [](File& f, const void* data, size_t size) {
    if (!IsOutputHandle(f)) {
      part_bytes += size;
    } else {
      for (int i = 0; i < 20000 && part_bytes.load() < whole; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      halt->raised.store(true);
    }
    return OsWriteAll(f, data, size);
  };
  for (bool complete_before : {true, false}) {
    const char* what = complete_before ? "complete before" : "arriving";
    DownloadShare share;
    halt = &share.halt;
    Opened.paths.clear();
    whole = entry.zst_size;
    part_bytes = complete_before ? whole : 0;
    if (complete_before) {
      WriteBytes(Part(), zst);
    } else {
      RemoveFile(Part());
    }
    EXPECT_EQ(DownloadFile(entry, share), ErrStopped) << what;
    EXPECT_EQ(ReadBytes(Part()), zst) << what;
    EXPECT_EQ(FolderNames(DownloadDir), std::vector<std::wstring>{FromUtf8(entry.zst_sha256) + L".zst.part"}) << what;
  }
  EXPECT_EQ(Requests().size(), 1u);
}

TEST_F(DownloadTest, ALargeFileFoundCorruptWhileItArrivesIsStartedOverAtOnce) {
  // The third block's header is flipped in the first answer (a reserved block type): the
  // decompression finds it while the file arrives, and the rest of that answer is not fetched.
  Publish(Pattern(size_t{5} << 20, 8));
  const uint64_t third_block = 6 + 2 * (131072 + 3);
  Serve("corrupt=" + std::to_string(third_block) + ":1,rate=4000000");
  static std::atomic<uint64_t> part_bytes;
  static std::atomic<bool> output_gone;
  part_bytes = 0;
  output_gone = false;
  OsCalls.remove_file = [](const std::wstring& path) {
    if (IsOutputName(path)) output_gone = true;
    return OsRemoveFile(path);
  };
  // At 2 MiB the transfer waits (for at most 20 s) until the decompression has given up.
  OsCalls.write_all = [](File& f, const void* data, size_t size) {
    const uint64_t before = part_bytes.fetch_add(size);
    if (before < (2u << 20) && before + size >= (2u << 20)) {
      for (int i = 0; i < 20000 && !output_gone.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return OsWriteAll(f, data, size);
  };
  EXPECT_EQ(Fetch(), 0);
  EXPECT_EQ(ReadBytes(Verified()), content);
  EXPECT_EQ(Requests().size(), 2u);
  EXPECT_LT(BytesServed(), 2 * entry.zst_size) << "the corrupt answer was not fetched to its end";
  EXPECT_TRUE(Contains(LogLines(), "fisier corupt: Data/pachet.pak (decompresia a esuat inainte de sfarsitul descarcarii)"));
  EXPECT_TRUE(RecordedSleeps.empty());
}

TEST_F(DownloadTest, ALargeFileGivesItsDecompressionMemoryBackForEveryWait) {
  // Two fifths of a large file came in an earlier run, so that the attempt's background
  // decompression has bytes and takes memory at once; the attempt fails, and a wait follows. In
  // each step of it, once that decompression took its memory or its threads ended, every set of
  // the share's memory is free: a wait of seconds or minutes holds none from the other downloads.
  Publish(Pattern(size_t{5} << 20, 6));
  static DecompressionMemory* pool;
  static std::atomic<int> threads_alive;
  static std::atomic<bool> output_made;
  static int steps, held_in_steps;
  OsCalls.start_thread = [](std::function<void()> body) {
    ++threads_alive;
    if (OsStartThread([body = std::move(body)] {
          body();
          --threads_alive;
        })) {
      return true;
    }
    --threads_alive;
    return false;
  };
  OsCalls.create_for_writing = [](const std::wstring& path, CreateMode mode, Share share, File& out) {
    if (IsPartName(path)) output_made = false;  // a new attempt, with a new decompression
    if (IsOutputName(path)) output_made = true;
    return OsCreateForWriting(path, mode, share, out);
  };
  OsCalls.sleep_ms = [](uint32_t ms) {
    RecordedSleeps.push_back(ms);
    for (int i = 0; i < 20000 && !output_made.load() && threads_alive.load() > 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::lock_guard<std::mutex> hold(pool->lock);
    ++steps;
    if (static_cast<int>(pool->idle.size()) + pool->limit - pool->made != pool->limit) ++held_in_steps;
  };
  const struct {
    const char* what;
    std::string faults;
  } cases[] = {{"a retry after a dropped connection", "drop=1"}, {"a busy pause", "busy=1"}};
  for (const auto& c : cases) {
    WriteBytes(Part(), zst.substr(0, zst.size() * 2 / 5));
    Serve(c.faults);
    RecordedSleeps.clear();
    steps = 0;
    held_in_steps = 0;
    threads_alive = 0;
    output_made = false;
    DownloadShare share;
    pool = &share.memory;
    EXPECT_EQ(ReportFailure(share, DownloadFile(entry, share)), 0) << c.what;
    EXPECT_EQ(ReadBytes(Verified()), content) << c.what;
    EXPECT_GT(steps, 0) << c.what;
    EXPECT_EQ(held_in_steps, 0) << c.what << ": steps of the wait while a decompression held memory, of " << steps;
    RemoveFile(Verified());
  }
}

TEST_F(DownloadTest, AFrameWithALargeWindowIsDecompressedOnceVerified) {
  // A window of 32 MiB: more than bytes not yet checked may ask for, within what a verified file
  // may. Nothing of it is decompressed before its last byte came and its hash was right; then it
  // is, from the file, fetched once.
  const std::string plain = Pattern(size_t{5} << 20, 4);
  Publish(plain, RawZstdFrame(plain, 25));
  static std::atomic<uint64_t> part_bytes, output_bytes;
  static std::atomic<bool> output_gone;
  static uint64_t whole;
  static bool output_before_end;
  Opened.paths.clear();
  part_bytes = 0;
  output_bytes = 0;
  output_gone = false;
  whole = entry.zst_size;
  output_before_end = false;
  OsCalls.create_for_writing = CreateAndNote;
  OsCalls.remove_file = [](const std::wstring& path) {
    if (IsOutputName(path)) output_gone = true;
    return OsRemoveFile(path);
  };
  // The last piece waits (for at most 20 s) until the background decompression wrote output or
  // gave up.
  OsCalls.write_all = [](File& f, const void* data, size_t size) {
    if (IsOutputHandle(f)) {
      output_bytes += size;
    } else if ((part_bytes += size) == whole) {
      for (int i = 0; i < 20000 && output_bytes.load() == 0 && !output_gone.load(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      output_before_end = output_bytes.load() > 0;
    }
    return OsWriteAll(f, data, size);
  };
  EXPECT_EQ(Fetch(), 0);
  EXPECT_FALSE(output_before_end);
  EXPECT_EQ(ReadBytes(Verified()), content);
  EXPECT_EQ(Requests().size(), 1u);
  EXPECT_EQ(BytesServed(), entry.zst_size);
  EXPECT_TRUE(Contains(LogLines(), "decompresie Data/pachet.pak: fereastra peste 8 MiB, o fac dupa verificare"));
}

TEST_P(DownloadBothWaysTest, NginxResumesWithRangeAndAnswers416) {
  ServeWithNginx();
  const uint64_t existing = entry.zst_size / 3;
  WriteBytes(Part(), zst.substr(0, existing));
  EXPECT_EQ(Fetch(), 0);
  EXPECT_EQ(ReadBytes(Verified()), content);
  EXPECT_FALSE(Contains(LogLines(), "http: f/" + entry.zst_sha256 + ".zst fara Range (200) - de la 0"));

  // A partial file that already holds all nginx has, for a manifest that names more: 416.
  RemoveFile(Verified());
  WriteBytes(Part(), zst);
  entry.zst_size += 10;
  OsCalls.sleep_ms = [](uint32_t ms) {
    RecordedSleeps.push_back(ms);
    if (RecordedSleeps.size() == 3000) CancelRequested = true;  // far past the seven tries' waits
  };
  EXPECT_EQ(Fetch(), ErrServer);
  EXPECT_EQ(RecordedWaitMs(), 118000u);
  EXPECT_TRUE(Contains(LogLines(), "fara progres la f/" + entry.zst_sha256 + ".zst (" + std::to_string(zst.size()) +
                                       "/" + std::to_string(entry.zst_size) + ")"));
}

TEST(DecompressionMemoryTest, AWaitForMemoryEndsAtAStopAndTheLastSetIsKeptForCompleteFiles) {
  // Limit two, one set in use: a file still arriving may not take the other; a complete one may.
  DecompressionMemory pool;
  std::unique_ptr<DownloadMemory> held = TakeMemory(pool, nullptr);
  ASSERT_TRUE(held);
  std::atomic<bool> growing{true}, called_off{true};
  EXPECT_FALSE(TakeMemory(pool, nullptr, &called_off, &growing)) << "the last set is not for a growing file";
  growing = false;
  std::unique_ptr<DownloadMemory> second = TakeMemory(pool, nullptr, &called_off, &growing);
  EXPECT_TRUE(second) << "once complete, it may take the last";
  // Both in use: a complete file waits, but not past a halt or the player's close.
  DownloadHalt halt;
  halt.raised = true;
  EXPECT_FALSE(TakeMemory(pool, &halt));
  CancelRequested = true;
  EXPECT_FALSE(TakeMemory(pool, nullptr));
  CancelRequested = false;
  ReturnMemory(pool, std::move(second));
  ReturnMemory(pool, std::move(held));
}

// ---- Several downloads in flight ------------------------------------------------------------
namespace {
struct DownloadQueueTest : DownloadTest {
  std::vector<ManifestEntry> entries;
  std::vector<std::string> contents;

  // Puts `count` files of `size` bytes on the server (all but those in `missing`) and lists them.
  void PublishMany(int count, size_t size, std::vector<int> missing = {}, int seed = 20) {
    entries.clear();
    contents.clear();
    for (int i = 0; i < count; ++i) {
      Publish(Pattern(size, seed + i));
      entry.path = "Data/pachet" + std::to_string(i) + ".pak";
      if (std::find(missing.begin(), missing.end(), i) != missing.end()) {
        RemoveFile(served + L"f" + PathSeparator + FromUtf8(entry.zst_sha256) + L".zst");
      }
      entries.push_back(entry);
      contents.push_back(content);
    }
  }
  int FetchAll(int connections) {
    std::vector<const ManifestEntry*> list;
    for (const ManifestEntry& e : entries) list.push_back(&e);
    return DownloadAll(list, connections);
  }
  std::wstring PartOf(const ManifestEntry& e) const { return DownloadDir + FromUtf8(e.zst_sha256) + L".zst.part"; }
  size_t Errors() {
    const std::vector<std::string> lines = LogLines();
    return static_cast<size_t>(
        std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("EROARE", 0) == 0; }));
  }
};
}  // namespace

TEST_F(DownloadQueueTest, FourDownloadsAreInFlightAtOnceAndEveryByteComesOnce) {
  PublishMany(9, 300000);
  // Each answer waits until four requests were in flight at once: only four downloads that are
  // truly in flight together get past it.
  Serve("gate=4");
  EXPECT_EQ(FetchAll(4), 0);
  EXPECT_EQ(TestServerPeak(name), 4);
  uint64_t total = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(ReadBytes(VerifiedFileName(entries[i])), contents[i]) << i;
    total += entries[i].zst_size;
  }
  EXPECT_EQ(WorkDone.load(), total) << "every complete download stays counted";
  EXPECT_EQ(BytesServed(), total) << "no byte is downloaded twice";
  EXPECT_EQ(Requests().size(), entries.size());
  EXPECT_TRUE(Contains(LogLines(), "descarcare: 4 conexiuni"));
  EXPECT_EQ(Errors(), 0u);
}

// Each download in flight keeps its connection for the next file: many small files at four
// connections open four connections, not one per file. Windows logs no count (WinHTTP keeps its
// pool to itself).
TEST_F(DownloadQueueTest, ManySmallFilesUseAsManyConnectionsAsAreInFlight) {
  PublishMany(80, 3000);
  ServeWithNginx();
  EXPECT_EQ(FetchAll(4), 0);
  for (size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(ReadBytes(VerifiedFileName(entries[i])), contents[i]) << i;
  const std::vector<std::string> counts = Matching(LogLines(), "descarcare: conexiuni deschise: ");
  if (PlatformTag() == 2) {
    EXPECT_TRUE(counts.empty()) << testing::PrintToString(counts);
    return;
  }
  ASSERT_EQ(counts.size(), 1u) << testing::PrintToString(LogLines());
  const int opened = std::stoi(counts[0]);
  EXPECT_GE(opened, 1);
  EXPECT_LE(opened, 4);
  EXPECT_EQ(Errors(), 0u);

  // A body cut short closes its connection; the transfer goes on on a new one, and the others
  // keep theirs.
  for (const ManifestEntry& e : entries) RemoveFile(VerifiedFileName(e));
  for (const ManifestEntry& e : entries) RemoveFile(PartOf(e));
  ASSERT_GT(entries[5].zst_size, 1000u);
  Serve("cut=1000,only=" + entries[5].zst_sha256 + ".zst");
  EXPECT_EQ(FetchAll(4), 0);
  for (size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(ReadBytes(VerifiedFileName(entries[i])), contents[i]) << i;
  EXPECT_EQ(BytesServed(), [&] {
    uint64_t total = 0;
    for (const ManifestEntry& e : entries) total += e.zst_size;
    return total;
  }()) << "the cut file resumed where it stopped";
  const std::vector<std::string> after_cut = Matching(LogLines(), "descarcare: conexiuni deschise: ");
  ASSERT_EQ(after_cut.size(), 2u) << testing::PrintToString(LogLines());
  EXPECT_GE(std::stoi(after_cut[1]), 2);
  EXPECT_LE(std::stoi(after_cut[1]), 5);
}

TEST_F(DownloadQueueTest, OneConnectionFetchesTheListInItsOrder) {
  PublishMany(4, 100000);
  EXPECT_EQ(FetchAll(1), 0);
  EXPECT_EQ(TestServerPeak(name), 1);
  const std::vector<std::string> requests = Requests();
  ASSERT_EQ(requests.size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_NE(requests[i].find(entries[i].zst_sha256), std::string::npos) << i << ": " << requests[i];
  }
  EXPECT_TRUE(Contains(LogLines(), "descarcare: 1 conexiuni"));
}

TEST_F(DownloadQueueTest, TheFirstFailureStopsTheOthersWhichKeepTheirPartialFiles) {
  // The first file is missing on the server; the others, partly there from an earlier run, come
  // slowly, all four requests at once. Each is longer than two pieces of a body (WinHTTP under
  // Wine hands over 256 KiB at a time), so that a transfer that goes on to its end shows.
  PublishMany(4, 1200000, {0});
  for (size_t i = 1; i < entries.size(); ++i) {
    const std::string served_zst = ReadBytes(served + L"f" + PathSeparator + FromUtf8(entries[i].zst_sha256) + L".zst");
    WriteBytes(PartOf(entries[i]), served_zst.substr(0, 200000));
  }
  Serve("gate=4,rate=200000");
  EXPECT_EQ(FetchAll(4), ErrServer);
  EXPECT_EQ(Errors(), 1u) << "only the first failure is reported";
  EXPECT_TRUE(Contains(LogLines(), "EROARE 3: " + Utf8Text(TextId::FileMissingOnServer, entries[0].path)));
  for (size_t i = 1; i < entries.size(); ++i) {
    const uint64_t kept = ReadBytes(PartOf(entries[i])).size();
    EXPECT_GE(kept, 200000u) << i << ": what an earlier run fetched stays";
    EXPECT_LT(kept, entries[i].zst_size) << i << ": stopped within its transfer, not at its end";
    EXPECT_FALSE(PathExists(VerifiedFileName(entries[i]))) << i;
  }
}

TEST_F(DownloadQueueTest, OneDownloadAtATimeMakesEveryBusyAnswerAPause) {
  // Three files, eight busy answers each, one connection: each answer comes to a request sent
  // after the last pause ended, so each begins a pause of its own, and the 21st ends the run
  // (20 with --auto).
  LaunchOptions.AutoMode = true;
  PublishMany(3, 100000);
  Serve("busy=8");
  EXPECT_EQ(FetchAll(1), ErrServer);
  EXPECT_EQ(Errors(), 1u);
  EXPECT_TRUE(Contains(LogLines(), "EROARE 3: " + Utf8Text(TextId::ServerBusy)));
  const std::vector<std::string> requests = Requests();
  const auto answered = [&](const char* status) {
    return std::count_if(requests.begin(), requests.end(),
                         [&](const std::string& r) { return r.find(status) != std::string::npos; });
  };
  EXPECT_EQ(answered("status=503"), 21);
  EXPECT_EQ(answered("status=200"), 2) << "the first two files came after their eight pauses";
  EXPECT_EQ(RecordedWaitMs(), 20000u) << "twenty pauses of a second before the 21st answer";
  const std::vector<std::string> states = States();
  EXPECT_EQ(std::count(states.begin(), states.end(), Utf8Text(TextId::BusyRetry, 1)), 20);
}

TEST_F(DownloadQueueTest, BusyAnswersToRequestsInFlightTogetherAreOnePause) {
  // Every download's request is in flight before the first answer comes (the server holds each
  // answer until all are), and all are busy: one pause. After it one download tries first; the
  // others go once it got an answer that is not busy.
  LaunchOptions.AutoMode = true;  // a limit of 20 pauses
  const struct {
    int connections;
    int busy;    // busy answers per file
    int pauses;  // the pauses the run sits out
  } cases[] = {
      {4, 1, 1},
      {16, 1, 1},
  };
  for (const auto& c : cases) {
    const std::string what = std::to_string(c.connections) + " connections";
    PublishMany(c.connections, 100000, {}, 60 + c.connections);
    Serve("gate=" + std::to_string(c.connections) + ",busy=" + std::to_string(c.busy));
    // The waiting downloads look every 100 ms: recorded, with a moment given to the others.
    RecordedSleeps.clear();
    OsCalls.sleep_ms = [](uint32_t ms) {
      {
        std::lock_guard<std::mutex> hold(RecordedSleepsLock);
        RecordedSleeps.push_back(ms);
      }
      std::this_thread::yield();
    };
    const size_t requests_before = Requests().size();
    const size_t logged_before = LogLines().size();
    EXPECT_EQ(FetchAll(c.connections), 0) << what;
    for (size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(ReadBytes(VerifiedFileName(entries[i])), contents[i]) << what;
    const std::vector<std::string> requests = Requests();
    EXPECT_EQ(std::count_if(requests.begin() + static_cast<std::ptrdiff_t>(requests_before), requests.end(),
                            [](const std::string& r) { return r.find("status=503") != std::string::npos; }),
              c.connections * c.busy)
        << what;
    std::vector<std::string> lines = LogLines();
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(logged_before));
    std::vector<std::string> pauses;
    for (const std::string& l : lines) {
      if (l.rfind("descarcare: serverul e ocupat, pauza ", 0) == 0) pauses.push_back(l);
    }
    ASSERT_EQ(pauses.size(), static_cast<size_t>(c.pauses)) << what << testing::PrintToString(lines);
    EXPECT_EQ(pauses.back(), "descarcare: serverul e ocupat, pauza " + std::to_string(c.pauses) + " din 20") << what;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[stare] " + Utf8Text(TextId::BusyRetry, 1)), c.pauses) << what;
    EXPECT_EQ(Errors(), 0u) << what;
  }
}

TEST_F(DownloadQueueTest, AFailureIsTheLastStatusWhateverTheOthersWereDoing) {
  // The first file is missing on the server and fails as soon as all four requests are in flight;
  // the answers to the others come half a second later and would start a wait: a retry after a
  // broken connection, or a busy pause. The run ends on the failure's text, and nothing is
  // published after the halt.
  const struct {
    const char* what;
    std::string others;  // the faults of the other files
  } cases[] = {
      {"a retry wait", "drop=1"},
      {"a busy pause", "busy=1"},
  };
  for (const auto& c : cases) {
    PublishMany(4, 300000, {0}, c.others[0] == 'd' ? 80 : 90);
    // A scenario of the case's own: the gate opens once for good.
    const std::string scenario = name + "-" + std::string(c.others, 0, 4);
    LaunchOptions.UpdateSource = TestServerUrl(scenario + ",gate=4,only=" + entries[0].zst_sha256 + ".zst~gate=4,delay=500," +
                                               c.others + ",only=.zst") +
                                 FromUtf8(name) + L"/";
    SetStatus(StatusDownloading, Text(TextId::Downloading), -1.0);
    const size_t logged_before = LogLines().size();
    EXPECT_EQ(FetchAll(4), ErrServer) << c.what;
    const std::string failure = Utf8Text(TextId::FileMissingOnServer, entries[0].path);
    const RunStateRecord state = SnapshotRunState();
    EXPECT_EQ(state.Status, StatusFailed) << c.what;
    EXPECT_EQ(ToUtf8(state.StatusText), failure) << c.what;

    std::vector<std::string> lines = LogLines();
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(logged_before));
    const auto halt = std::find(lines.begin(), lines.end(),
                                "descarcare: " + entries[0].path + " a esuat (cod 3), opresc celelalte descarcari");
    ASSERT_NE(halt, lines.end()) << c.what << testing::PrintToString(lines);
    std::vector<std::string> after;
    for (auto it = halt; it != lines.end(); ++it) {
      if (it->rfind("[stare] ", 0) == 0 || it->rfind("EROARE", 0) == 0) after.push_back(*it);
    }
    EXPECT_EQ(after, (std::vector<std::string>{"EROARE 3: " + failure, "[stare] " + failure})) << c.what;
    // One request each: the others were in flight when the failure came, and none tried again.
    EXPECT_EQ(TestServerRequests(scenario).size(), 4u) << c.what;
  }
}

TEST_F(DownloadQueueTest, AFailureAfterTheHaltIsLoggedWithItsCodeAndFile) {
  // Two partial files that cannot be read: both downloads fail, neither looking at the halt
  // before it does. The first is reported; the second leaves a line.
  PublishMany(2, 100000);
  for (const ManifestEntry& e : entries) WriteBytes(PartOf(e), "partial");
  static std::atomic<int> arrived;
  arrived = 0;
  OsCalls.open_for_reading = [](const std::wstring& path, Share share, bool sequential, File& out) {
    if (path.size() <= 9 || path.substr(path.size() - 9) != L".zst.part") {
      return OsOpenForReading(path, share, sequential, out);
    }
    // Both are here before either fails (for at most 20 s).
    ++arrived;
    for (int i = 0; i < 20000 && arrived.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return false;
  };
  EXPECT_EQ(FetchAll(2), ErrDisk);
  ASSERT_EQ(arrived.load(), 2);
  EXPECT_EQ(Errors(), 1u);
  EXPECT_TRUE(Contains(LogLines(), "EROARE 7: " + Utf8Text(TextId::CannotReadDownloads)));
  std::vector<std::string> first, second;
  for (const std::string& l : LogLines()) {
    for (const ManifestEntry& e : entries) {
      if (l == "descarcare: " + e.path + " a esuat (cod 7), opresc celelalte descarcari") first.push_back(e.path);
      if (l == "descarcare: " + e.path + " a esuat (cod 7) dupa oprire") second.push_back(e.path);
    }
  }
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(first[0], second[0]);
}

TEST_F(DownloadQueueTest, LargeFilesInFlightShareTwoDecompressions) {
  // Four large files at once: each is decompressed while it arrives, but only two at a time, so
  // that the memory stays the same whatever the number of connections.
  PublishMany(4, size_t{5} << 20);
  Serve("gate=4");
  static std::atomic<int> open_outputs, peak_outputs;
  open_outputs = 0;
  peak_outputs = 0;
  OsCalls.create_for_writing = [](const std::wstring& path, CreateMode mode, Share share, File& out) {
    if (IsOutputName(path)) {
      const int now = ++open_outputs;
      int peak = peak_outputs.load();
      while (now > peak && !peak_outputs.compare_exchange_weak(peak, now)) {
      }
    }
    return OsCreateForWriting(path, mode, share, out);
  };
  OsCalls.move_replace = [](const std::wstring& from, const std::wstring& to, bool write_through) {
    if (IsOutputName(from)) --open_outputs;
    return OsMoveReplace(from, to, write_through);
  };
  EXPECT_EQ(FetchAll(4), 0);
  EXPECT_EQ(TestServerPeak(name), 4);
  EXPECT_EQ(peak_outputs.load(), 2);
  EXPECT_EQ(open_outputs.load(), 0);
  for (size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(ReadBytes(VerifiedFileName(entries[i])), contents[i]) << i;
  EXPECT_EQ(Errors(), 0u);
}

TEST_F(DownloadQueueTest, SmallFilesAreMadeWhileLargeOnesStillArrive) {
  // Two large files on a slow line, then eight small ones, at four connections. The large files'
  // decompressions hold their memory while their bytes come, but never the last of it: each
  // complete small file is made while the large ones still arrive. Each large file's last piece
  // waits until the eight are made (for at most 20 s), so that no machine is too slow for them.
  PublishMany(2, size_t{5} << 20, {}, 30);
  std::vector<ManifestEntry> large = entries;
  const std::vector<std::string> large_contents = contents;
  PublishMany(8, 100000, {}, 40);
  static std::vector<std::wstring> large_parts, small_names;
  static std::vector<uint64_t> large_sizes;
  static std::mutex lock;
  static int small_made, made_while_large_arrive;
  static std::map<std::wstring, uint64_t> part_bytes;
  part_bytes.clear();
  Opened.paths.clear();
  large_parts.clear();
  large_sizes.clear();
  small_names.clear();
  small_made = 0;
  made_while_large_arrive = 0;
  for (const ManifestEntry& e : entries) small_names.push_back(VerifiedFileName(e));
  for (size_t i = 0; i < large.size(); ++i) {
    large[i].path = "Data/mare" + std::to_string(i) + ".pak";
    large_parts.push_back(PartOf(large[i]));
    large_sizes.push_back(large[i].zst_size);
  }
  entries.insert(entries.begin(), large.begin(), large.end());
  contents.insert(contents.begin(), large_contents.begin(), large_contents.end());
  Serve("rate=2000000,only=" + large[0].zst_sha256 + ".zst~rate=2000000,only=" + large[1].zst_sha256 + ".zst");
  OsCalls.create_for_writing = CreateAndNote;
  OsCalls.write_all = [](File& f, const void* data, size_t n) {
    const std::wstring path = Opened.PathOf(f.handle);
    const auto large_part = std::find(large_parts.begin(), large_parts.end(), path);
    if (large_part != large_parts.end()) {
      bool last = false;
      {
        std::lock_guard<std::mutex> hold(lock);
        last = (part_bytes[path] += n) >= large_sizes[large_part - large_parts.begin()];
      }
      const auto all_made = [] {
        std::lock_guard<std::mutex> hold(lock);
        return small_made == 8;
      };
      for (int i = 0; last && i < 20000 && !all_made(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return OsWriteAll(f, data, n);
  };
  OsCalls.move_replace = [](const std::wstring& from, const std::wstring& to, bool write_through) {
    if (IsOutputName(from) && std::find(small_names.begin(), small_names.end(), to) != small_names.end()) {
      bool arriving = true;
      for (size_t i = 0; i < large_parts.size(); ++i) {
        PathInfo info;
        arriving = arriving && QueryPath(large_parts[i], info) && info.size < large_sizes[i];
      }
      std::lock_guard<std::mutex> hold(lock);
      ++small_made;
      made_while_large_arrive += arriving ? 1 : 0;
    }
    return OsMoveReplace(from, to, write_through);
  };
  EXPECT_EQ(FetchAll(4), 0);
  for (size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(ReadBytes(VerifiedFileName(entries[i])), contents[i]) << i;
  EXPECT_EQ(small_made, 8);
  EXPECT_EQ(made_while_large_arrive, 8);
  EXPECT_EQ(Errors(), 0u);
}

TEST_F(DownloadQueueTest, FourLargeFilesEndEachWayAsOneFileWould) {
  // Four large files at four connections on a slow line, each decompressed while it arrives, and
  // one fault per row. Each row ends with its code and, as the last status, its own text (a stop
  // or a run that went through leaves the status as it was), with the buttons of that end; no
  // decompression output is left, nothing is fetched twice (a corrupt file once more), and after
  // the halt no partial file grows by more than the piece of body on its way.
  // A row may hold every partial file at 1.5 MiB (past the first 1 MiB block of output) until the
  // halt, or until the file's own decompression has ended, for at most 20 s: a failure of the
  // output is then known while the others still arrive, however slow the machine, and the
  // decompression that failed must end without waiting for more of its file.
  // The screen the buttons are weighed for: the game's, with no installed game to play.
  struct Screen {
    const bool install_screen = InstallScreen, playable = InstalledPlayable.load();
    ~Screen() {
      InstallScreen = install_screen;
      InstalledPlayable = playable;
    }
  } screen;
  InstallScreen = false;
  InstalledPlayable = false;
  const size_t size = (size_t{4} << 20) + 200000;
  const std::string rate = ",rate=4000000";
  const uint64_t third_block = 6 + 2 * (131072 + 3);
  static std::mutex lock;
  Opened.paths.clear();
  static std::map<std::wstring, uint64_t> after_halt;  // bytes each partial file took after it
  static std::map<std::wstring, uint64_t> part_bytes;  // bytes written to each partial file in the row
  static std::map<std::wstring, std::wstring> output_of;  // each partial file's decompression output
  static std::vector<std::wstring> outputs_gone;
  static uint64_t hold_from;  // 0: no hold
  static std::atomic<bool> held_to_cap;
  static std::atomic<bool> halted;
  static std::wstring log_file;
  static size_t log_before;  // the log's length before the row
  static std::atomic<int> part_writes, threads;
  static int stop_at, refuse_thread;
  static bool fail_output;
  log_file = log.file;
  OsCalls.create_for_writing = CreateAndNote;
  OsCalls.write_all = [](File& f, const void* data, size_t n) {
    const std::wstring path = Opened.PathOf(f.handle);
    if (IsOutputName(path)) {
      if (!fail_output) return OsWriteAll(f, data, n);
      SetLastErrorCode(ErrorDiskFull);
      return false;
    }
    if (!IsPartName(path)) return OsWriteAll(f, data, n);
    // The halt: a stop, or the first failure's line in the log.
    const auto halt_seen = [] {
      if (!halted.load()) halted = CancelRequested.load() || ReadBytes(log_file).find("opresc celelalte", log_before) != std::string::npos;
      return halted.load();
    };
    bool held = false;
    {
      std::lock_guard<std::mutex> hold(lock);
      // Once a wait went to its end, nothing waits again: a broken build fails, but in 20 s.
      held = hold_from != 0 && (part_bytes[path] += n) > hold_from && !held_to_cap.load();
    }
    if (held) {
      const auto released = [&] {
        std::lock_guard<std::mutex> hold(lock);
        return halt_seen() || std::find(outputs_gone.begin(), outputs_gone.end(), output_of[path]) != outputs_gone.end();
      };
      int waited = 0;
      for (; waited < 20000 && !released(); ++waited) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (waited == 20000) held_to_cap = true;
    }
    {
      std::lock_guard<std::mutex> hold(lock);
      if (halt_seen()) after_halt[path] += n;
    }
    if (++part_writes == stop_at) CancelRequested = true;
    return OsWriteAll(f, data, n);
  };
  OsCalls.remove_file = [](const std::wstring& path) {
    if (IsOutputName(path)) {
      std::lock_guard<std::mutex> hold(lock);
      outputs_gone.push_back(path);
    }
    return OsRemoveFile(path);
  };
  OsCalls.start_thread = [](std::function<void()> body) { return ++threads == refuse_thread ? false : OsStartThread(std::move(body)); };

  const struct {
    const char* what;
    std::string faults;  // after the scenario's name; "@1" stands for entries[1]'s ".zst"
    std::vector<int> missing;
    int stop_at, refuse_thread;
    bool fail_output;
    bool hold;  // the partial files wait at 1.5 MiB
    int code;
    std::string text;  // the last status; empty: the one it had
    bool cut_short;    // every download ended within its transfer, keeping what came
  } rows[] = {
      {"a stop", "gate=4" + rate, {}, 40, 0, false, false, ErrStopped, "", true},
      {"a 404 while the others arrive", "gate=4" + rate, {2}, 0, 0, false, false, ErrServer,
       Utf8Text(TextId::FileMissingOnServer, "Data/pachet2.pak"), true},
      {"a disk that fails on the output only", "gate=4" + rate, {}, 0, 0, true, true, ErrDisk, DiskText, true},
      {"a corrupt file", "gate=4" + rate + ",corrupt=" + std::to_string(third_block) + ":100,only=@1~gate=4" + rate,
       {}, 0, 0, false, false, ErrCorrupt, CorruptText, false},
      {"the second thread refused", rate.substr(1), {}, 0, 2, false, false, 0, "", false},
      {"the sixth thread refused", rate.substr(1), {}, 0, 6, false, false, 0, "", false},
  };
  int n = 0;
  for (const auto& row : rows) {
    PublishMany(4, size, row.missing);
    for (const ManifestEntry& e : entries) RemoveFile(PartOf(e));
    const std::string scenario = name + "-" + std::to_string(n++);
    std::string faults = row.faults;
    for (size_t at; (at = faults.find("@1")) != std::string::npos;) faults.replace(at, 2, entries[1].zst_sha256 + ".zst");
    ReopenTestHttpSession();
    LaunchOptions.UpdateSource = TestServerUrl(scenario + "," + faults) + FromUtf8(name) + L"/";
    {
      std::lock_guard<std::mutex> hold(lock);
      after_halt.clear();
      part_bytes.clear();
      output_of.clear();
      for (const ManifestEntry& e : entries) output_of[PartOf(e)] = VerifiedFileName(e) + L".tmp";
      outputs_gone.clear();
      hold_from = row.hold ? 3 << 19 : 0;
    }
    held_to_cap = false;
    halted = false;
    log_before = ReadBytes(log_file).size();
    part_writes = 0;
    threads = 0;
    stop_at = row.stop_at;
    refuse_thread = row.refuse_thread;
    fail_output = row.fail_output;
    CancelRequested = false;
    const size_t errors_before = Errors();
    SetStatus(StatusDownloading, Text(TextId::Downloading), -1.0);

    EXPECT_EQ(FetchAll(4), row.code) << row.what;
    EXPECT_FALSE(held_to_cap.load()) << row.what << ": a held file waited 20 s for the halt or its decompression's end";

    const RunStateRecord state = SnapshotRunState();
    EXPECT_EQ(ToUtf8(state.StatusText), row.text.empty() ? Utf8Text(TextId::Downloading) : row.text) << row.what;
    EXPECT_EQ(state.Status, row.text.empty() ? StatusDownloading : StatusFailed) << row.what;
    EXPECT_EQ(Errors() - errors_before, row.text.empty() ? 0u : 1u) << row.what;
    EXPECT_FALSE(ButtonEnabled(PlayButton)) << row.what;
    EXPECT_EQ(ButtonEnabled(RepairButton), !row.text.empty()) << row.what << ": Repair after a failed run";
    EXPECT_TRUE(ButtonEnabled(SiteButton)) << row.what;
    EXPECT_TRUE(ButtonEnabled(ExitButton)) << row.what;
    for (const std::wstring& file : FolderNames(DownloadDir)) EXPECT_FALSE(IsOutputName(file)) << row.what;
    uint64_t served = 0, whole = 0;
    for (const std::string& r : TestServerRequests(scenario)) {
      const size_t at = r.find("sent=");
      if (at != std::string::npos) served += std::stoull(r.substr(at + 5));
    }
    for (const ManifestEntry& e : entries) whole += e.zst_size;
    EXPECT_LE(served, whole + (row.code == ErrCorrupt ? entries[1].zst_size : 0)) << row.what;
    for (size_t i = 0; i < entries.size(); ++i) {
      const bool made = PathExists(VerifiedFileName(entries[i]));
      if (row.cut_short) {
        EXPECT_FALSE(made) << row.what << " " << i;
        EXPECT_LT(ReadBytes(PartOf(entries[i])).size(), entries[i].zst_size) << row.what << " " << i;
      }
      if (row.code == 0) EXPECT_EQ(ReadBytes(VerifiedFileName(entries[i])), contents[i]) << row.what << " " << i;
      if (made) RemoveFile(VerifiedFileName(entries[i]));
    }
    std::lock_guard<std::mutex> hold(lock);
    for (const auto& [part, bytes] : after_halt) EXPECT_LE(bytes, HttpChunkLimit) << row.what << " " << Utf8(part);
  }
  CancelRequested = false;
}
