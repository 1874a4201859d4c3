#include "update/decompression_memory.h"

#include <zstd.h>

#include <chrono>

#include "base/run_state.h"

namespace {
// A decompressor that has grown past this (a window above the 8 MiB of the publisher's default
// level) is freed after its file instead of being kept for the next.
constexpr size_t KeptDecoderLimit = 16 << 20;
}  // namespace

DownloadMemory::~DownloadMemory() { ZSTD_freeDCtx(decoder); }

std::unique_ptr<DownloadMemory> TakeMemory(DecompressionMemory& pool, const std::atomic<bool>* called_off) {
  std::unique_lock<std::mutex> hold(pool.lock);
  auto ready = [&] { return !pool.idle.empty() || pool.made < pool.limit; };
  while (!ready()) {
    if (called_off && (called_off->load() || CancelRequested.load())) return nullptr;
    if (called_off) {
      pool.returned.wait_for(hold, std::chrono::milliseconds(100));
    } else {
      pool.returned.wait(hold);
    }
  }
  if (pool.idle.empty()) {
    ++pool.made;
    return std::make_unique<DownloadMemory>();
  }
  std::unique_ptr<DownloadMemory> memory = std::move(pool.idle.back());
  pool.idle.pop_back();
  return memory;
}

void ReturnMemory(DecompressionMemory& pool, std::unique_ptr<DownloadMemory> memory) {
  if (memory->decoder && ZSTD_sizeof_DCtx(memory->decoder) > KeptDecoderLimit) {
    ZSTD_freeDCtx(memory->decoder);
    memory->decoder = nullptr;
  }
  {
    std::lock_guard<std::mutex> hold(pool.lock);
    pool.idle.push_back(std::move(memory));
  }
  pool.returned.notify_all();
}
