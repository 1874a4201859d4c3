#include "update/decompress.h"

#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/run_state.h"
#include "platform/files.h"
#include "platform/process.h"
#include "update/verified_output.h"

namespace {
constexpr size_t StreamBufferSize = 1048576;
// Output blocks of a background decompression: one being filled, one being hashed, one being
// written, one spare so that no stage waits for another on every block.
constexpr int BackgroundBlocks = 4;

// Makes `memory` ready for one more file: allocated on first use, the decompressor reset to a
// new stream and its window limit set again (a reset of the session and parameters clears it).
bool PrepareForFile(DownloadMemory& memory, int blocks, int window_log) {
  if (!memory.decoder && !(memory.decoder = ZSTD_createDCtx())) return false;
  if (ZSTD_isError(ZSTD_DCtx_reset(memory.decoder, ZSTD_reset_session_and_parameters)) ||
      ZSTD_isError(ZSTD_DCtx_setParameter(memory.decoder, ZSTD_d_windowLogMax, window_log))) {
    return false;
  }
  if (memory.input.size() != StreamBufferSize) memory.input.resize(StreamBufferSize);
  if (memory.blocks.size() < static_cast<size_t>(blocks)) memory.blocks.resize(blocks);
  for (std::vector<char>& block : memory.blocks) block.resize(StreamBufferSize);
  return true;
}

// Where one decompression takes its input and leaves its output.
struct Stream {
  // Up to `room` bytes of the source; `got` 0 at its end. False on a read failure, or when a
  // background decompression is called off or its output failed; `why` then says which.
  std::function<bool(char* data, uint32_t room, uint32_t& got)> read;
  // Takes a block holding `used` bytes of output and gives the block to fill next; null when the
  // output failed, or when a background decompression is called off; `why` then says which.
  std::function<char*(char* block, size_t used)> emit;
  Decompressed why = Decompressed::NotMade;
  const DownloadHalt* halt = nullptr;
  int window_log = WindowLogLimit;
  const char* path = "";  // the entry's, for the log
};

bool Stopping(const Stream& stream) { return StopNow(stream.halt) != StopReason::None; }

// The decompression loop. Made when the whole source went through (the output is then checked
// by EndOutput); else why it did not. `total` counts the output; `last` is the decompressor's
// last answer.
Decompressed Decompress(DownloadMemory& memory, const ManifestEntry& entry, Stream& stream, uint64_t& total,
                        size_t& last) {
  ZSTD_DCtx* const dctx = memory.decoder;
  char* block = memory.blocks[0].data();
  size_t used = 0;
  Decompressed failed = Decompressed::NotMade;
  // One call of the decompressor; `produced` tells whether it gave output.
  auto step = [&](ZSTD_inBuffer& in, bool& produced) {
    ZSTD_outBuffer out{block, StreamBufferSize, used};
    last = ZSTD_decompressStream(dctx, &out, &in);
    if (ZSTD_isError(last)) {
      const ZSTD_ErrorCode code = ZSTD_getErrorCode(last);
      if (code == ZSTD_error_frameParameter_windowTooLarge && stream.window_log < WindowLogLimit) {
        // Not yet a fault of the file: its verified bytes may ask for more.
        Log(L"decompresie %hs: fereastra peste %d MiB, o fac dupa verificare", stream.path,
            1 << (stream.window_log - 20));
        failed = Decompressed::NotMade;
      } else {
        Log(L"zstd: %hs", ZSTD_getErrorName(last));
        // Memory the system refused says nothing about the file, which must not be fetched again.
        failed = code == ZSTD_error_memory_allocation ? Decompressed::NotMade : Decompressed::BadData;
      }
      return false;
    }
    produced = out.pos > used;
    total += out.pos - used;
    used = out.pos;
    if (total > entry.size) {
      failed = Decompressed::BadData;
      return false;
    }
    if (used == StreamBufferSize) {
      used = 0;
      if (!(block = stream.emit(block, StreamBufferSize))) {
        failed = stream.why;
        return false;
      }
    }
    return true;
  };
  if (Stopping(stream)) return Decompressed::Stopped;
  bool produced = false;
  for (;;) {
    uint32_t got = 0;
    if (!stream.read(memory.input.data(), static_cast<uint32_t>(memory.input.size()), got)) return stream.why;
    if (got == 0) break;
    ZSTD_inBuffer chunk{memory.input.data(), got, 0};
    while (chunk.pos < chunk.size) {
      if (!step(chunk, produced)) return failed;
    }
    if (Stopping(stream)) return Decompressed::Stopped;
  }
  // The end of the source: what the decompressor still holds comes out.
  while (last != 0) {
    ZSTD_inBuffer none{nullptr, 0, 0};
    if (!step(none, produced)) return failed;
    if (!produced) break;
  }
  if (used != 0 && !stream.emit(block, used)) return stream.why;
  // A stop that came during the last block ends it here, before the flush, which may be long.
  return Stopping(stream) ? Decompressed::Stopped : Decompressed::Made;
}

// The end of an output: Made when the stream went through and the output is the entry's, in
// place; else what went wrong (the temporary file is then gone).
Decompressed EndVerified(VerifiedOutput& out, Decompressed stream_end, uint64_t total, size_t last,
                         const ManifestEntry& entry) {
  bool disk_fault = false;
  const bool made = EndOutput(out, stream_end == Decompressed::Made, total, last == 0, entry, &disk_fault);
  if (made) return Decompressed::Made;
  if (stream_end != Decompressed::Made) return stream_end;
  return disk_fault ? Decompressed::DiskFault : Decompressed::BadData;
}

}  // namespace

