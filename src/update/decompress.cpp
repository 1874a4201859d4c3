#include "update/decompress.h"

#include <zstd.h>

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
// new stream and its limit set again (a reset of the session and parameters clears it).
bool PrepareForFile(DownloadMemory& memory, int blocks) {
  if (!memory.decoder && !(memory.decoder = ZSTD_createDCtx())) return false;
  if (ZSTD_isError(ZSTD_DCtx_reset(memory.decoder, ZSTD_reset_session_and_parameters)) ||
      ZSTD_isError(ZSTD_DCtx_setParameter(memory.decoder, ZSTD_d_windowLogMax, WindowLogLimit))) {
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
  // background decompression is called off.
  std::function<bool(char* data, uint32_t room, uint32_t& got)> read;
  // Takes a block holding `used` bytes of output and gives the block to fill next; null on a
  // write failure, or when a background decompression is called off.
  std::function<char*(char* block, size_t used)> emit;
};

// The decompression loop; false on a read, zstd, size or write failure, or when the player
// closed the window (or the stream gave up). `total` counts the output; `last` is the
// decompressor's last answer.
bool Decompress(DownloadMemory& memory, const ManifestEntry& entry, const Stream& stream, uint64_t& total,
                size_t& last) {
  ZSTD_DCtx* const dctx = memory.decoder;
  char* block = memory.blocks[0].data();
  size_t used = 0;
  // One call of the decompressor; `produced` tells whether it gave output.
  auto step = [&](ZSTD_inBuffer& in, bool& produced) {
    ZSTD_outBuffer out{block, StreamBufferSize, used};
    last = ZSTD_decompressStream(dctx, &out, &in);
    if (ZSTD_isError(last)) {
      Log(L"zstd: %hs", ZSTD_getErrorName(last));
      return false;
    }
    produced = out.pos > used;
    total += out.pos - used;
    used = out.pos;
    if (total > entry.size) return false;
    if (used == StreamBufferSize) {
      used = 0;
      if (!(block = stream.emit(block, StreamBufferSize))) return false;
    }
    return true;
  };
  if (CancelRequested.load()) return false;
  bool produced = false;
  for (;;) {
    uint32_t got = 0;
    if (!stream.read(memory.input.data(), static_cast<uint32_t>(memory.input.size()), got)) return false;
    if (got == 0) break;
    ZSTD_inBuffer chunk{memory.input.data(), got, 0};
    while (chunk.pos < chunk.size) {
      if (!step(chunk, produced)) return false;
    }
    if (CancelRequested.load()) return false;
  }
  // The end of the source: what the decompressor still holds comes out.
  while (last != 0) {
    ZSTD_inBuffer none{nullptr, 0, 0};
    if (!step(none, produced)) return false;
    if (!produced) break;
  }
  if (used != 0 && !stream.emit(block, used)) return false;
  // A stop that came during the last block ends it here, before the flush, which may be long.
  return !CancelRequested.load();
}

}  // namespace

bool DecompressAndVerify(const std::wstring& source, const std::wstring& target, const ManifestEntry& entry,
                         DownloadMemory& memory) {
  File in;
  VerifiedOutput out;
  if (!OpenForReading(source, Share::Read, true, in)) return false;
  if (!BeginOutput(target, out)) return false;
  Stream stream;
  stream.read = [&in](char* data, uint32_t room, uint32_t& got) { return ReadSome(in, data, room, got); };
  stream.emit = [&out](char* block, size_t used) {
    return TakeOutput(out, HashWork, block, used) && TakeOutput(out, WriteWork, block, used) ? block : nullptr;
  };
  uint64_t total = 0;
  size_t last = 1;
  const bool ok = PrepareForFile(memory, 1) && Decompress(memory, entry, stream, total, last);
  CloseFile(in);
  return EndOutput(out, ok, total, last == 0, entry);
}

struct BackgroundDecompression {
  ManifestEntry entry;
  std::wstring part_name, target;
  DecompressionMemory* pool = nullptr;

