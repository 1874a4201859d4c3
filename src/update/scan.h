#pragma once
// The verification scan and the update plan: which game files differ from the manifest (by size
// first, by SHA-256 second, with the hash cache sparing unchanged files), which files an earlier
// manifest installed and the new one drops, and which compressed files must really be
// downloaded.
//
// Everything here runs on the update thread. Nothing is reported to the player: a file that
// cannot be queried or hashed is simply fetched again. The progress counters WorkTotal and
// WorkDone (run_state.h) are written atomically, since the window thread reads them.
#include <cstdint>
#include <string>
#include <vector>

#include "update/manifest.h"
#include "update/patch.h"

// What one update run has to do. The entry pointers point into the server manifest's `files`,
// which must outlive the plan.
struct UpdatePlan {
  // Files whose content on disk is not the manifest's, in manifest order.
  std::vector<const ManifestEntry*> fetch;
  // Paths, as the installed manifest writes them, of files to delete, in its order.
  std::vector<std::string> remove;
  // One entry per distinct sha256 among `fetch` (the first one), minus contents already
  // downloaded and verified in DownloadDir.
  std::vector<const ManifestEntry*> downloads;
  // One per download (same index): the patch it comes as, or none (ChoosePatches).
  std::vector<PatchRoute> routes;
  uint64_t needed_bytes = 0;      // sum of size + zst_size over downloads (a patch's size for a patch)
  uint64_t compressed_bytes = 0;  // sum of zst_size over downloads
};

// Compares every game file of `manifest` with the disk and fills `fetch` (emptied first) with
// the entries that must be written again. A missing file, a folder in its place or a file of
// the wrong size is fetched without being read. Otherwise a FileCache entry whose size and
// last-write time both match the file is trusted, unless `repair` is set; every other file is
// hashed, and its cache entry set to what was found, right or wrong. WorkTotal becomes the sum
// of all sizes and WorkDone reaches it when the scan completes.
// Returns 0, or ErrStopped when CancelRequested stopped it: `fetch` is then incomplete.
// The caller saves the cache (SaveFileCache).
int ScanGameFolder(const Manifest& manifest, bool repair, std::vector<const ManifestEntry*>& fetch);

// The files of `installed` whose lower-cased path the new manifest no longer lists, as the
// installed manifest writes them and in its order. Without an installed state (null) nothing is
// deleted: only what a manifest once installed is ever removed. Launcher entries do not count.
std::vector<std::string> ListDeletions(const Manifest* installed, const Manifest& manifest);

// Fills `downloads` (emptied first) and the byte sums from `fetch`: the first entry of each
// distinct sha256, skipping contents whose DownloadDir + sha256 + ".nou" is already there with the
// right size and hash (logged as "deja descarcat: <path>").
void PlanDownloads(const std::vector<const ManifestEntry*>& fetch, std::vector<const ManifestEntry*>& downloads,
                   uint64_t& needed_bytes, uint64_t& compressed_bytes);
