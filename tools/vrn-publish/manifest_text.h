#pragma once
// Writing "manifest.txt": the exact text the launcher's parser reads, and the checks on values
// that the parser would refuse or silently change.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "update/manifest.h"

namespace vrn_publish {

struct Publication {
  uint64_t sequence = 0;
  std::string version;
  std::string announcement;  // UTF-8, one line; empty: no "anunt" line
  ManifestEntry launcher;    // its path is not written
  std::vector<ManifestEntry> files;  // in the order to write
  std::vector<ManifestPatch> patches;  // "petic" lines, in the order to write, after the files
};

// "VRN-MANIFEST 1", "secventa", "versiune", the optional "anunt", "launcher", one "fisier" line
// per file, then one "petic" line per patch; LF line ends, one after every line.
std::string ManifestText(const Publication& publication);

// Empty when the launcher would show the announcement unchanged; else why not.
std::string AnnouncementProblem(std::string_view announcement);

// The most bytes one "fisier" line can take, for a file of `size` bytes whose compressed size is
// not known yet (zstd never makes it larger than its bound).
uint64_t FileLineBound(std::string_view path, uint64_t size);

// The bytes of one "petic" line at most.
inline constexpr uint64_t PatchLineBound = 6 + 3 * 65 + ManifestNumberDigits + 1;

}  // namespace vrn_publish