  std::mutex lock;
  std::condition_variable changed;
  uint64_t available = 0;  // bytes of the partial file written so far
  bool complete = false;   // the partial file is complete and its hash right
  std::atomic<bool> called_off{false};  // by its transfer
  bool ended = false;   // the decompression let go of every file
  bool result = false;  // the target is in place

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
};

namespace {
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
    if (!ok) background.output_failed = true;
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

// The background decompression's own thread: the growing partial file from its first byte.
void RunBackgroundDecompression(const std::shared_ptr<BackgroundDecompression>& owner) {
  BackgroundDecompression& background = *owner;
  std::unique_ptr<DownloadMemory> memory = TakeMemory(*background.pool, &background.called_off);
  bool ok = false;
  if (memory && PrepareForFile(*memory, BackgroundBlocks)) {
    File in;
    bool in_open = false;
    uint64_t consumed = 0;
    Stream stream;
    // Waits for bytes the transfer has written; opens the partial file once it has some, as the
    // transfer creates it.
    stream.read = [&](char* data, uint32_t room, uint32_t& got) {
      {
        std::unique_lock<std::mutex> hold(background.lock);
        background.changed.wait(hold, [&] {
          return background.called_off.load() || consumed < background.available || background.complete;
        });
        if (background.called_off.load()) return false;
        if (consumed == background.available) {
          got = 0;
          return true;
        }
        room = static_cast<uint32_t>(std::min<uint64_t>(room, background.available - consumed));
      }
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
        if (!background.output_threads[work] && !TakeOutput(background.out, work, block, used)) return nullptr;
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
      if (background.called_off.load() || background.output_failed) return nullptr;
      char* next = background.free_blocks.back();
      background.free_blocks.pop_back();
      return next;
    };
    if (BeginOutput(background.target, background.out)) {
      for (size_t i = 1; i < memory->blocks.size(); ++i) background.free_blocks.push_back(memory->blocks[i].data());
      int threads = 0;
      for (OutputWork work : {HashWork, WriteWork}) {
        threads += (background.output_threads[work] = StartThread([owner, work] { TakeBlocks(*owner, work); })) ? 1 : 0;
      }
      uint64_t total = 0;
      size_t last = 1;
      ok = Decompress(*memory, background.entry, stream, total, last);
      std::unique_lock<std::mutex> hold(background.lock);
      background.no_more_blocks = true;
      background.changed.notify_all();
      background.changed.wait(hold, [&] { return background.output_ended == threads; });
      ok = ok && !background.output_failed;
      hold.unlock();
      if (in_open) CloseFile(in);
      in_open = false;
      ok = EndOutput(background.out, ok && !background.called_off.load(), total, last == 0, background.entry);
    }
    if (in_open) CloseFile(in);
  }
  if (memory) ReturnMemory(*background.pool, std::move(memory));
  std::lock_guard<std::mutex> hold(background.lock);
  background.result = ok;
  background.ended = true;
  background.changed.notify_all();
}
}  // namespace

std::shared_ptr<BackgroundDecompression> StartBackgroundDecompression(const ManifestEntry& entry,
                                                                      const std::wstring& part_name,
                                                                      const std::wstring& target,
                                                                      DecompressionMemory& pool) {
  auto background = std::make_shared<BackgroundDecompression>();
  background->entry = entry;
  background->part_name = part_name;
  background->target = target;
  background->pool = &pool;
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

bool FinishBackgroundDecompression(BackgroundDecompression& background) {
  std::unique_lock<std::mutex> hold(background.lock);
  background.complete = true;
  background.changed.notify_all();
  background.changed.wait(hold, [&] { return background.ended; });
  return background.result;
}

void CallOffBackgroundDecompression(BackgroundDecompression& background) {
  std::unique_lock<std::mutex> hold(background.lock);
  background.called_off.store(true);
  background.changed.notify_all();
  background.changed.wait(hold, [&] { return background.ended; });
}
