// The verification scan's two costs, each against a program that does only that work:
//  - cold scan: an empty cache, so every file is hashed; the files were just written, so the page
//    cache holds them and the figure is the hashing path, not the disk. Baseline: `openssl dgst
//    -sha256` over the same files (the same libcrypto, without any launcher code around it).
//  - warm scan: 100 000 small unchanged files with a fresh cache, so nothing is read. Baseline: a
//    bare stat() loop over the same paths, the least any check of the folder must do.
//
// The cold set is about 256 MiB; VRN_BENCH_SCAN_FULL=1 makes it about 1 GiB.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/paths.h"
#include "base/whole_file.h"
#include "bench.h"
#include "platform/crypto.h"
#include "platform/os_calls.h"
#include "platform/unicode.h"
#include "update/file_cache.h"
#include "update/manifest.h"
#include "update/manifest_path.h"
#include "update/scan.h"

namespace {

// A launcher folder under the temporary folder, removed with everything in it.
struct BenchFolder {
  std::string root;
  BenchFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vrn-scan-bench-XXXXXX";
    if (mkdtemp(pattern.data())) root = pattern;
    SetLauncherPaths(FromUtf8(root) + L"/VRN_Launcher.exe");
    CreateFolderTree(GameDir);
  }
  ~BenchFolder() {
    std::error_code ec;
    if (!root.empty()) std::filesystem::remove_all(root, ec);
  }
};

// Cheap pseudo-random bytes: files need different contents, not good randomness.
uint64_t NextRandom(uint64_t& state) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

struct FileSet {
  Manifest manifest;
  std::vector<std::string> names;  // absolute, as the baselines use them
  uint64_t bytes = 0;
};

// Writes the files and lists them with their right hashes. Contents are slices of one random
// pool at different offsets.
bool WriteFiles(const std::vector<std::pair<std::string, size_t>>& files, FileSet& set) {
  static std::string pool;
  if (pool.empty()) {
    pool.resize(16u << 20);
    uint64_t state = 0x9e3779b97f4a7c15ull;
    for (size_t i = 0; i + 8 <= pool.size(); i += 8) {
      const uint64_t r = NextRandom(state);
      std::memcpy(&pool[i], &r, 8);
    }
  }
  uint64_t state = 12345;
  for (const auto& [path, size] : files) {
    const size_t offset = static_cast<size_t>(NextRandom(state) % (pool.size() - size + 1));
    const std::string_view content(pool.data() + offset, size);
    const std::string name = ToUtf8(ManifestPathToFileName(path));
    std::filesystem::create_directories(std::filesystem::path(name).parent_path());
    std::FILE* f = std::fopen(name.c_str(), "wb");
    if (!f) return false;
    const bool written = std::fwrite(content.data(), 1, size, f) == size;
    if (std::fclose(f) != 0 || !written) return false;
    Sha256Digest digest;
    Sha256Of(content, digest);
    set.manifest.files.push_back({path, HexLower(digest.data(), digest.size()), std::string(64, '0'), size, 1});
    set.names.push_back(name);
    set.bytes += size;
  }
  return true;
}

// Seconds for `openssl dgst -sha256` over every file named in `list_file`, or a negative value
// when it did not run. `ia32cap` (if any) is given to libcrypto as OPENSSL_ia32cap.
double OpensslSeconds(const std::string& list_file, const char* ia32cap) {
  const std::string command = std::string(ia32cap ? "OPENSSL_ia32cap='" + std::string(ia32cap) + "' " : "") +
                              "xargs -0 -a '" + list_file + "' openssl dgst -sha256 > /dev/null";
  bool ok = true;
  const double seconds = BestSeconds(1, 1, [&] { ok = std::system(command.c_str()) == 0; });
  return ok ? seconds : -1;
}

bool CpuHasShaExtensions() {
  std::ifstream in("/proc/cpuinfo");
  std::string word;
  while (in >> word)
    if (word == "sha_ni") return true;
  return false;
}

std::string Rate(uint64_t bytes, double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f MB/s", bytes / seconds / 1e6);
  return text;
}

size_t OpenCount = 0;