Decompressed DecompressAndVerify(const std::wstring& source, const std::wstring& target, const ManifestEntry& entry,
                                 DownloadMemory& memory, const DownloadHalt* halt) {
  File in;
  VerifiedOutput out;
  if (!OpenForReading(source, Share::Read, true, in)) return Decompressed::ReadFault;
  bool disk_fault = false;
  if (!BeginOutput(target, out, &disk_fault)) {
    CloseFile(in);
    return disk_fault ? Decompressed::DiskFault : Decompressed::NotMade;
  }
  Stream stream;
  stream.halt = halt;
  stream.path = entry.path.c_str();
  stream.read = [&](char* data, uint32_t room, uint32_t& got) {
    stream.why = Decompressed::ReadFault;
    return ReadSome(in, data, room, got);
  };
  stream.emit = [&](char* block, size_t used) -> char* {
    if (!TakeOutput(out, HashWork, block, used)) {
      stream.why = Decompressed::NotMade;
      return nullptr;
    }
    if (!TakeOutput(out, WriteWork, block, used)) {
      stream.why = Decompressed::DiskFault;
      return nullptr;
    }
    return block;
  };
  uint64_t total = 0;
  size_t last = 1;
  const Decompressed stream_end = PrepareForFile(memory, 1, WindowLogLimit)
                                      ? Decompress(memory, entry, stream, total, last)
                                      : Decompressed::NotMade;
  CloseFile(in);
  return EndVerified(out, stream_end, total, last, entry);
}

struct BackgroundDecompression {
  ManifestEntry entry;
  std::wstring part_name, target;
  DecompressionMemory* pool = nullptr;
  const DownloadHalt* halt = nullptr;

  std::mutex lock;
  std::condition_variable changed;
  uint64_t available = 0;  // bytes of the partial file written so far
  bool complete = false;   // the partial file is complete and its hash right
  std::atomic<bool> called_off{false};  // by its transfer
  std::atomic<bool> growing{true};      // its file still arrives: it may not take the last memory
  bool ended = false;   // the decompression let go of every file
  Decompressed outcome = Decompressed::NotMade;

  // The hash and the write of the output, each on a thread of its own: blocks handed to both in
  // order, and given back once both are done with them.
  struct Handed {
    char* block;
    size_t used;
  };
  VerifiedOutput out;
  std::deque<Handed> queue[2];  // by OutputWork
  std::vector<std::pair<char*, int>> in_use;  // a block handed over, and how many still hold it
  std::vector<char*> free_blocks;
  bool output_threads[2] = {false, false};  // which halves run on threads of their own
  bool no_more_blocks = false;
  int output_ended = 0;  // output threads that saw it
  bool output_failed = false;
  Decompressed output_failure = Decompressed::NotMade;  // a failed write: DiskFault; a failed hash: NotMade
};

