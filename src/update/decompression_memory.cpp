#include "update/decompression_memory.h"

#include <zstd.h>

#include <chrono>


namespace {
// A decompressor that has grown past this (a window above the 8 MiB of the publisher's default
// level) is freed after its file instead of being kept for the next.
constexpr size_t KeptDecoderLimit = 16 << 20;
}  // namespace

DownloadMemory::~DownloadMemory() { ZSTD_freeDCtx(decoder); }

std::unique_ptr<DownloadMemory> TakeMemory(DecompressionMemory& pool, const DownloadHalt* halt,
                                           const std::atomic<bool>* called_off, const std::atomic<bool>* growing) {
  std::unique_lock<std::mutex> hold(pool.lock);
  auto ready = [&] {
    const int free_sets = static_cast<int>(pool.idle.size()) + (pool.limit - pool.made);
    const bool may_take_last = pool.limit == 1 || !growing || !growing->load();
    return free_sets >= (may_take_last ? 1 : 2);
  };
  while (!ready()) {
    if ((called_off && called_off->load()) || StopNow(halt) != StopReason::None) return nullptr;
    pool.returned.wait_for(hold, std::chrono::milliseconds(100));
  }
  if (pool.idle.empty()) {
    ++pool.made;
    return std::make_unique<DownloadMemory>();
  }
  std::unique_ptr<DownloadMemory> memory = std::move(pool.idle.back());
  pool.idle.pop_back();
  return memory;
}

void MemoryRulesChanged(DecompressionMemory& pool) {
  // Under the lock: a caller between its look at the rule and its wait does not miss this.
  std::lock_guard<std::mutex> hold(pool.lock);
  pool.returned.notify_all();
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
