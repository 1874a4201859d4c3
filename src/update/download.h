#pragma once
// Brings one manifest entry's content into DownloadDir as a verified file, sha256 + ".nou":
// downloads "f/<zst_sha256>.zst" into a partial file that survives restarts and is resumed with
// Range requests, checks the compressed bytes' SHA-256, decompresses them while hashing the
// output, and only then moves the result into place. Nothing outside DownloadDir is touched.
//
// Files, all in DownloadDir:
//   zst_sha256 + ".zst.part"  the partial download; only ever appended to or deleted
//   sha256 + ".nou.tmp"       decompression output while it is written
//   sha256 + ".nou"           the verified content, flushed to disk before it takes this name
#include <cstdint>
#include <string>
#include <vector>

#include "update/hash_file.h"
#include "update/manifest.h"

struct ZSTD_DCtx_s;

// The memory an update run reuses for every file it downloads: the hash block, the decompressor
// with its window, and the decompression buffers. Made anew per file, each of these came from
// the system as fresh pages every time; under Wine that cost more than the work itself. Empty
// until the first file needs it; freed with the structure.
struct DownloadMemory {
  HashBlock hash;
  ZSTD_DCtx_s* decoder = nullptr;
  std::vector<char> input, output;

  DownloadMemory() = default;
  DownloadMemory(const DownloadMemory&) = delete;
  DownloadMemory& operator=(const DownloadMemory&) = delete;
  ~DownloadMemory();
};

// Downloads and verifies `entry`. WorkDone is kept at base + the bytes in the partial file.
// Returns 0 when the ".nou" is in place and verified, ErrStopped when stopped (every file stays as it
// is, a complete download included), else the code given to ReportError (ErrServer, ErrCorrupt or ErrDisk), after it
// reported.
int DownloadFile(const ManifestEntry& entry, uint64_t base, DownloadMemory& memory);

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
