#pragma once
// The memory of the downloads' decompressions (and of a patch's application): each one's
// decompressor, read buffer and output blocks, kept from file to file, and at most a few of them
// for a run however many downloads are in flight.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "update/stop.h"

struct ZSTD_DCtx_s;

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

// Takes memory for one decompression, waiting while the limit is in use, and looking every
// 100 ms at the stop requests (stop.h, `halt` may be null) and at `called_off` (a background
// decompression's, when given): null once any of them is raised.
// While `growing` (when given) is raised, the caller decompresses a file that is still arriving
// and may not take the last memory free (unless the limit is one): a download that stalls holds
// its memory mid-frame, and the last one stays for files that are complete, which decompress at
// the disk's pace and give it back soon.
std::unique_ptr<DownloadMemory> TakeMemory(DecompressionMemory& pool, const DownloadHalt* halt,
                                           const std::atomic<bool>* called_off = nullptr,
                                           const std::atomic<bool>* growing = nullptr);
// Wakes the callers of TakeMemory, so that one whose `growing` fell looks again at once.
void MemoryRulesChanged(DecompressionMemory& pool);
// Gives it back. A decompressor whose window grew past what most files need is freed rather
// than kept, so that one large window does not stay for the rest of the run.
void ReturnMemory(DecompressionMemory& pool, std::unique_ptr<DownloadMemory> memory);
