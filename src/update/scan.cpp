#include "update/scan.h"

#include <set>

#include "base/format.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/run_state.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/unicode.h"
#include "update/download_dir.h"
#include "update/file_cache.h"
#include "update/hash_file.h"
#include "update/manifest_path.h"

int ScanGameFolder(const Manifest& manifest, bool repair, std::vector<const ManifestEntry*>& fetch) {
  fetch.clear();
  uint64_t total = 0;
  for (const ManifestEntry& entry : manifest.files) total += entry.size;
  WorkTotal.store(total);
  WorkDone.store(0);
  const HashBlock block = NewHashBlock();

  for (const ManifestEntry& entry : manifest.files) {
    if (CancelRequested.load()) return ErrStopped;
    // A file that is fetched counts as fully done, whatever part of it was read before.
    const uint64_t done_before = WorkDone.load();
    const std::wstring file_name = ManifestPathToFileName(entry.path);
    PathInfo info;
    if (!QueryPath(file_name, info) || info.is_folder || info.size != entry.size) {
      fetch.push_back(&entry);
      WorkDone.store(done_before + entry.size);
      continue;
    }

    const std::string key = ToLowerAscii(entry.path);
    if (!repair) {
      auto cached = FileCache.find(key);
      if (cached != FileCache.end() && cached->second.size == info.size && cached->second.mtime == info.mtime) {
        if (cached->second.sha256 != entry.sha256) fetch.push_back(&entry);
        WorkDone.store(done_before + entry.size);
        continue;
      }
    }

    std::string hex;
    if (!HashFile(block.get(), file_name, hex, true)) {
      if (CancelRequested.load()) return ErrStopped;
      // What the cache held about it cannot be trusted either: the next check hashes it again.
      if (FileCache.erase(key) != 0) Log(L"cache: uit %hs (nu se poate citi)", entry.path);
      fetch.push_back(&entry);
      WorkDone.store(done_before + entry.size);
      continue;
    }
    // The size and time from before the hashing: a file written to while it was hashed gets a
    // newer time, so the next scan hashes it again instead of trusting this entry.
    FileCache[key] = FileCacheEntry{info.size, info.mtime, hex};
    if (hex != entry.sha256) fetch.push_back(&entry);
  }
  return 0;
}

std::vector<std::string> ListDeletions(const Manifest* installed, const Manifest& manifest) {
  std::vector<std::string> remove;
  if (!installed) return remove;
  std::set<std::string> kept;
  for (const ManifestEntry& entry : manifest.files) kept.insert(ToLowerAscii(entry.path));
  for (const ManifestEntry& entry : installed->files) {
    if (!kept.count(ToLowerAscii(entry.path))) remove.push_back(entry.path);
  }
  return remove;
}

void PlanDownloads(const std::vector<const ManifestEntry*>& fetch, std::vector<const ManifestEntry*>& downloads,
                   uint64_t& needed_bytes, uint64_t& compressed_bytes) {
  downloads.clear();
  needed_bytes = 0;
  compressed_bytes = 0;
  std::set<std::string> seen;
  for (const ManifestEntry* entry : fetch) {
    if (!seen.insert(entry->sha256).second) continue;
    const std::wstring name = VerifiedFileName(*entry);
    PathInfo info;
    std::string hex;
    // A download finished by an earlier, interrupted run is used again once it proves right.
    if (QueryPath(name, info) && !info.is_folder && info.size == entry->size && HashFile(name, hex, false) &&
        hex == entry->sha256) {
      Log(L"deja descarcat: %hs", entry->path);
      continue;
    }
    downloads.push_back(entry);
    needed_bytes += entry->size + entry->zst_size;
    compressed_bytes += entry->zst_size;
  }
}
