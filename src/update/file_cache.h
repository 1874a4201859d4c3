#pragma once
// The hash cache "vrn_cache.txt" in GameDir: for each game file the launcher has hashed or
// written, its size, last-write time and SHA-256, so an ordinary check need not hash unchanged
// files again. Owned by the update thread only; no lock.
//
// File format: one line per entry in ascending byte order of the key, each ended by one LF:
//   key TAB size TAB mtime TAB sha256
// key is the lower-cased manifest path, numbers are decimal, sha256 is 64 lower-case hex digits.
// An empty cache is an empty file.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

struct FileCacheEntry {
  uint64_t size = 0;
  uint64_t mtime = 0;  // last-write time as a Windows file time (100 ns units since 1601)
  std::string sha256;
};

using FileCacheMap = std::map<std::string, FileCacheEntry>;

// Keyed by ToLowerAscii of the manifest path.
extern FileCacheMap FileCache;

// Empties FileCache and refills it from GameDir + "vrn_cache.txt" (at most CacheFileLimit bytes).
// A missing, oversized or unreadable file leaves the cache empty.
void LoadFileCache();

// Writes FileCache to GameDir + "vrn_cache.txt" atomically. A failure is not reported: the old
// file stays and the next run simply hashes more.
void SaveFileCache();

// After a verified file was put in place: records the current size and last-write time of
// GameDir + path with the given hash. Nothing changes when the file cannot be queried or is a
// folder.
void RecordVerifiedFile(const std::string& path, const std::string& sha256);

// Drops the entry of a file that is no longer there.
void ForgetFile(const std::string& path);

// The text-to-entries step of LoadFileCache: adds every well-formed line of `text` to `cache`
// (a later line for the same key replaces an earlier one) and skips the others silently.
void ParseFileCacheText(std::string_view text, FileCacheMap& cache);

// The text SaveFileCache writes.
std::string FileCacheText(const FileCacheMap& cache);
