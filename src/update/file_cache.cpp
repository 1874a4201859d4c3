#include "update/file_cache.h"

#include <vector>

#include "base/paths.h"
#include "base/whole_file.h"
#include "platform/files.h"
#include "update/manifest.h"
#include "update/manifest_path.h"

FileCacheMap FileCache;

namespace {

// The leading digits of `text` as a number; no digits give 0. A value too large for 64 bits
// saturates: it can only ever mismatch a real file time, which makes the file be hashed again.
uint64_t LeadingDecimal(std::string_view text) {
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return UINT64_MAX;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

void ParseFileCacheText(std::string_view text, FileCacheMap& cache) {
  for (const std::string& line : SplitText(text, '\n', false)) {
    // A CR left at the end makes the hash field 65 characters long, so such a line is skipped.
    std::vector<std::string> fields = SplitText(line, '\t', true);
    if (fields.size() != 4) continue;
    FileCacheEntry entry;
    if (!ParseDecimal(fields[1], entry.size) || !IsSha256Text(fields[3])) continue;
    entry.mtime = LeadingDecimal(fields[2]);
    entry.sha256 = std::move(fields[3]);
    cache[ToLowerAscii(fields[0])] = std::move(entry);
  }
}

std::string FileCacheText(const FileCacheMap& cache) {
  std::string text;
  for (const auto& [key, entry] : cache) {
    text += key;
    text += '\t';
    text += std::to_string(entry.size);
    text += '\t';
    text += std::to_string(entry.mtime);
    text += '\t';
    text += entry.sha256;
    text += '\n';
  }
  return text;
}

void LoadFileCache() {
  FileCache.clear();
  std::string text;
  if (!ReadWholeFile(GameDir + CacheFileName, CacheFileLimit, text)) return;
  ParseFileCacheText(text, FileCache);
}

void SaveFileCache() { WriteFileAtomic(GameDir + CacheFileName, FileCacheText(FileCache)); }

void RecordVerifiedFile(const std::string& path, const std::string& sha256) {
  PathInfo info;
  if (!QueryPath(ManifestPathToFileName(path), info) || info.is_folder) return;
  FileCache[ToLowerAscii(path)] = FileCacheEntry{info.size, info.mtime, sha256};
}

void ForgetFile(const std::string& path) { FileCache.erase(ToLowerAscii(path)); }
