#pragma once
// Brings one manifest entry's content into DownloadDir as a verified file, sha256 + ".nou":
// downloads "f/<zst_sha256>.zst" into a partial file that survives restarts and is resumed with
// Range requests, hashes the compressed bytes as they arrive (after a resume, the part already
// on disk first), checks their SHA-256 once the file is complete, and has them decompressed and
// checked (decompress.h): a large file while it still arrives, a small one once it is complete.
// Nothing outside DownloadDir is touched.
//
// Files, all in DownloadDir:
//   zst_sha256 + ".zst.part"  the partial download; only ever appended to or deleted
//   sha256 + ".nou.tmp"       decompression output while it is written
//   sha256 + ".nou"           the verified content, flushed to disk before it takes this name
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "update/decompress.h"
#include "update/manifest.h"
#include "update/patch.h"

// What the downloads of one run share, however many are in flight: one view of the server (its
// busy answers counted once for the run, a busy answer pausing every download), the first
// failure, and the decompression memory.
struct DownloadShare {
  // Raised by the first failure that ends the run: every other download ends within one chunk
  // (or one step of a wait) and keeps its partial file for the next run.
  std::atomic<bool> halted{false};

  std::mutex lock;
  int busy = 0;          // busy answers of the run so far
  int pausing = 0;       // downloads waiting out a busy answer; no request starts meanwhile
  int failure = 0;       // the code the first failure reported; 0 while none
  DecompressionMemory memory;
};

// Reports the failure that ends the download phase (ReportError, and `halted` raised) when it
// is the first; a later one is not reported. Returns `code`.
int FailDownloads(DownloadShare& share, int code, const std::wstring& text);

// Downloads and verifies `entry`. WorkDone goes up by the bytes added to its partial file (and
// down by what a restart of the partial file drops), so that it stays the sum over every download
// in flight; a complete download stays counted at zst_size.
// Returns 0 when the ".nou" is in place and verified; ErrStopped when stopped or halted (every file
// stays as it is, a complete download included); else the code given to FailDownloads (ErrServer,
// ErrCorrupt or ErrDisk).
// With a route that names a patch, the patch is fetched the same way and applied to the old file
// (which is only read). When it fails for a reason of its own (missing on the server, corrupt
// twice, or not making the content) that is logged and the whole file is fetched instead, and
// WorkTotal grows by its zst_size: a patch's fault never ends the run.
int DownloadFile(const ManifestEntry& entry, DownloadShare& share, const PatchRoute* route = nullptr);
