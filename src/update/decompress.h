#pragma once
// From a download's compressed bytes to the verified content sha256 + ".nou" in DownloadDir:
// decompress with a bounded window, count and hash the output, write it to sha256 + ".nou.tmp",
// flush it, and only then give it its name. Two ways in:
//   - a complete ".zst" on disk (DecompressAndVerify): small files, downloads that were complete
//     before this run, and large ones whose background decompression could not start;
//   - the background decompression of a partial file that is still growing
//     (BackgroundDecompression): a thread of its own reads the file up to what the transfer has
//     written and decompresses as the bytes land, while two more threads hash and write the
//     output, so that the transfer, the decompression and the output's hash and write run at the
//     same time. What it reads is not yet known to be right: the result takes its name
//     only after the transfer found the whole ".zst"'s hash right and the output's own size and
//     hash are those of the entry.
//
// How the stream runs: read up to 1 MiB of source; feed it to the decompressor until all of it is
// taken, each call filling a 1 MiB output block that is counted and, once full, hashed and
// written; at the end of the source, drain what the decompressor still holds. The source is
// complete only when the decompressor's last answer is 0 (its final frame ended exactly).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/crypto.h"
#include "platform/files.h"
#include "update/manifest.h"

struct ZSTD_DCtx_s;

// A frame that asks for a larger window than 2^27 bytes (128 MiB) is refused rather than given
// the memory.
inline constexpr int WindowLogLimit = 27;

// What one decompression works with: the decompressor with its window, the read buffer and the
// output blocks. Made anew per file, each of these came from the system as fresh pages every
// time; under Wine that cost more than the work itself, so they are kept and handed from file to
// file. Empty until the first file needs them; freed with the structure.
struct DownloadMemory {
  ZSTD_DCtx_s* decoder = nullptr;
  std::vector<char> input;
  std::vector<std::vector<char>> blocks;

  DownloadMemory() = default;
  DownloadMemory(const DownloadMemory&) = delete;
  DownloadMemory& operator=(const DownloadMemory&) = delete;
  ~DownloadMemory();
};

// The decompression memory of one run's downloads, however many are in flight: at most `limit`
// decompressions (a patch's application counts as one) at once, each with its own DownloadMemory.
// Two keep a core busy beside the transfers and bound the memory whatever the number of
// connections.
struct DecompressionMemory {
  std::mutex lock;
  std::condition_variable returned;
  int limit = 2;
  int made = 0;
  std::vector<std::unique_ptr<DownloadMemory>> idle;
};

// The output of a decompression or a patch: written to target + ".tmp" and hashed as it goes,
// and given the name `target` only once it is complete and right.
struct VerifiedOutput {
  File file;
  Sha256 hash;
  uint64_t unflushed = 0;
  std::wstring temp, target;
};
// Creates the temporary file; false, with nothing left behind, when it cannot.
bool BeginOutput(const std::wstring& target, VerifiedOutput& out);
// The two halves of taking a piece of output, which may run on threads of their own, each on the
// pieces in order.
enum OutputWork { HashWork = 0, WriteWork = 1 };
bool TakeOutput(VerifiedOutput& out, OutputWork work, const char* data, size_t size);
// When `ok`, the output must have ended exactly where its stream did, be entry.size bytes and
// have SHA-256 entry.sha256 (a mismatch is logged); it is then flushed and moved onto `target`
// with a write-through move. False, with the temporary file gone, when anything is wrong;
// `disk_fault`, when given, then tells whether the flush or the move was what failed.
bool EndOutput(VerifiedOutput& out, bool ok, uint64_t total, bool ended_exactly, const ManifestEntry& entry,
               bool* disk_fault = nullptr);

// Takes memory for one decompression, waiting while the limit is in use. With `called_off` (a
// background decompression's), null when that was raised or the player closed the window meanwhile;
// both are looked at every 100 ms. Without it, waits until memory is free, whatever the stop
// requests.
std::unique_ptr<DownloadMemory> TakeMemory(DecompressionMemory& pool, const std::atomic<bool>* called_off = nullptr);
// Gives it back. A decompressor whose window grew past what most files need is freed rather
// than kept, so that one large window does not stay for the rest of the run.
void ReturnMemory(DecompressionMemory& pool, std::unique_ptr<DownloadMemory> memory);

// Decompresses `source` (a complete, hash-checked ".zst") into `target` + ".tmp" with a window
// of at most 2^27 bytes, checks that the output is exactly entry.size bytes with SHA-256
// entry.sha256, flushes it and moves it onto `target` with a write-through move. False on any
// failure or stop (a lack of memory included); the temporary file is then gone. Each call starts
// a fresh stream: nothing of an earlier file, ended or not, carries over.
bool DecompressAndVerify(const std::wstring& source, const std::wstring& target, const ManifestEntry& entry,
                         DownloadMemory& memory);

// The background decompression of one file: its decompression running beside its transfer.
// Made by StartBackgroundDecompression and ended by exactly one of FinishBackgroundDecompression
// or CallOffBackgroundDecompression, both called by the thread that transfers. It stops on its
// own only when the player closes the window; a halt of the downloads reaches it through its
// transfer, which calls it off.
struct BackgroundDecompression;

// Starts decompressing `part_name`, the partial download of `entry`, into `target` (as
// DecompressAndVerify writes it), with memory from `pool` once some is free. Null when its thread
// cannot start: the caller then decompresses the complete file afterwards. (When the output's
// threads cannot start, it hashes and writes the output on its own thread.)
std::shared_ptr<BackgroundDecompression> StartBackgroundDecompression(const ManifestEntry& entry,
                                                                      const std::wstring& part_name,
                                                                      const std::wstring& target,
                                                                      DecompressionMemory& pool);

// The partial file now holds `size` bytes, every one of them written.
void PartialFileGrew(BackgroundDecompression& background, uint64_t size);

// The partial file is complete and the hash of its bytes is entry.zst_sha256: waits until the
// rest is decompressed and checked, as DecompressAndVerify does. True when `target` is in place.
bool FinishBackgroundDecompression(BackgroundDecompression& background);

// Ends the decompression and waits until its threads have let go of every file; its temporary
// output is gone. Called before the partial file is cut, removed or left for the next run.
void CallOffBackgroundDecompression(BackgroundDecompression& background);
