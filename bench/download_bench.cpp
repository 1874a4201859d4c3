// A download of game content from nginx on loopback: fetch the compressed file, check its hash,
// decompress it while hashing the output, and flush the result, against the shell pipeline
// `curl | zstd -d | openssl dgst -sha256` over the same file (which overlaps the three steps in
// three processes and writes nothing to disk), and against the same pipeline that also writes
// the output and flushes it, as the launcher must. Also the peak memory of a launcher doing it,
// what the flush of the verified file costs, and what each stage costs alone.
//
// The content is about 256 MiB; VRN_BENCH_DOWNLOAD_FULL=1 makes it about 1 GiB.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/options.h"
#include "base/paths.h"
#include "bench.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/os_calls.h"
#include "platform/unicode.h"
#include "update/download.h"
#include "update/hash_file.h"

namespace {
double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

std::string Run(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return out;
}

std::string SourceRoot() { return VRN_SOURCE_DIR; }

// Game-like content: runs of repeated records with varying fields, which zstd packs to about a
// third, so that both the network and the decompressor have real work.
void WriteContent(const std::string& path, uint64_t size) {
  std::ofstream out(path, std::ios::binary);
  std::string block(1 << 20, '\0');
  uint64_t x = 88172645463325252ull;
  for (uint64_t written = 0; written < size; written += block.size()) {
    for (size_t i = 0; i < block.size(); i += 8) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      const uint64_t v = (i % 64 < 40) ? (i / 64) * 0x0101010101010101ull : x;
      std::memcpy(&block[i], &v, 8);
    }
    out.write(block.data(), static_cast<std::streamsize>(std::min<uint64_t>(block.size(), size - written)));
  }
}

std::string HashOf(const std::string& path) {
  std::string hex;
  HashFile(FromUtf8(path), hex, false);
  return hex;
}

uint64_t SizeOf(const std::string& path) { return std::filesystem::file_size(path); }

std::string WinePath(const std::string& path) {
  std::string out = "Z:" + path;
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

struct Measured {
  double seconds = 1e100, flush = 0;
  long peak_kib = 0;
  std::string phases;
};

// Runs the child command twice, into a new game folder each time, and keeps the faster run.
Measured Measure(const std::string& command, const std::string& game, const std::string& game_arg,
                 const std::string& zst_arg) {
  Measured best;
  for (int i = 0; i < 2; ++i) {
    std::filesystem::remove_all(game);
    std::filesystem::create_directories(game);
    // The removal's and earlier runs' writes go to disk now, not during the measured run.
    Run("sync");
    const std::string out = Run(Replace(Replace(command, "%GAME%", game_arg), "%ZST%", zst_arg));
    int result = -1;
    double seconds = 0, flush_seconds = 0, hash_seconds = 0, decompress_seconds = 0, flush_again = 0;
    long kib = 0;
    if (std::sscanf(out.c_str(), "%d %lf %lf %ld %lf %lf %lf", &result, &seconds, &flush_seconds, &kib, &hash_seconds,
                    &decompress_seconds, &flush_again) != 7 ||
        result != 0) {
      std::printf("download bench: the download failed (%s)\n", out.c_str());
      return best;
    }
    if (seconds < best.seconds) {
      best.seconds = seconds;
      best.flush = flush_seconds;
      best.phases = ToUtf8(FormatText(L"stages alone: .zst hash %.2f s, decompress+hash+write %.2f s (its flush %.2f s)",
                                      hash_seconds, decompress_seconds, flush_again));
    }
    best.peak_kib = std::max(best.peak_kib, kib);
  }
  return best;
}

}  // namespace


