#pragma once
// The publication folder that the update server serves: "manifest.txt", "manifest.txt.sig",
// "f/<zst_sha256>.zst", one compressed file per distinct content, and "semnaturi/<sha256>.sig",
// the signature of each manifest published, named by the SHA-256 of the manifest's bytes.
#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "base/whole_file.h"
#include "update/manifest.h"
#include "update/signature.h"
#include "zst.h"

namespace vrn_publish {

inline constexpr char ManifestName[] = "manifest.txt";
inline constexpr char SignatureName[] = "manifest.txt.sig";
inline constexpr char ContentFolderName[] = "f";

std::string ManifestPathIn(const std::string& server_dir);
std::string SignaturePathIn(const std::string& server_dir);
std::string ContentFolderIn(const std::string& server_dir);
std::string ContentPathIn(const std::string& server_dir, const std::string& zst_sha256);
std::string SignatureFolderIn(const std::string& server_dir);
// Where the signature of the manifest `text` is kept under the name its bytes give.
std::string HashNamedSignaturePathIn(const std::string& server_dir, const std::string& text);

// What an earlier publication in the folder offers to the next one.
struct PreviousPublication {
  bool present = false;    // a manifest.txt exists
  bool parsed = false;     // ... and the launcher's parser accepts it
  std::wstring parse_error;
  uint64_t sequence = 0;
  // Contents (by sha256) whose ".zst" can be kept as it is: only from a manifest signed with the
  // key now publishing, and only when the f/ file still has the recorded size and SHA-256.
  std::map<std::string, ManifestEntry> reusable;
};

// Reads the folder's current publication; false (with `error`) only when a file that exists
// cannot be read.
bool ReadPreviousPublication(ZstWork& work, const std::string& server_dir, const TrustedKey& publishing_key,
                             PreviousPublication& previous, std::string& error);

}  // namespace vrn_publish
