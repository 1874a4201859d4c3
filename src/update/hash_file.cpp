#include "update/hash_file.h"

#include <new>

#include "app/format.h"
#include "app/platform/crypto.h"
#include "app/platform/files.h"
#include "app/run_state.h"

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

bool HashFile(uint8_t* block, const std::wstring& file_name, std::string& hex, bool count_progress) {
  File file;
  if (!block || !OpenForReading(file_name, Share::ReadWriteDelete, true, file)) return false;
  Sha256 hash;
  if (!Sha256Begin(hash)) return false;
  for (;;) {
    if (CancelRequested.load()) return false;
    uint32_t got = 0;
    if (!ReadSome(file, block, HashBlockSize, got)) return false;
    if (got == 0) break;
    if (!Sha256Update(hash, block, got)) return false;
    if (count_progress) WorkDone.fetch_add(got);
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
