#include "update/hash_file.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

#include "base/format.h"
#include "base/run_state.h"
#include "platform/crypto.h"
#include "platform/files.h"

namespace {

// Large enough that the per-call costs vanish beside the hashing, small enough that a stop
// request is seen within a fraction of a second even on a slow disk.
constexpr uint32_t HashBlockSize = 4194304;
// The vector units of the hash code read most efficiently from 32-byte aligned memory.
constexpr std::align_val_t HashBlockAlignment{32};

}  // namespace

void HashBlockFree::operator()(uint8_t* block) const { ::operator delete[](block, HashBlockAlignment); }

HashBlock NewHashBlock() {
  return HashBlock(static_cast<uint8_t*>(::operator new[](HashBlockSize, HashBlockAlignment, std::nothrow)));
}

namespace {
// Adds the file's bytes to `hash`, `block_size` at a time, up to `limit` bytes or its end. False
// on a read failure or a stop; `read` says how many bytes were hashed.
bool HashOpenFile(File& file, uint8_t* block, uint32_t block_size, uint64_t limit, Sha256& hash,
                  bool count_progress, uint64_t& read) {
  for (read = 0; read < limit;) {
    if (CancelRequested.load()) return false;
    uint32_t got = 0;
    if (!ReadSome(file, block, static_cast<uint32_t>(std::min<uint64_t>(block_size, limit - read)), got)) return false;
    if (got == 0) break;
    if (!Sha256Update(hash, block, got)) return false;
    if (count_progress) WorkDone.fetch_add(got);
    read += got;
  }
  return true;
}
}  // namespace

bool HashFile(uint8_t* block, const std::wstring& file_name, std::string& hex, bool count_progress) {
  File file;
  if (!block || !OpenForReading(file_name, Share::ReadWriteDelete, true, file)) return false;
  Sha256 hash;
  uint64_t read = 0;
  if (!Sha256Begin(hash) || !HashOpenFile(file, block, HashBlockSize, UINT64_MAX, hash, count_progress, read)) {
    return false;
  }
  CloseFile(file);
  Sha256Digest digest;
  if (!Sha256Finish(hash, digest)) return false;
  hex = HexLower(digest.data(), digest.size());
  return true;
}

bool HashFile(const std::wstring& file_name, std::string& hex, bool count_progress) {
  return HashFile(NewHashBlock().get(), file_name, hex, count_progress);
}

bool HashFilePrefix(const std::wstring& file_name, uint64_t size, Sha256& hash) {
  if (!Sha256Begin(hash)) return false;
  if (size == 0) return true;
  File file;
  if (!OpenForReading(file_name, Share::ReadWriteDelete, true, file)) return false;
  // Small: every download in flight may resume at once.
  std::vector<uint8_t> block(262144);
  uint64_t read = 0;
  return HashOpenFile(file, block.data(), static_cast<uint32_t>(block.size()), size, hash, false, read) &&
         read == size;
}
