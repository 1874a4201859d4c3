#pragma once
// The SHA-256 of a whole file, as the scan, the downloads, the self-update and the install action
// need it: read in large aligned blocks, stoppable, and able to count its progress.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/crypto.h"

// The SHA-256 of a whole file as 64 lower-case hex digits. The file is opened with every kind of
// sharing, so a file another program holds open for writing can still be hashed, and read 4 MiB
// at a time. CancelRequested is checked before every block. With count_progress each block's
// length is added to WorkDone as it is read. False when the file cannot be opened or read, or
// when a stop was requested; `hex` is then left as it was.
bool HashFile(const std::wstring& file_name, std::string& hex, bool count_progress);

// The memory HashFile reads into: 4 MiB, aligned for the hash code's vector loads.
struct HashBlockFree {
  void operator()(uint8_t* block) const;
};
using HashBlock = std::unique_ptr<uint8_t[], HashBlockFree>;
// A new block; null when the memory cannot be had.
HashBlock NewHashBlock();
// HashFile into a block the caller keeps for file after file (false when `block` is null). A
// fresh block of this size comes from the system as untouched pages each time, and faulting them
// in costs as much again as the hashing itself, many times over under Wine.
bool HashFile(uint8_t* block, const std::wstring& file_name, std::string& hex, bool count_progress);

// Begins `hash` over the first `size` bytes of a file, read 256 KiB at a time (a download resumed
// from a partial file: the part already on disk comes first). False when the file cannot be
// opened or holds fewer bytes, or when a stop was requested.
bool HashFilePrefix(const std::wstring& file_name, uint64_t size, Sha256& hash);
