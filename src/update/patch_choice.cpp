#include "update/patch_choice.h"

#include <map>
#include <string>

#include "base/log.h"
#include "platform/files.h"
#include "update/file_cache.h"
#include "update/hash_file.h"
#include "update/manifest_path.h"

namespace {
// The SHA-256 of the game file at `path` as it is now; false when it is missing, a folder or
// cannot be read. `hashed` is set when the cache did not know it.
bool CurrentContent(const std::string& path, std::string& sha256, bool& hashed) {
  const std::wstring name = ManifestPathToFileName(path);
  PathInfo info;
  if (!QueryPath(name, info) || info.is_folder) return false;
  const std::string key = ToLowerAscii(path);
  auto cached = FileCache.find(key);
  if (cached != FileCache.end() && cached->second.size == info.size && cached->second.mtime == info.mtime) {
    sha256 = cached->second.sha256;
    return true;
  }
  if (!HashFile(name, sha256, false)) return false;
  FileCache[key] = FileCacheEntry{info.size, info.mtime, sha256};
  hashed = true;
  return true;
}
}  // namespace

bool ChoosePatches(const Manifest& manifest, const std::vector<const ManifestEntry*>& fetch,
                   const std::vector<const ManifestEntry*>& downloads, std::vector<PatchRoute>& routes,
                   uint64_t& needed_bytes, uint64_t& compressed_bytes) {
  routes.assign(downloads.size(), PatchRoute());
  std::multimap<std::string, const ManifestPatch*> to_content;
  for (const ManifestPatch& patch : manifest.patches) to_content.emplace(patch.new_sha256, &patch);
  bool hashed = false;
  if (to_content.empty()) return hashed;
  for (size_t i = 0; i < downloads.size(); ++i) {
    const ManifestEntry& wanted = *downloads[i];
    const auto offered = to_content.equal_range(wanted.sha256);
    if (offered.first == offered.second) continue;
    for (const ManifestEntry* holder : fetch) {
      std::string current;
      if (holder->sha256 != wanted.sha256 || !CurrentContent(holder->path, current, hashed)) continue;
      const ManifestPatch* best = nullptr;
      for (auto it = offered.first; it != offered.second; ++it) {
        const ManifestPatch* patch = it->second;
        if (patch->old_sha256 == current && patch->zst_size < wanted.zst_size &&
            (!best || patch->zst_size < best->zst_size)) {
          best = patch;
        }
      }
      if (!best) continue;
      routes[i] = PatchRoute{best, ManifestPathToFileName(holder->path)};
      needed_bytes -= wanted.zst_size - best->zst_size;
      compressed_bytes -= wanted.zst_size - best->zst_size;
      Log(L"petic: %hs din %hs, %llu octeti in loc de %llu", wanted.path, holder->path, best->zst_size,
          wanted.zst_size);
      break;
    }
  }
  return hashed;
}
