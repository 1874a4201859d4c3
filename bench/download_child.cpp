// The measured part of the download benchmark, run as a process of its own so that its peak
// memory (PeakProcessMemory: the peak resident set on Linux, the peak private bytes on Windows)
// is the download's alone; built for Linux (inside vrn_bench) and for Windows (run under
// Wine as vrn_download_child.exe). Arguments: download-child URL GAME_DIR SHA SIZE ZSHA ZSIZE
// ZST_FILE. Prints "result seconds flush_seconds peak_kib hash_seconds decompress_seconds
// flush_again_seconds".
#include <chrono>
#include <cstdio>
#include <string>

#include "base/options.h"
#include "base/paths.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/os_calls.h"
#include "platform/process.h"
#include "platform/unicode.h"
#include "update/decompress.h"
#include "update/download.h"
#include "update/download_dir.h"
#include "update/hash_file.h"

namespace {
double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

double FlushSeconds = 0;
bool TimedFlush(File& f) {
  const double t0 = Now();
  const bool ok = OsFlushFile(f);
  FlushSeconds += Now() - t0;
  return ok;
}
}  // namespace

int DownloadBenchChild(int argc, char** argv) {
  if (argc != 9) return 2;
  ManifestEntry entry;
  entry.path = "Data/continut.pak";
  entry.sha256 = argv[4];
  entry.size = std::stoull(argv[5]);
  entry.zst_sha256 = argv[6];
  entry.zst_size = std::stoull(argv[7]);
  OpenSha256Provider();
  HttpSessionSettings s;
  s.user_agent = L"VRN_Launcher/bench";
  s.resolve_timeout_ms = 10000;
  s.connect_timeout_ms = 15000;
  s.send_timeout_ms = 30000;
  s.receive_timeout_ms = 30000;
  OpenHttpSession(s);
  LaunchOptions.UpdateSource = FromUtf8(argv[2]);
  SetLauncherPaths(FromUtf8(argv[3]) + PathSeparator + L"VRN_Launcher.exe");
  CreateFolderTree(DownloadDir);
  OsCalls.flush_file = TimedFlush;
  DownloadShare share;
  const double t0 = Now();
  const int result = DownloadFile(entry, share);
  const double seconds = Now() - t0;
  uint64_t peak_bytes = 0;
  PeakProcessMemory(peak_bytes);
  const long peak = static_cast<long>(peak_bytes / 1024);
  const double flush_during = FlushSeconds;
  // What the stages cost alone, from the copy the server holds: the hash of the compressed file,
  // and its decompression with the output's hash, write and flush. In the download they overlap.
  const std::wstring packed = FromUtf8(argv[8]);
  std::string hex;
  double t1 = Now();
  HashFile(packed, hex, false);
  const double hash_seconds = Now() - t1;
  t1 = Now();
  DownloadMemory memory;
  DecompressAndVerify(packed, VerifiedFileName(entry) + L".again", entry, memory);
  const double decompress_seconds = Now() - t1;
  std::printf("%d %.6f %.6f %ld %.6f %.6f %.6f\n", result, seconds, flush_during, peak, hash_seconds,
              decompress_seconds, FlushSeconds - flush_during);
  return result;
}

#ifdef _WIN32
int main(int argc, char** argv) { return DownloadBenchChild(argc, argv); }
#endif