namespace {
Decompressed OutputFailure(OutputWork work) { return work == WriteWork ? Decompressed::DiskFault : Decompressed::NotMade; }

// One half of taking the output, done to every block handed over until told that no more come.
// After a failure (or once called off) it still takes the blocks, so that the decompression never
// waits for it.
void TakeBlocks(BackgroundDecompression& background, OutputWork work) {
  std::unique_lock<std::mutex> hold(background.lock);
  std::deque<BackgroundDecompression::Handed>& queue = background.queue[work];
  for (;;) {
    background.changed.wait(hold, [&] { return !queue.empty() || background.no_more_blocks; });
    if (queue.empty()) break;
    const BackgroundDecompression::Handed handed = queue.front();
    queue.pop_front();
    const bool skip = background.output_failed || background.called_off.load();
    hold.unlock();
    const bool ok = skip || TakeOutput(background.out, work, handed.block, handed.used);
    hold.lock();
    if (!ok && !background.output_failed) {
      background.output_failed = true;
      background.output_failure = OutputFailure(work);
    }
    for (auto it = background.in_use.begin(); it != background.in_use.end(); ++it) {
      if (it->first == handed.block && --it->second == 0) {
        background.free_blocks.push_back(handed.block);
        background.in_use.erase(it);
        break;
      }
    }
    background.changed.notify_all();
  }
  ++background.output_ended;
  background.changed.notify_all();
}

// The decompression of the growing file once it has memory: from the partial file's first byte
// to the output's end.
Decompressed DecompressGrowingFile(const std::shared_ptr<BackgroundDecompression>& owner, DownloadMemory& memory) {
  BackgroundDecompression& background = *owner;
  if (!PrepareForFile(memory, BackgroundBlocks, UnverifiedWindowLogLimit)) return Decompressed::NotMade;
  File in;
  bool in_open = false;
  uint64_t consumed = 0;
  Stream stream;
  stream.halt = background.halt;
  stream.window_log = UnverifiedWindowLogLimit;
  stream.path = background.entry.path.c_str();
  // Waits for bytes the transfer has written. A failed output ends the wait too: the transfer
  // learns of it at once rather than once the next block is full, bytes later.
  stream.read = [&](char* data, uint32_t room, uint32_t& got) {
    {
      std::unique_lock<std::mutex> hold(background.lock);
      background.changed.wait(hold, [&] {
        return background.called_off.load() || background.output_failed || consumed < background.available ||
               background.complete;
      });
      if (background.called_off.load() || background.output_failed) {
        stream.why = background.called_off.load() ? Decompressed::Stopped : background.output_failure;
        return false;
      }
      if (consumed == background.available) {
        got = 0;
        return true;
      }
      room = static_cast<uint32_t>(std::min<uint64_t>(room, background.available - consumed));
    }
    stream.why = Decompressed::ReadFault;
    if (!in_open && !(in_open = OpenForReading(background.part_name, Share::ReadWriteDelete, true, in))) return false;
    if (!ReadSome(in, data, room, got) || got == 0) return false;
    consumed += got;
    return true;
  };
  // Hands a block to the output threads and takes a free one; a half whose thread did not
  // start is done here.
  stream.emit = [&](char* block, size_t used) -> char* {
    int holders = 0;
    for (OutputWork work : {HashWork, WriteWork}) {
      if (!background.output_threads[work] && !TakeOutput(background.out, work, block, used)) {
        stream.why = OutputFailure(work);
        return nullptr;
      }
      holders += background.output_threads[work] ? 1 : 0;
    }
    if (holders == 0) return block;
    std::unique_lock<std::mutex> hold(background.lock);
    for (OutputWork work : {HashWork, WriteWork}) {
      if (background.output_threads[work]) background.queue[work].push_back({block, used});
    }
    background.in_use.emplace_back(block, holders);
    background.changed.notify_all();
    background.changed.wait(hold, [&] {
      return !background.free_blocks.empty() || background.called_off.load() || background.output_failed;
    });
    if (background.called_off.load() || background.output_failed) {
      stream.why = background.called_off.load() ? Decompressed::Stopped : background.output_failure;
      return nullptr;
    }
    char* next = background.free_blocks.back();
    background.free_blocks.pop_back();
    return next;
  };
  bool disk_fault = false;
  if (!BeginOutput(background.target, background.out, &disk_fault)) {
    return disk_fault ? Decompressed::DiskFault : Decompressed::NotMade;
  }
  for (size_t i = 1; i < memory.blocks.size(); ++i) background.free_blocks.push_back(memory.blocks[i].data());
  int threads = 0;
  for (OutputWork work : {HashWork, WriteWork}) {
    threads += (background.output_threads[work] = StartThread([owner, work] { TakeBlocks(*owner, work); })) ? 1 : 0;
  }
  uint64_t total = 0;
  size_t last = 1;
  Decompressed stream_end = Decompress(memory, background.entry, stream, total, last);
  std::unique_lock<std::mutex> hold(background.lock);
  background.no_more_blocks = true;
  background.changed.notify_all();
  background.changed.wait(hold, [&] { return background.output_ended == threads; });
  if (stream_end == Decompressed::Made && background.output_failed) stream_end = background.output_failure;
  if (background.called_off.load()) stream_end = Decompressed::Stopped;
  hold.unlock();
  if (in_open) CloseFile(in);
  return EndVerified(background.out, stream_end, total, last, background.entry);
}

// The background decompression's own thread: memory once the file has bytes, then the growing
// partial file from its first byte.
void RunBackgroundDecompression(const std::shared_ptr<BackgroundDecompression>& owner) {
  BackgroundDecompression& background = *owner;
  {
    std::unique_lock<std::mutex> hold(background.lock);
    background.changed.wait(hold, [&] {
      return background.called_off.load() || background.available > 0 || background.complete;
    });
  }
  Decompressed outcome = Decompressed::Stopped;
  std::unique_ptr<DownloadMemory> memory;
  if (!background.called_off.load()) {
    memory = TakeMemory(*background.pool, background.halt, &background.called_off, &background.growing);
  }
  if (memory) {
    outcome = DecompressGrowingFile(owner, *memory);
    ReturnMemory(*background.pool, std::move(memory));
  }
  std::lock_guard<std::mutex> hold(background.lock);
  background.outcome = outcome;
  background.ended = true;
  background.changed.notify_all();
}
}  // namespace

