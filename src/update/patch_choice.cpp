#include "update/patch_choice.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/run_state.h"
#include "platform/files.h"
#include "update/file_cache.h"
#include "update/hash_file.h"
#include "update/manifest_path.h"

namespace {
// The patches given up in this process (by the SHA-256 of their ".zst"), and the old files whose
// cache entries are to go.
std::mutex failed_lock;
std::set<std::string> failed_patches;
std::vector<std::string> distrusted_old_files;

bool FailedBefore(const ManifestPatch& patch) {
  std::lock_guard<std::mutex> lock(failed_lock);
  return failed_patches.count(patch.zst_sha256) != 0;
}

// The SHA-256 of the game file at `path` as it is now; false when it is missing, a folder or
// cannot be read. `changed` is set when the cache changed: a file it did not know was hashed, or
// one that could not be hashed lost its entry (the next check hashes it again, rather than
// trusting what it held before).
bool CurrentContent(const std::string& path, std::string& sha256, bool& changed) {
  const std::wstring name = ManifestPathToFileName(path);
  PathInfo info;
  if (!QueryPath(name, info) || info.is_folder) return false;
  const std::string key = ToLowerAscii(path);
  auto cached = FileCache.find(key);
  if (cached != FileCache.end() && cached->second.size == info.size && cached->second.mtime == info.mtime) {
    sha256 = cached->second.sha256;
    return true;
  }
  if (!HashFile(name, sha256, false)) {
    if (!CancelRequested.load() && FileCache.erase(key) != 0) {
      Log(L"cache: uit %hs (nu se poate citi)", path);
      changed = true;
    }
    return false;
  }
  FileCache[key] = FileCacheEntry{info.size, info.mtime, sha256};
  changed = true;
  return true;
}
}  // namespace

void NoteFailedPatch(const PatchRoute& route, bool old_file_at_fault) {
  std::lock_guard<std::mutex> lock(failed_lock);
  failed_patches.insert(route.patch->zst_sha256);
  if (old_file_at_fault) distrusted_old_files.push_back(route.old_path);
}

bool ForgetDistrustedOldFiles() {
  std::vector<std::string> paths;
  {
    std::lock_guard<std::mutex> lock(failed_lock);
    paths.swap(distrusted_old_files);
  }
  bool dropped = false;
  for (const std::string& path : paths) {
    if (FileCache.erase(ToLowerAscii(path)) == 0) continue;
    Log(L"cache: uit %hs (un petic din el nu a dat continutul)", path);
    dropped = true;
  }
  return dropped;
}

void ForgetFailedPatches() {
  std::lock_guard<std::mutex> lock(failed_lock);
  failed_patches.clear();
  distrusted_old_files.clear();
}

bool ChoosePatches(const Manifest& manifest, const std::vector<const ManifestEntry*>& fetch,
                   const std::vector<const ManifestEntry*>& downloads, std::vector<PatchRoute>& routes,
                   uint64_t& needed_bytes, uint64_t& compressed_bytes) {
  routes.assign(downloads.size(), PatchRoute());
  std::multimap<std::string, const ManifestPatch*> to_content;
  for (const ManifestPatch& patch : manifest.patches) to_content.emplace(patch.new_sha256, &patch);
  bool changed = false;
  uint64_t largest_saving = 0;
  if (to_content.empty()) return changed;
  for (size_t i = 0; i < downloads.size(); ++i) {
    const ManifestEntry& wanted = *downloads[i];
    const auto offered = to_content.equal_range(wanted.sha256);
    if (offered.first == offered.second) continue;
    for (const ManifestEntry* holder : fetch) {
      std::string current;
      if (holder->sha256 != wanted.sha256 || !CurrentContent(holder->path, current, changed)) continue;
      const ManifestPatch* best = nullptr;
      for (auto it = offered.first; it != offered.second; ++it) {
        const ManifestPatch* patch = it->second;
        if (patch->old_sha256 == current && patch->zst_size < wanted.zst_size &&
            (!best || patch->zst_size < best->zst_size) && !FailedBefore(*patch)) {
          best = patch;
        }
      }
      if (!best) continue;
      routes[i] = PatchRoute{best, ManifestPathToFileName(holder->path), holder->path};
      const uint64_t saving = wanted.zst_size - best->zst_size;
      needed_bytes -= saving;
      compressed_bytes -= saving;
      largest_saving = std::max(largest_saving, saving);
      Log(L"petic: %hs din %hs, %llu octeti in loc de %llu", wanted.path, holder->path, best->zst_size,
          wanted.zst_size);
      break;
    }
  }
  needed_bytes += largest_saving;
  return changed;
}
