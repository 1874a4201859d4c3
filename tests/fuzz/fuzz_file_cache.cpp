// libFuzzer target: the hash-cache line reader on arbitrary bytes. Every accepted entry must be
// well formed, and what SaveFileCache would write must read back to the same entries.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update/file_cache.h"
#include "update/manifest.h"

namespace {
void Require(bool condition) {
  if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  FileCacheMap cache;
  ParseFileCacheText(text, cache);
  for (const auto& [key, entry] : cache) {
    Require(ToLowerAscii(key) == key);
    Require(key.find('\t') == std::string::npos && key.find('\n') == std::string::npos);
    Require(entry.size <= 999999999999999u);
    Require(IsSha256Text(entry.sha256));
  }
  FileCacheMap again;
  ParseFileCacheText(FileCacheText(cache), again);
  Require(again.size() == cache.size());
  for (auto a = cache.begin(), b = again.begin(); a != cache.end(); ++a, ++b) {
    Require(a->first == b->first && a->second.size == b->second.size && a->second.mtime == b->second.mtime &&
            a->second.sha256 == b->second.sha256);
  }
  return 0;
}