std::shared_ptr<BackgroundDecompression> StartBackgroundDecompression(const ManifestEntry& entry,
                                                                      const std::wstring& part_name,
                                                                      const std::wstring& target,
                                                                      DecompressionMemory& pool,
                                                                      const DownloadHalt* halt) {
  auto background = std::make_shared<BackgroundDecompression>();
  background->entry = entry;
  background->part_name = part_name;
  background->target = target;
  background->pool = &pool;
  background->halt = halt;
  if (!StartThread([background] { RunBackgroundDecompression(background); })) return nullptr;
  return background;
}

void PartialFileGrew(BackgroundDecompression& background, uint64_t size) {
  {
    std::lock_guard<std::mutex> hold(background.lock);
    background.available = size;
  }
  background.changed.notify_all();
}

bool BackgroundEnded(BackgroundDecompression& background, Decompressed& outcome) {
  std::lock_guard<std::mutex> hold(background.lock);
  outcome = background.outcome;
  return background.ended;
}

Decompressed FinishBackgroundDecompression(BackgroundDecompression& background) {
  std::unique_lock<std::mutex> hold(background.lock);
  background.complete = true;
  background.changed.notify_all();
  hold.unlock();
  // A complete file decompresses at the disk's pace: it may take the last memory.
  background.growing.store(false);
  MemoryRulesChanged(*background.pool);
  hold.lock();
  background.changed.wait(hold, [&] { return background.ended; });
  return background.outcome;
}

void CallOffBackgroundDecompression(BackgroundDecompression& background) {
  std::unique_lock<std::mutex> hold(background.lock);
  background.called_off.store(true);
  background.changed.notify_all();
  background.changed.wait(hold, [&] { return background.ended; });
}
