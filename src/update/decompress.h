#pragma once
// From a download's compressed bytes to the verified content sha256 + ".nou" in DownloadDir:
// decompress with a bounded window, count and hash the output, write it to sha256 + ".nou.tmp",
// flush it, and only then give it its name (verified_output.h), with memory kept from file to
// file (decompression_memory.h). Two ways in:
//   - a complete ".zst" on disk (DecompressAndVerify): small files, downloads that were complete
//     before this run, and large ones whose background decompression could not start;
//   - the background decompression of a partial file that is still growing
//     (BackgroundDecompression): a thread of its own reads the file up to what the transfer has
//     written and decompresses as the bytes land, while two more threads hash and write the
//     output, so that the transfer, the decompression and the output's hash and write run at the
//     same time. What it reads is not yet known to be right: the result takes its name
//     only after the transfer found the whole ".zst"'s hash right and the output's own size and
//     hash are those of the entry, and until then it allows a smaller window.
//
// How the stream runs: read up to 1 MiB of source; feed it to the decompressor until all of it is
// taken, each call filling a 1 MiB output block that is counted and, once full, hashed and
// written; at the end of the source, drain what the decompressor still holds. The source is
// complete only when the decompressor's last answer is 0 (its final frame ended exactly).
#include <cstdint>
#include <memory>
#include <string>

#include "update/decompression_memory.h"
#include "update/manifest.h"
#include "update/stop.h"

// A frame that asks for a larger window than 2^27 bytes (128 MiB) is refused rather than given
// the memory.
inline constexpr int WindowLogLimit = 27;
// The window a background decompression allows, 2^23 bytes (8 MiB, the publisher's default
// level): its bytes are not yet known to be right, and a changed ".zst" must not make every
// download in flight ask for 128 MiB before its hash fails. A frame that needs more is
// decompressed once its file is complete and verified.
inline constexpr int UnverifiedWindowLogLimit = 23;

// How a decompression ended.
enum class Decompressed {
  Made,       // the target is in place
  BadData,    // the source does not make the content: a zstd error, a size or a hash not the entry's
  DiskFault,  // the output could not be created, written, flushed or moved into place
  ReadFault,  // the source could not be read
  Stopped,    // the player closed the window, the downloads halted, or its transfer called it off
  NotMade,    // for a reason not about the data (the decompressor, its memory or the hash could not
              // be made, a window too large for unverified bytes): the complete file may still make it
};

// Decompresses `source` (a complete, hash-checked ".zst") into `target` + ".tmp" with a window
// of at most 2^27 bytes, checks that the output is exactly entry.size bytes with SHA-256
// entry.sha256, flushes it and moves it onto `target` with a write-through move. Unless Made, the
// temporary file is gone. A stop request (`halt` may be null) is seen within one read of the
// source. Each call starts a fresh stream: nothing of an earlier file, ended or not, carries over.
Decompressed DecompressAndVerify(const std::wstring& source, const std::wstring& target, const ManifestEntry& entry,
                                 DownloadMemory& memory, const DownloadHalt* halt = nullptr);

// The background decompression of one file: its decompression running beside its transfer.
// Made by StartBackgroundDecompression and ended by exactly one of FinishBackgroundDecompression
// or CallOffBackgroundDecompression, both called by the thread that transfers. It holds memory
// from the pool only from the first byte there is to decompress to its end, so its transfer calls
// it off before any long wait (and starts a new one after it, from the partial file's first
// byte): a stream cannot give its window back in the middle of a frame.
struct BackgroundDecompression;

// Starts decompressing `part_name`, the partial download of `entry`, into `target` (as
// DecompressAndVerify writes it, with a window of at most 2^23 bytes), with memory from `pool`
// once there are bytes and some memory is free. It stops on its own within one read when the
// player closes the window or `halt` is raised. Null when its thread cannot start: the caller
// then decompresses the complete file afterwards. (When the output's threads cannot start, it
// hashes and writes the output on its own thread.)
std::shared_ptr<BackgroundDecompression> StartBackgroundDecompression(const ManifestEntry& entry,
                                                                      const std::wstring& part_name,
                                                                      const std::wstring& target,
                                                                      DecompressionMemory& pool,
                                                                      const DownloadHalt* halt);

// The partial file now holds `size` bytes, every one of them written.
void PartialFileGrew(BackgroundDecompression& background, uint64_t size);

// Whether the decompression has already ended, while its file still arrives, and how: BadData
// says the download is wrong whatever the rest of it brings, DiskFault that the output cannot be
// written. Its transfer still ends it as always.
bool BackgroundEnded(BackgroundDecompression& background, Decompressed& outcome);

// The partial file is complete and the hash of its bytes is entry.zst_sha256: waits until the
// rest is decompressed and checked, as DecompressAndVerify does, and tells how it ended. NotMade
// and ReadFault leave the complete file to DecompressAndVerify.
Decompressed FinishBackgroundDecompression(BackgroundDecompression& background);

// Ends the decompression and waits until its threads have let go of every file; its temporary
// output is gone. Called before the partial file is cut, removed or left for the next run.
void CallOffBackgroundDecompression(BackgroundDecompression& background);
