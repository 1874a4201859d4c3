#include "server_folder.h"

#include "file_ops.h"
#include "zst.h"

namespace vrn_publish {

std::string ManifestPathIn(const std::string& server_dir) { return server_dir + "/" + ManifestName; }
std::string SignaturePathIn(const std::string& server_dir) { return server_dir + "/" + SignatureName; }
std::string ContentFolderIn(const std::string& server_dir) { return server_dir + "/" + ContentFolderName; }
std::string ContentPathIn(const std::string& server_dir, const std::string& zst_sha256) {
  return ContentFolderIn(server_dir) + "/" + zst_sha256 + ".zst";
}

std::string SignatureFolderIn(const std::string& server_dir) { return server_dir + "/" + HashNamedSignatureFolder; }
std::string HashNamedSignaturePathIn(const std::string& server_dir, const std::string& text) {
  return server_dir + "/" + HashNamedSignaturePath(text);
}

bool ReadPreviousPublication(ZstWork& work, const std::string& server_dir, const TrustedKey& publishing_key,
                             PreviousPublication& previous, std::string& error) {
  previous = PreviousPublication{};
  const std::string manifest_path = ManifestPathIn(server_dir);
  if (!PathExists(manifest_path)) return true;
  previous.present = true;
  uint64_t size = 0;
  if (!SizeOf(manifest_path, size, error)) return false;
  if (size > ManifestFileLimit) {
    // No manifest the launcher would download; it counts as one that does not parse.
    previous.parse_error = L"larger than " + std::to_wstring(ManifestFileLimit) + L" bytes";
    return true;
  }
  std::string text;
  if (!ReadFileBytes(manifest_path, ManifestFileLimit, text, error)) return false;
  Manifest manifest;
  if (!ParseManifest(text, manifest, previous.parse_error)) return true;
  previous.parsed = true;
  previous.sequence = manifest.sequence;

  std::string signature, ignored;
  if (!PathExists(SignaturePathIn(server_dir)) ||
      !ReadFileBytes(SignaturePathIn(server_dir), SignatureFileLimit, signature, ignored) ||
      !VerifyWithKey(text, signature, publishing_key)) {
    return true;
  }
  std::vector<ManifestEntry> entries = manifest.files;
  entries.push_back(manifest.launcher);
  for (const ManifestEntry& e : entries) {
    if (previous.reusable.count(e.sha256)) continue;
    std::string zst_sha;
    uint64_t zst_size = 0;
    std::string hash_error;
    if (HashFile(work, ContentPathIn(server_dir, e.zst_sha256), zst_sha, zst_size, hash_error) &&
        zst_sha == e.zst_sha256 && zst_size == e.zst_size) {
      previous.reusable[e.sha256] = e;
    }
  }
  return true;
}

}  // namespace vrn_publish
