// libFuzzer target: the manifest parser on arbitrary bytes. Besides crashes and sanitizer reports,
// it stops on any accepted manifest that breaks what the parser promises its callers.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "update/manifest.h"

namespace {
void Require(bool condition) {
  if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Manifest manifest;
  std::wstring error;
  const bool ok = ParseManifest(text, manifest, error);
  if (!ok) {
    Require(!error.empty());
    return 0;
  }
  Require(manifest.sequence >= 1 && manifest.sequence <= 999999999999999u);
  Require(!manifest.version.empty() && manifest.version.size() <= 15);
  Require(manifest.launcher.path == LauncherManifestPath);
  Require(IsSha256Text(manifest.launcher.sha256) && IsSha256Text(manifest.launcher.zst_sha256));
  Require(!manifest.files.empty());
  Require(manifest.announcement.size() <= 400);
  std::set<std::string> seen;
  for (const ManifestEntry& entry : manifest.files) {
    Require(IsValidManifestPath(entry.path));
    Require(seen.insert(ToLowerAscii(entry.path)).second);
    Require(IsSha256Text(entry.sha256) && IsSha256Text(entry.zst_sha256));
    Require(entry.size <= 999999999999999u && entry.zst_size <= 999999999999999u);
  }
  return 0;
}
