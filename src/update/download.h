#pragma once
// Brings one manifest entry's content into DownloadDir as a verified file, sha256 + ".nou":
// downloads "f/<zst_sha256>.zst" into a partial file that survives restarts and is resumed with
// Range requests, hashes the compressed bytes as they arrive (after a resume, the part already
// on disk first), checks their SHA-256 once the file is complete, decompresses them while hashing
// the output, and only then moves the result into place. Nothing outside DownloadDir is touched.
//
// Files, all in DownloadDir:
//   zst_sha256 + ".zst.part"  the partial download; only ever appended to or deleted
//   sha256 + ".nou.tmp"       decompression output while it is written
//   sha256 + ".nou"           the verified content, flushed to disk before it takes this name
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "update/manifest.h"

struct ZSTD_DCtx_s;

// What one decompression works with: the decompressor with its window, and the input and output
// buffers. Made anew per file, each of these came from the system as fresh pages every time;
// under Wine that cost more than the work itself, so they are kept and handed from file to file.
// Empty until the first file needs it; freed with the structure.
struct DownloadMemory {
  ZSTD_DCtx_s* decoder = nullptr;
  std::vector<char> input, output;

  DownloadMemory() = default;
  DownloadMemory(const DownloadMemory&) = delete;
  DownloadMemory& operator=(const DownloadMemory&) = delete;
  ~DownloadMemory();
};

// What the downloads of one run share, however many are in flight: one view of the server (its
// busy answers counted once for the run, a busy answer pausing every download), the first
// failure, and the decompression memory.
struct DownloadShare {
  // Raised by the first failure that ends the run: every other download ends within one chunk
  // (or one step of a wait) and keeps its partial file for the next run.
  std::atomic<bool> halted{false};

  std::mutex lock;
  std::condition_variable memory_returned;
  int busy = 0;          // busy answers of the run so far
  int pausing = 0;       // downloads waiting out a busy answer; no request starts meanwhile
  int failure = 0;       // the code the first failure reported; 0 while none
  // Decompressions at once, each with its own DownloadMemory: two keep a core busy beside the
  // transfers, and bound the memory whatever the number of connections.
  int memory_limit = 2;
  int memory_made = 0;
  std::vector<std::unique_ptr<DownloadMemory>> idle_memory;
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
int DownloadFile(const ManifestEntry& entry, DownloadShare& share);

// Decompresses `source` (a complete, hash-checked ".zst") into `target` + ".tmp" with a window
// of at most 2^27 bytes, checks that the output is exactly entry.size bytes with SHA-256
// entry.sha256, flushes it and moves it onto `target` with a write-through move. False on any
// failure or stop (a lack of memory included); the temporary file is then gone. Each call starts
// a fresh stream: nothing of an earlier file, ended or not, carries over.
//
// How the stream runs: read up to 1 MiB of source; feed it to the decompressor until all of it
// is taken, each call emptying into a 1 MiB output buffer that is counted, hashed and written;
// at the end of the source, drain what the decompressor still holds. The source is complete
// only when the decompressor's last answer is 0 (its final frame ended exactly).
bool DecompressAndVerify(const std::wstring& source, const std::wstring& target, const ManifestEntry& entry,
                         DownloadMemory& memory);