void DownloadBench(const char* self) {
  const char* full = std::getenv("VRN_BENCH_DOWNLOAD_FULL");
  const uint64_t size = (full && *full == '1') ? (uint64_t{1} << 30) : (uint64_t{256} << 20);
  const char* tmp = std::getenv("TMPDIR");
  std::string root = std::string(tmp && *tmp ? tmp : "/tmp") + "/vrn-download-bench-XXXXXX";
  if (!mkdtemp(root.data())) return;
  const std::string served = root + "/srv", game = root + "/game";
  std::filesystem::create_directories(served + "/f");
  std::filesystem::create_directories(game);
  const std::string plain = root + "/content.bin";
  WriteContent(plain, size);
  const std::string sha = HashOf(plain);
  const std::string packed = root + "/content.zst";
  Run("zstd -q -3 -f -o '" + packed + "' '" + plain + "'");
  const std::string zsha = HashOf(packed);
  const uint64_t zsize = SizeOf(packed);
  std::filesystem::rename(packed, served + "/f/" + zsha + ".zst");
  std::filesystem::remove(plain);

  const std::string nginx_dir = root + "/nginx";
  Run("bash '" + SourceRoot() + "/tools/servers/nginx.sh' start '" + nginx_dir + "' '" + served + "' >/dev/null 2>&1");
  std::ifstream port_file(nginx_dir + "/port");
  std::string port;
  port_file >> port;
  const std::string url = "http://127.0.0.1:" + port + "/";

  // Warm the page cache for both, then measure each twice and keep the better.
  const std::string pipeline = "curl -s '" + url + "f/" + zsha + ".zst' | zstd -q -d | openssl dgst -sha256 >/dev/null";
  Run(pipeline);
  const std::string written = root + "/pipeline-output";
  const std::string durable = "curl -s '" + url + "f/" + zsha + ".zst' | zstd -q -d | tee '" + written +
                              "' | openssl dgst -sha256 >/dev/null && sync '" + written + "'";
  double baseline = 1e100, durable_baseline = 1e100;
  for (int i = 0; i < 2; ++i) {
    Run("sync");
    double t0 = Now();
    Run(pipeline);
    baseline = std::min(baseline, Now() - t0);
    std::filesystem::remove(written);
    Run("sync");
    t0 = Now();
    Run(durable);
    durable_baseline = std::min(durable_baseline, Now() - t0);
  }
  std::filesystem::remove(written);
  const std::string args = " download-child '" + url + "' '%GAME%' " + sha + " " + std::to_string(size) + " " + zsha +
                           " " + std::to_string(zsize) + " '%ZST%'";
  const std::string zst_file = served + "/f/" + zsha + ".zst";
  const Measured native = Measure(std::string("'") + self + "'" + args, game, game, zst_file);
  // The Windows build's child under Wine, when that build is there.
  const char* windows_build = std::getenv("VRN_BENCH_WINDOWS_BUILD");
  const std::string windows = windows_build && *windows_build ? windows_build : SourceRoot() + "/build/windows";
  const std::string child_exe = windows + "/bench/vrn_download_child.exe";
  Measured wine;
  if (std::filesystem::exists(child_exe)) {
    wine = Measure("bash '" + SourceRoot() + "/tools/dev/wine-run.sh' '" + windows + "/wine' '" + child_exe + "'" + args,
                   game, WinePath(game), WinePath(zst_file));
  }
  Run("bash '" + SourceRoot() + "/tools/servers/nginx.sh' stop '" + nginx_dir + "' >/dev/null 2>&1");
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  for (const auto& [name, m] : {std::pair<const char*, const Measured&>{"Download+verify+unzstd", native},
                                 {"  the same, Windows build, Wine", wine}}) {
    if (m.seconds == 1e100) continue;
    Report(name, m.seconds, "curl | zstd -d | openssl", baseline,
           ToUtf8(FormatText(L"%llu MiB (%llu MiB packed), %.0f MB/s; flush %.2f s; peak memory %ld KiB", size >> 20,
                             zsize >> 20, static_cast<double>(size) / m.seconds / 1e6, m.flush, m.peak_kib)));
    std::printf("%-34s %s\n", "", m.phases.c_str());
    std::printf("%-34s against the pipeline that writes and flushes its output (%.3f s): ratio %.2f\n", "",
                durable_baseline, m.seconds / durable_baseline);
  }
  std::printf("%-34s %s\n", "", "(ratio is time/baseline: at most 1.00 meets the pipeline's speed)");
}