void ColdScan(bool full) {
  BenchFolder folder;
  // Mostly large files, as a game ships them, and many small ones.
  const int scale = full ? 4 : 1;
  std::vector<std::pair<std::string, size_t>> files;
  uint64_t state = 777;
  for (int i = 0; i < 40 * scale; ++i)
    files.push_back({"Content/Paks/pak" + std::to_string(i) + ".pak", (1u << 20) + NextRandom(state) % (7u << 20)});
  for (int i = 0; i < 1000 * scale; ++i)
    files.push_back({"Data/d" + std::to_string(i % 50) + "/f" + std::to_string(i) + ".dat",
                     1024 + NextRandom(state) % (127u << 10)});
  FileSet set;
  if (folder.root.empty() || !WriteFiles(files, set)) {
    std::printf("cold scan: cannot write the files\n");
    return;
  }
  const std::string list_file = folder.root + "/list";
  {
    std::ofstream list(list_file, std::ios::binary);
    for (const std::string& name : set.names) list << name << '\0';
  }

  // The files' write-back must not run during the timed rounds; rounds of the two alternate so
  // that anything else the machine does disturbs both alike.
  ::sync();
  std::vector<const ManifestEntry*> fetch;
  int result = 0;
  double scan = 1e100, openssl = 1e100;
  for (int round = 0; round < 3; ++round) {
    scan = std::min(scan, BestSeconds(1, 1, [&] {
      FileCache.clear();
      result = ScanGameFolder(set.manifest, false, fetch);
    }));
    openssl = std::min(openssl, OpensslSeconds(list_file, nullptr));
  }
  if (result != 0 || !fetch.empty())
    std::printf("cold scan: result %d, %zu files to fetch (expected 0, 0)\n", result, fetch.size());
  if (openssl < 0) {
    std::printf("cold scan: openssl did not run\n");
    return;
  }
  const std::string what = "ScanGameFolder cold, " + std::to_string(set.bytes >> 20) + " MiB";
  Report(what.c_str(), scan, "openssl dgst -sha256 (xargs)", openssl,
         std::to_string(set.manifest.files.size()) + " files, " + Rate(set.bytes, scan) + " vs " +
             Rate(set.bytes, openssl) + ", throughput x" + std::to_string(openssl / scan).substr(0, 4) +
             " (target >= 0.9)");

  // Whether the speed comes from the processor's SHA instructions: the same openssl run with
  // only those masked out of libcrypto's capability vector.
  const double masked = OpensslSeconds(list_file, ":~0x20000000");
  std::printf("  CPU SHA extensions (sha_ni): %s; openssl %s, with SHA masked (OPENSSL_ia32cap=:~0x20000000) %s: "
              "libcrypto %s them\n",
              CpuHasShaExtensions() ? "yes" : "no", Rate(set.bytes, openssl).c_str(),
              masked > 0 ? Rate(set.bytes, masked).c_str() : "(did not run)",
              masked > openssl * 1.3 ? "uses" : "does not use");
}

void WarmScan() {
  BenchFolder folder;
  constexpr int Count = 100000;
  std::vector<std::pair<std::string, size_t>> files;
  uint64_t state = 4242;
  for (int i = 0; i < Count; ++i)
    files.push_back({"Data/Sub" + std::to_string(i % 100) + "/File" + std::to_string(i) + ".DAT",
                     100 + NextRandom(state) % 4000});
  FileSet set;
  if (folder.root.empty() || !WriteFiles(files, set)) {
    std::printf("warm scan: cannot write the files\n");
    return;
  }

  // The first check hashes everything and fills the cache; the timed checks find it fresh.
  ::sync();
  std::vector<const ManifestEntry*> fetch;
  FileCache.clear();
  const double first = BestSeconds(1, 1, [&] { ScanGameFolder(set.manifest, false, fetch); });
  const size_t cache_bytes = FileCacheText(FileCache).size();

  const OsCallTable saved = OsCalls;
  OsCalls.open_for_reading = [](const std::wstring& path, Share share, bool sequential, File& out) {
    ++OpenCount;
    return OsOpenForReading(path, share, sequential, out);
  };
  OpenCount = 0;
  int result = 0;
  const double scan = BestSeconds(5, 1, [&] { result = ScanGameFolder(set.manifest, false, fetch); });
  OsCalls = saved;
  if (result != 0 || !fetch.empty())
    std::printf("warm scan: result %d, %zu files to fetch (expected 0, 0)\n", result, fetch.size());

  const double stats = BestSeconds(5, 1, [&] {
    uint64_t total = 0;
    struct stat st;
    for (const std::string& name : set.names)
      if (::stat(name.c_str(), &st) == 0) total += static_cast<uint64_t>(st.st_size);
    Keep(total);
  });
  Report("ScanGameFolder warm, 100000 files", scan, "stat() loop, same paths", stats,
         std::to_string(OpenCount) + " files opened, target ratio <= 2; first check (hashing) " +
             std::to_string(first).substr(0, 5) + " s");
  // The cache file is read with a fixed size limit; past it the next run starts with no cache.
  std::printf("  cache of %d files: %.1f MiB of text, load limit %.1f MiB%s\n", Count, cache_bytes / 1048576.0,
              CacheFileLimit / 1048576.0,
              cache_bytes > CacheFileLimit ? ": over it, the next run would hash every file again" : "");
}

}  // namespace

void ScanBench() {
  const char* full = std::getenv("VRN_BENCH_SCAN_FULL");
  ColdScan(full && *full && std::string(full) != "0");
  WarmScan();
}
